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

#include "datafile/DataFileWriter.h"

#include "platform/Platform.h"

#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t LineEndSize = 3; // ",", CR, LF

// Where the bytes go: a file through the system table, or a string in memory.
struct OutputSink {
    FileHandle File = NoFile;
    std::string* Memory = nullptr;
    bool Failed = false;
    SystemError Error; // the first failed write

    void Take(const char* data, std::size_t size) {
        if (size == 0)
            return;
        if (Memory != nullptr) {
            Memory->append(data, size);
            return;
        }
        if (!Failed && !WriteToFile(File, data, size, Error))
            Failed = true;
    }
};

struct DataWriter {
    OutputSink Sink;
    std::vector<char> Buffer;
    std::size_t Used = 0;
    std::size_t PendingBraces = 0;    // "{" of open groups not yet written
    std::vector<NodeList*> OpenLists; // scratch of WriteGroupBody

    // Sends all but the last `keep` bytes to the sink; the kept bytes move to the front.
    void FlushKeeping(std::size_t keep) {
        Sink.Take(Buffer.data(), Used - keep);
        std::memmove(Buffer.data(), Buffer.data() + (Used - keep), keep);
        Used = keep;
    }

    // Copies into the buffer, sending it on whenever it is full; a text longer than the buffer goes
    // in pieces.
    void Put(const char* data, std::size_t size) {
        if (size == 0)
            return; // an empty text may have no bytes behind it at all
        while (size > Buffer.size() - Used) {
            std::size_t room = Buffer.size() - Used;
            std::memcpy(Buffer.data() + Used, data, room);
            Used += room;
            data += room;
            size -= room;
            FlushKeeping(LineEndSize);
        }
        std::memcpy(Buffer.data() + Used, data, size);
        Used += size;
    }

    void Put(std::string_view text) { Put(text.data(), text.size()); }

    void PutPendingBraces() {
        for (; PendingBraces != 0; --PendingBraces)
            Put("{", 1);
    }

    void EndLine() { Put(",\r\n", LineEndSize); }

    bool LastLineEndsInComma() const { return Used >= LineEndSize && Buffer[Used - LineEndSize] == ','; }

    // A "}" in front of the comma of the last line: ",\r\n" becomes "},\r\n".
    void CloseOnLastLine() {
        if (!LastLineEndsInComma())
            return;
        if (Used == Buffer.size())
            FlushKeeping(LineEndSize);
        std::memmove(Buffer.data() + Used - LineEndSize + 1, Buffer.data() + Used - LineEndSize, LineEndSize);
        Buffer[Used - LineEndSize] = '}';
        ++Used;
    }

    void Finish() { FlushKeeping(0); }
};

// One text line of a list below level 1: the pending braces, the text and ",".
void WriteTextLine(DataWriter& writer, std::string_view text) {
    writer.PutPendingBraces();
    writer.Put(text);
    writer.EndLine();
}

// The end of a group below level 1: its "}" in front of the last comma, or, when the group wrote no
// line at all, a line of its own.
void CloseGroup(DataWriter& writer) {
    if (writer.PendingBraces != 0) {
        writer.PutPendingBraces();
        writer.Put("}", 1);
        writer.EndLine();
        return;
    }
    writer.CloseOnLastLine();
}

// Writes the content list of a group below level 1 and the lists inside it; `braceWritten` says
// whether the group's own "{" is already on the page (a level-1 group writes it with its Tag).
void WriteGroupBody(DataWriter& writer, NodeList& list, bool braceWritten) {
    std::vector<NodeList*>& open = writer.OpenLists;
    open.clear();
    Rewind(list);
    open.push_back(&list);
    if (!braceWritten)
        ++writer.PendingBraces;
    while (!open.empty()) {
        NodeList& current = *open.back();
        DataNode* node = CurrentNode(current);
        if (node == nullptr) {
            CloseGroup(writer);
            open.pop_back();
            continue;
        }
        Advance(current);
        if (node->Children != nullptr) {
            Rewind(*node->Children);
            open.push_back(node->Children);
            ++writer.PendingBraces;
        } else {
            WriteTextLine(writer, node->Text);
        }
    }
}

// The outermost group, given by its content list.
void WriteOutermostGroup(DataWriter& writer, NodeList& content) {
    Rewind(content);
    if (CurrentNode(content) == nullptr) {
        writer.Put("{}\r\n", 4);
        return;
    }
    writer.PendingBraces = 1;
    DataNode* first = CurrentNode(content);
    if (first->Children == nullptr) {
        WriteTextLine(writer, first->Text);
        Advance(content);
    }
    for (DataNode* node = CurrentNode(content); node != nullptr; node = CurrentNode(content)) {
        Advance(content);
        if (node->Children == nullptr) {
            WriteTextLine(writer, node->Text);
            continue;
        }
        writer.PutPendingBraces();
        writer.Put("{", 1);
        writer.Put(node->Tag);
        if (node->Children->First == nullptr) {
            writer.Put("}", 1);
            writer.EndLine();
            Rewind(*node->Children);
        } else {
            writer.EndLine();
            WriteGroupBody(writer, *node->Children, true);
        }
    }
    // The comma of the last line becomes the root's "}"; the CR LF behind it stays. After an empty
    // level-1 group written last the line thus ends in "}}".
    if (writer.LastLineEndsInComma())
        writer.Buffer[writer.Used - LineEndSize] = '}';
}

void WriteAll(DataWriter& writer, NodeList& content) {
    writer.Buffer.resize(DataFileOutputBufferSize);
    WriteOutermostGroup(writer, content);
    writer.Finish();
}

} // namespace

bool WriteDataFile(const std::string& path, NodeList& content, SystemError& error) {
    FileHandle file = OpenFileAt(path, OpenMode::WriteNew, error);
    if (file == NoFile)
        return false;
    DataWriter writer;
    writer.Sink.File = file;
    try {
        WriteAll(writer, content);
    } catch (const std::bad_alloc&) {
        // Memory is the caller's to deal with; the file is not left open behind it.
        SystemError ignored;
        CloseFile(file, ignored);
        throw;
    }
    if (writer.Sink.Failed)
        error = writer.Sink.Error;
    SystemError closing;
    bool closed = CloseFile(file, closing);
    if (!closed && !writer.Sink.Failed)
        error = closing;
    return closed && !writer.Sink.Failed;
}

bool WriteDataFile(const std::string& path, NodeList& content) {
    SystemError ignored;
    return WriteDataFile(path, content, ignored);
}

void WriteDataBytes(NodeList& content, std::string& out) {
    out.clear();
    DataWriter writer;
    writer.Sink.Memory = &out;
    WriteAll(writer, content);
}
