// The data file writer. The tree is walked with an explicit stack of lists into a bounded output
// buffer that goes to the file whenever it fills. Every line ends in a comma and CR LF; a group closes
// by putting its "}" in front of the comma of the last line written, so the buffer always keeps the
// last three bytes of the output until the next line is on its way.
//
// Opening braces are written in front of the next line: a group's "{" stands at the start of the line
// of its first text. For the trees the reader builds from well-formed files this is the fixed layout
// of the data file exactly. Trees of other shapes (left by a filter, or read from unusual but valid
// files) are written so that the braces balance and no text is lost:
// - a group whose content begins with a group: its "{" goes in front of that group's first line;
// - several texts in front of the first group of a list: only the first line carries the "{";
// - a group with an empty content list below level 1: the line "{}," (with any pending braces of the
//   groups around it in front);
// - a text after the first node of the outermost content: a line of its own, the text and ",";
// - an outermost content list that begins with a group: the root "{" goes in front of that group's line;
// - an empty outermost content list: the single line "{}".
//
// A file's buffer that fills is handed to a thread that writes it, while the next one fills in a
// buffer of the same size: the system's copying of the bytes then costs the reading and judging
// nothing. The writes are the same calls in the same order as without it: one buffer is written at a
// time, each once the one before is, and none after a write failed. What a write did is taken over
// before the next buffer is handed on, and at the file's end; so a failure is known at the file's end
// as before. The last bytes of a file, and any buffer while no thread can be started, are written
// where they are.

#include "datafile/DataFileWriter.h"

#include "datafile/BackgroundWork.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace {

constexpr char LineEnd[] = ",\r\n"; // a line's end: its comma, CR, LF
constexpr std::size_t LineEndSize = sizeof LineEnd - 1;

void Take(DataFileOutput& output, const char* data, std::size_t size) {
    if (size == 0)
        return;
    if (output.Memory != nullptr) {
        output.Memory->append(data, size);
        return;
    }
    if (output.File == NoFile)
        return; // an output to nothing
    if (output.Failed)
        return;
    if (!WriteToFile(output.File, data, size, output.Error))
        output.Failed = true;
    else
        output.Written += static_cast<long long>(size);
}

} // namespace

// The buffer handed over (Flight) to the work's thread, and what its write did: set before the
// buffer is handed over, and read once the write is awaited.
struct OutputSender {
    std::vector<char> Flight;
    FileHandle File = NoFile;
    std::size_t Size = 0; // the bytes of Flight to write
    // The write's outcome, until the output takes it over.
    bool Failed = false;
    SystemError Error;
    long long Written = 0;
    BackgroundWork Work; // last: its thread ends before the rest goes
};

void OutputSenderEnd::operator()(OutputSender* sender) const {
    delete sender; // its thread ends with it
}

namespace {

// The work of the sender's thread: the buffer handed over is written.
void SendFlight(void* context) {
    OutputSender& sender = *static_cast<OutputSender*>(context);
    SystemError error;
    const bool written = WriteToFile(sender.File, sender.Flight.data(), sender.Size, error);
    sender.Failed = !written;
    sender.Error = error;
    sender.Written = written ? static_cast<long long>(sender.Size) : 0;
}

// Waits until the buffer handed over is written, and takes over what the write did.
void AwaitSent(DataFileOutput& output) {
    OutputSender* sender = output.Sender.get();
    if (sender == nullptr)
        return;
    AwaitBackgroundWork(sender->Work);
    if (sender->Failed && !output.Failed) {
        output.Failed = true;
        output.Error = sender->Error;
    }
    output.Written += sender->Written;
    sender->Failed = false;
    sender->Written = 0;
}

// A sender for the output, with its buffer; false when no thread can be started for it (the buffers
// are then written where they fill). Memory that runs out for it passes on.
bool HasSender(DataFileOutput& output) {
    if (output.Sender)
        return true;
    std::unique_ptr<OutputSender> sender = std::make_unique<OutputSender>();
    sender->Flight.resize(DataFileOutputBufferSize);
    if (!StartBackgroundWork(sender->Work))
        return false;
    output.Sender.reset(sender.release());
    return true;
}

// Hands all but the last `keep` bytes of a full buffer of a file to the sender, once the buffer it
// was given before is written; the kept bytes begin the next buffer. False when the buffer is to be
// written here: no sender, a write failed, or the buffer grew for a long text (its size is kept once,
// not twice).
bool HandOver(DataFileOutput& output, std::size_t keep) {
    if (output.Buffer.size() != DataFileOutputBufferSize || !HasSender(output))
        return false;
    AwaitSent(output);
    if (output.Failed)
        return false;
    OutputSender& sender = *output.Sender;
    std::swap(output.Buffer, sender.Flight);
    std::memcpy(output.Buffer.data(), sender.Flight.data() + (output.Used - keep), keep);
    sender.File = output.File;
    sender.Size = output.Used - keep;
    HandBackgroundWork(sender.Work, SendFlight, &sender);
    output.Used = keep;
    return true;
}

// Sends all but the last `keep` bytes on; the kept bytes move to the front. A full buffer of a file
// goes to the sender; anything else is written here, after what the sender has.
void FlushKeeping(DataFileOutput& output, std::size_t keep) {
    const std::size_t size = output.Used - keep;
    if (size >= DataFileOutputBufferSize / 2 && output.Memory == nullptr && output.File != NoFile &&
        !output.Failed && HandOver(output, keep))
        return;
    AwaitSent(output);
    Take(output, output.Buffer.data(), size);
    std::memmove(output.Buffer.data(), output.Buffer.data() + size, keep);
    output.Used = keep;
}

// Copies into the buffer, sending it on whenever it is full; a text longer than the buffer goes in
// pieces.
void Put(DataFileOutput& output, const char* data, std::size_t size) {
    if (size == 0)
        return; // an empty text may have no bytes behind it at all
    std::vector<char>& buffer = output.Buffer;
    if (size <= buffer.size() - output.Used) {
        std::memcpy(buffer.data() + output.Used, data, size);
        output.Used += size;
        return;
    }
    while (size > buffer.size() - output.Used) {
        std::size_t room = buffer.size() - output.Used;
        std::memcpy(buffer.data() + output.Used, data, room);
        output.Used += room;
        data += room;
        size -= room;
        FlushKeeping(output, LineEndSize);
    }
    std::memcpy(buffer.data() + output.Used, data, size);
    output.Used += size;
}

void Put(DataFileOutput& output, std::string_view text) {
    Put(output, text.data(), text.size());
}

void PutPendingBraces(DataFileOutput& output) {
    // Mostly one or two; a deep file may have more than the buffer holds.
    while (output.PendingBraces != 0) {
        if (output.Used == output.Buffer.size())
            FlushKeeping(output, LineEndSize);
        const std::size_t count = std::min(output.PendingBraces, output.Buffer.size() - output.Used);
        std::memset(output.Buffer.data() + output.Used, '{', count);
        output.Used += count;
        output.PendingBraces -= count;
    }
}

void EndLine(DataFileOutput& output) {
    Put(output, LineEnd, LineEndSize);
}

bool LastLineEndsInComma(const DataFileOutput& output) {
    return output.Used >= LineEndSize && output.Buffer[output.Used - LineEndSize] == ',';
}

// A "}" in front of the comma of the last line: ",\r\n" becomes "},\r\n".
void CloseOnLastLine(DataFileOutput& output) {
    if (!LastLineEndsInComma(output))
        return;
    if (output.Used == output.Buffer.size())
        FlushKeeping(output, LineEndSize);
    char* end = output.Buffer.data() + output.Used;
    end[0] = '\n';
    end[-1] = '\r';
    end[-2] = ',';
    end[-3] = '}';
    ++output.Used;
}

void Start(DataFileOutput& output) {
    AwaitSent(output); // nothing of a file before is still being written
    output.Failed = false;
    output.Error = SystemError();
    if (output.Buffer.size() < DataFileOutputBufferSize)
        output.Buffer.resize(DataFileOutputBufferSize);
    output.Used = 0;
    output.PendingBraces = 1; // the root's "{"
    output.Written = 0;
    output.RoomReserved = false;
}

// The outermost group, given by its content list.
void WriteOutermostGroup(DataFileOutput& output, NodeList& content) {
    Rewind(content);
    if (CurrentNode(content) == nullptr) {
        output.PendingBraces = 0;
        Put(output, "{}\r\n", 4);
        return;
    }
    for (DataNode* node = CurrentNode(content); node != nullptr; node = CurrentNode(content)) {
        Advance(content);
        if (node->Children == nullptr) {
            OutputLine(output, node->Text);
        } else if (node->Children->First == nullptr) {
            OutputEmptyLevel1Group(output, node->Tag);
            Rewind(*node->Children);
        } else {
            OutputLevel1Opening(output, node->Tag);
            OutputContent(output, *node->Children);
            OutputClosing(output);
        }
    }
}

// The root's "}" in place of the comma of the last line; the CR LF behind it stays. After an empty
// level-1 group written last the line thus ends in "}}".
void CloseRoot(DataFileOutput& output) {
    if (LastLineEndsInComma(output))
        output.Buffer[output.Used - LineEndSize] = '}';
}

void Finish(DataFileOutput& output) {
    FlushKeeping(output, 0);
}

} // namespace

void OutputLine(DataFileOutput& output, std::string_view text) {
    // Mostly the whole line fits in the buffer as it stands: its braces, text and line end go in at
    // once.
    const std::size_t braces = output.PendingBraces;
    const std::size_t size = braces + text.size() + LineEndSize;
    if (size <= output.Buffer.size() - output.Used) {
        char* at = output.Buffer.data() + output.Used;
        if (braces == 1)
            *at = '{';
        else if (braces != 0)
            std::memset(at, '{', braces);
        at += braces;
        if (!text.empty())
            std::memcpy(at, text.data(), text.size());
        at += text.size();
        std::memcpy(at, LineEnd, LineEndSize);
        output.Used += size;
        output.PendingBraces = 0;
        return;
    }
    PutPendingBraces(output);
    Put(output, text);
    EndLine(output);
}

char* OutputRoomSlow(DataFileOutput& output, std::size_t size) {
    if (output.Buffer.size() - output.Used < size)
        FlushKeeping(output, std::min(output.Used, LineEndSize));
    if (output.Buffer.size() - output.Used < size)
        output.Buffer.resize(output.Used + size); // a text longer than the buffer
    return output.Buffer.data() + output.Used;
}

void OutputLevel1Opening(DataFileOutput& output, std::string_view tag) {
    PutPendingBraces(output);
    Put(output, "{", 1);
    Put(output, tag);
    EndLine(output);
}

void OutputEmptyLevel1Group(DataFileOutput& output, std::string_view tag) {
    PutPendingBraces(output);
    Put(output, "{", 1);
    Put(output, tag);
    Put(output, "}", 1);
    EndLine(output);
}

void OutputOpening(DataFileOutput& output) {
    ++output.PendingBraces;
}

void OutputClosing(DataFileOutput& output) {
    // A group that wrote no line at all gets one of its own.
    if (output.PendingBraces != 0) {
        PutPendingBraces(output);
        Put(output, "}", 1);
        EndLine(output);
        return;
    }
    CloseOnLastLine(output);
}

void OutputContent(DataFileOutput& output, NodeList& content) {
    std::vector<NodeList*>& open = output.OpenLists;
    open.clear();
    Rewind(content);
    open.push_back(&content);
    while (!open.empty()) {
        NodeList& current = *open.back();
        DataNode* node = CurrentNode(current);
        if (node == nullptr) {
            open.pop_back();
            if (!open.empty())
                OutputClosing(output);
            continue;
        }
        Advance(current);
        if (node->Children != nullptr) {
            Rewind(*node->Children);
            open.push_back(node->Children);
            OutputOpening(output);
        } else {
            OutputLine(output, node->Text);
        }
    }
}

void OutputGroup(DataFileOutput& output, NodeList& content) {
    OutputOpening(output);
    OutputContent(output, content);
    OutputClosing(output);
}

bool BeginOutput(DataFileOutput& output, const std::string& path, SystemError& error,
                 long long expectedSize) {
    output.Memory = nullptr;
    output.File = NoFile;
    // The buffer first: memory that runs out for it leaves no file open behind it.
    Start(output);
    output.File = OpenFileAt(path, OpenMode::WriteNew, error);
    if (output.File == NoFile)
        return false;
    SystemError notTaken; // a hint not taken: the writes make their room as they go
    output.RoomReserved = expectedSize > 0 && ReserveFileRoom(output.File, expectedSize, notTaken);
    return true;
}

void BeginOutputToMemory(DataFileOutput& output, std::string& out) {
    out.clear();
    output.File = NoFile;
    output.Memory = &out;
    Start(output);
}

void BeginOutputOfPiece(DataFileOutput& output, std::string& out) {
    BeginOutputToMemory(output, out);
    output.PendingBraces = 0;
}

void EndOutputOfPiece(DataFileOutput& output) {
    output.Memory->append(output.Buffer.data(), output.Used);
    output.Used = 0;
    output.Memory = nullptr;
}

void BeginOutputToNothing(DataFileOutput& output) {
    output.File = NoFile;
    output.Memory = nullptr;
    Start(output);
}

bool EndOutput(DataFileOutput& output, SystemError& error) {
    CloseRoot(output);
    Finish(output);
    AwaitSent(output);
    if (output.Memory != nullptr) {
        output.Memory = nullptr;
        return true;
    }
    if (output.Failed)
        error = output.Error;
    if (output.File == NoFile)
        return !output.Failed;
    // Room set aside beyond the bytes written is given back; the file is as long as they are.
    if (output.RoomReserved && !output.Failed && !SetFileEnd(output.File, output.Written, error))
        output.Failed = true;
    SystemError closing;
    bool closed = CloseFile(output.File, closing);
    output.File = NoFile;
    if (!closed && !output.Failed)
        error = closing;
    return closed && !output.Failed;
}

void AbandonOutput(DataFileOutput& output) {
    AwaitSent(output);
    if (output.File != NoFile) {
        SystemError ignored;
        CloseFile(output.File, ignored);
        output.File = NoFile;
    }
    output.Memory = nullptr;
}

bool WriteDataFile(const std::string& path, NodeList& content, SystemError& error) {
    DataFileOutput output;
    if (!BeginOutput(output, path, error))
        return false;
    try {
        WriteOutermostGroup(output, content);
    } catch (const std::bad_alloc&) {
        // Memory is the caller's to deal with; the file is not left open behind it.
        AbandonOutput(output);
        throw;
    }
    return EndOutput(output, error);
}

bool WriteDataFile(const std::string& path, NodeList& content) {
    SystemError ignored;
    return WriteDataFile(path, content, ignored);
}

void WriteDataBytes(NodeList& content, std::string& out) {
    DataFileOutput output;
    BeginOutputToMemory(output, out);
    WriteOutermostGroup(output, content);
    SystemError ignored;
    EndOutput(output, ignored);
}
