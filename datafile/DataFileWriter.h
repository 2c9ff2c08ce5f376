#pragma once
// Writes the outermost group of a node tree back in the data file's fixed layout: one line per text,
// CR LF after every line, the closing braces on the last line of each group.

#include "datafile/NodeTree.h"
#include "platform/Platform.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The output goes to the file in pieces of at most this many bytes.
inline constexpr std::size_t DataFileOutputBufferSize = std::size_t{1} << 20;

// Writes the outermost group, given by its content list, over the file at `path` (created or
// truncated), streaming through a bounded buffer. False when the file cannot be opened, written or
// closed completely, with the first failure in `error`. When memory runs out, std::bad_alloc comes
// through with the file closed.
bool WriteDataFile(const std::string& path, NodeList& content, SystemError& error);
// The same where the reason does not matter to the caller.
bool WriteDataFile(const std::string& path, NodeList& content);

// The same layout into memory.
void WriteDataBytes(NodeList& content, std::string& out);

// ---- Writing piece by piece ------------------------------------------------------------------------

// The writer of a file's full buffers, on a thread of its own, so that the next buffer fills while one
// is being written (DataFileWriter.cpp). Made with the first buffer that fills, it lasts as long as the
// output, across files.
struct OutputSender;
struct OutputSenderEnd {
    void operator()(OutputSender* sender) const;
};

// The same layout for a tree handed over part by part, in the order of its walk: a file written this
// way holds the bytes that WriteDataFile gives for the tree made of the parts handed over. Made once and
// reused: its buffer keeps its size between files.
struct DataFileOutput {
    FileHandle File = NoFile;
    std::string* Memory = nullptr;
    bool Failed = false;
    SystemError Error; // the first failed write
    std::vector<char> Buffer;
    std::size_t Used = 0;
    std::size_t PendingBraces = 0;    // "{" of open groups not yet written
    std::vector<NodeList*> OpenLists; // scratch of the walk of one group
    long long Written = 0;            // the bytes sent to the file
    bool RoomReserved = false;        // the system has set room aside for the file (BeginOutput)
    std::unique_ptr<OutputSender, OutputSenderEnd> Sender; // none until a buffer of a file fills
};

// Starts a file at `path` (created or truncated); the outermost group is open. False when it cannot
// be created, with the reason in `error`. With `expectedSize`, the system is asked to set that much room
// aside for the file first (writes into room made beforehand cost less); it may not, which changes
// nothing but the speed, and EndOutput gives back what was set aside beyond the bytes written.
bool BeginOutput(DataFileOutput& output, const std::string& path, SystemError& error,
                 long long expectedSize = 0);
// The same into memory.
void BeginOutputToMemory(DataFileOutput& output, std::string& out);
// Into memory for bytes that stand inside the outermost group, as a piece of a file written elsewhere:
// nothing is open, and EndOutputOfPiece closes nothing; it puts the bytes still in the buffer behind
// those in `out`.
void BeginOutputOfPiece(DataFileOutput& output, std::string& out);
void EndOutputOfPiece(DataFileOutput& output);
// The same to nothing: the parts are taken and dropped. A failure set after it is what EndOutput gives.
void BeginOutputToNothing(DataFileOutput& output);

// A text of the outermost group's content, or of the group below level 1 now open.
void OutputLine(DataFileOutput& output, std::string_view text);
// A level-1 group with content: its line of "{" and Tag; its content follows, then OutputClosing.
void OutputLevel1Opening(DataFileOutput& output, std::string_view tag);
// A level-1 group without content, whole.
void OutputEmptyLevel1Group(DataFileOutput& output, std::string_view tag);
// A group below level 1 opens; its "{" goes in front of its first line.
void OutputOpening(DataFileOutput& output);
// The group open last closes (a group below level 1, or a level-1 group with content).
void OutputClosing(DataFileOutput& output);
// The members of a group's content list, groups inside it whole; the group's own braces are the
// caller's.
void OutputContent(DataFileOutput& output, NodeList& content);
// A whole group below level 1, given by its content list.
void OutputGroup(DataFileOutput& output, NodeList& content);

// Room for `size` more bytes at the end of the output, for a caller that lays out lines itself: the
// buffer is sent on (its last three bytes kept) or grown as needed. The caller puts its bytes there,
// the "{" of PendingBraces first, and sets Used past them; the last line it leaves must end in
// ",\r\n", as every line the writer writes does.
char* OutputRoomSlow(DataFileOutput& output, std::size_t size);
inline char* OutputRoom(DataFileOutput& output, std::size_t size) {
    if (output.Buffer.size() - output.Used >= size)
        return output.Buffer.data() + output.Used;
    return OutputRoomSlow(output, size);
}

// Closes the outermost group and sends the rest to the file, which is closed. False when a write or
// the closing failed, with the first failure in `error`.
bool EndOutput(DataFileOutput& output, SystemError& error);
// Gives up a file started: closes it as it is (the caller deletes it).
void AbandonOutput(DataFileOutput& output);
