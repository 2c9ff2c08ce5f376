#pragma once
// Reads an exchange data file into the node tree. The file is values separated by commas and nested
// in braces; a brace or a line break inside a double-quoted value is content, not structure.

#include "datafile/NodeTree.h"
#include "platform/Platform.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

enum class DataFileStatus {
    Read,       // the tree is complete
    CannotOpen, // the file could not be opened for reading and writing
    ReadFailed, // the file could not be read completely
    Malformed,  // the file ends inside a group or a quoted value, a "}" closes nothing, the top level
                // holds no group, several groups or a group without content, or groups nest too deep
};

// One data file in memory, the value a read gives: its tree and the pool that owns the tree, the
// file's bytes and every text. On Read, Top is the reader's top list, whose CurrentNode is the
// outermost group; on any other status Top is null and nothing is left allocated in the pool. The tree
// lives as long as the value, and goes with it (or with FreeDataFile) in one step.
struct DataFile {
    NodePool Pool;
    NodeList* Top = nullptr;
    DataFileStatus Status = DataFileStatus::Read;
    std::size_t ErrorOffset = 0; // for Malformed: the byte offset in the file where reading stopped
    std::string ErrorFound;      // for Malformed: the bytes from there, at most to the line end and
                                 // ErrorExcerptSize; empty when the file ends there
    SystemError Error;           // for CannotOpen and ReadFailed: what the system said

    DataFile() = default;
    DataFile(DataFile&& other) noexcept;
    DataFile& operator=(DataFile&& other) noexcept;
    ~DataFile() = default;
};

// Frees the tree and everything of the pool at once; Top is null afterwards.
void FreeDataFile(DataFile& file);

// A format error shows at most so many bytes of what was found where reading stopped.
inline constexpr std::size_t ErrorExcerptSize = 24;

// Groups nest at most this deep; a deeper file is malformed.
inline constexpr int MaxNestingDepth = 1000;

// Reads the file at `path` (opened for reading and writing, as an existing file) into a tree. When
// memory runs out, std::bad_alloc comes through with the file closed; what was built of the tree goes
// with the value's pool.
DataFile ReadDataFile(const std::string& path);

// Reads the bytes into a tree, from a copy of them in the pool of the value returned.
DataFile ReadDataBytes(std::string_view bytes);

// ---- Reading piece by piece ----------------------------------------------------------------------
// The same reading, through a bounded buffer that is refilled from the file: the tree grows brace by
// brace, and after every brace the caller may free what it is done with (texts of the lists, closed
// groups). What the reader decides never depends on what the caller freed: the counts it keeps are
// of what it appended. Texts are views that stay valid while their node lives: when the buffer is
// refilled, the texts of the nodes still in the tree move to a store of the reader.

// One brace as the reader took it into the tree.
struct ReadBrace {
    bool Opening = false;
    int Depth = 0;             // the level of the list that Group stands in
    DataNode* Group = nullptr; // the group the brace opened or closed
    NodeList* List = nullptr;  // the list that Group stands in
    DataNode* Text = nullptr;  // the text node the brace appended: to List before an opening group, to
                               // Group's own list at its close; null when the piece made none
};

enum class ReadStep {
    Brace,      // one more brace in the tree
    Done,       // the file is read and well-formed; the top list's last group is the outermost group
    Malformed,  // as DataFileStatus::Malformed, at ErrorOffset; the tree is freed
    ReadFailed, // the file could not be read further; the tree is freed
    // Only from the passes of lists in parts (below):
    MemberEnd, // the "}" of the list's first member group is taken
    ListEnded, // the bytes of a list's groups given apart hold the list's own "}", or a text of the
               // Documents list
};

struct StreamCells; // the buffer, the store of moved texts and the reading state

// The reader of one file at a time, made once and reused: its buffers keep their size between files.
struct StreamReader {
    std::unique_ptr<StreamCells> Cells;

    StreamReader();
    StreamReader(StreamReader&&) noexcept;
    StreamReader& operator=(StreamReader&&) noexcept;
    ~StreamReader();
};

// The buffer is refilled in pieces of this many bytes (more while one text is longer).
inline constexpr std::size_t StreamChunkSize = std::size_t{1} << 20;

// Opens the file at `path` for a streamed read into a tree from `pool`; `chunk` sets the size of the
// pieces read (tests make it small). False when the file cannot be opened, with the reason in `error`.
// When memory runs out, std::bad_alloc comes through with the file closed.
bool BeginStreamRead(StreamReader& reader, NodePool& pool, const std::string& path, SystemError& error,
                     std::size_t chunk = StreamChunkSize);

// The size of the file being read (BeginStreamRead), as the system tells it now; -1 when it cannot.
long long StreamedFileSize(StreamReader& reader);

// The same over bytes in memory, handed over `chunk` bytes at a time; `bytes` must outlive the read.
void BeginStreamReadOfBytes(StreamReader& reader, NodePool& pool, std::string_view bytes,
                            std::size_t chunk = StreamChunkSize);

// Takes the next brace into the tree. After Done the tree stays until EndStreamRead.
ReadStep NextBrace(StreamReader& reader, ReadBrace& brace);

// Writes the rest of a group through to `output` without making nodes of it. Called right after
// NextBrace gave the opening of a group G below level 2 (its node is in the tree, still empty): G, then
// every member of G's list after it, goes to `output` as OutputGroup and OutputLine lay them out
// (G's "{" included), up to the "}" that closes the list's owner; that "}" is taken into the tree as
// NextBrace takes it and is the step returned (Brace, with no Text: the text in front of it is
// written). `members` is then the number of members G's list was given from G on, as the tree would
// have had them. A malformed file or a failed read ends as NextBrace ends.
//
// With a judge, every group of G's list from G on is an object that is written only if the judge
// keeps it: the judge is given the object's first member when that is a line (the text in front of
// the first brace inside it), before anything of the object is written, and may give back another
// text to write in its place (valid until the next call). The judge's Opening is called once, before
// the first object or text of the list that stays is written; `kept` is then the number of those.
struct DataFileOutput;
struct PassJudge {
    bool (*Keep)(void* context, bool hasLine, std::string_view& line) = nullptr;
    void (*Opening)(void* context) = nullptr;
    void* Context = nullptr;
};
ReadStep PassThroughRest(StreamReader& reader, DataFileOutput& output, ReadBrace& brace, std::size_t& members,
                         const PassJudge* judge = nullptr, std::size_t* kept = nullptr);

// The same for the rest of the Documents group's list, from its first document on (the one that just
// opened), every document judged on the way. A document's first member, when a line, is its kind line;
// its member at index 1 is its attribute group, whose first member, when a line, is its attribute
// line; its member at index 2 is its row part, whose member at index 1 is its row list; every group
// after the first member of the row list is a row group, whose first member, when a line, is its kind
// line; every group after it in the row group is a row, judged by its first member when a line.
// - Head is given the kind line at the first brace inside the document, before anything of it is
//   written. It says whether the attribute line decides (JudgeHead: KeepHead is given it, or nothing
//   when the document ends without an attribute group) and whether row groups are looked for (Rows).
//   A document that goes is read on with nothing written.
// - RowKind is given every row group's kind line (in a document that goes as well) and says whether
//   its rows are judged by KeepRow. Such a row group's "{" and kind line are written only in front of
//   the first member that stays; a row group of which none stays is not written at all. RowsRemoved
//   is then given, at the end of a document that stays, the number of its rows, and row groups left
//   without a member, that went.
// - A text of the list in front of a document names the group anew, as NextBrace takes it; one in front
//   of the list's end is a member that stays, told to Line.
// - Opening is called once, before the first thing of the list that stays is written.
// None of them but Opening writes to `output`.
// With HeadsCounted the judge promises that Head never asks for more (neither JudgeHead nor Rows), as
// for a base without conditions on documents or rows: Head then only counts, and may be given a
// document's kind line later than its first brace inside (at the latest at the document's end), while
// lines in the writer's layout are copied a run at a time across the documents.
struct DocumentHeadMode {
    bool JudgeHead = false;
    bool Rows = false;
};
struct DocumentJudge {
    DocumentHeadMode (*Head)(void* context, bool hasLine, std::string_view line) = nullptr;
    bool (*KeepHead)(void* context, bool hasLine, std::string_view line) = nullptr;
    bool (*RowKind)(void* context, std::string_view kindLine) = nullptr;
    bool (*KeepRow)(void* context, bool hasLine, std::string_view line) = nullptr;
    void (*RowsRemoved)(void* context, std::size_t rows) = nullptr;
    void (*Line)(void* context) = nullptr;
    void (*Opening)(void* context) = nullptr;
    void* Context = nullptr;
    bool HeadsCounted = false;
};
ReadStep PassDocumentList(StreamReader& reader, DataFileOutput& output, ReadBrace& brace,
                          const DocumentJudge& judge);

// ---- Lists in parts --------------------------------------------------------------------------------
// Between two documents the pass of the Documents group's list is in the same state whatever came
// before, but for two things: whether the list's Opening has been called, and where it then stands in
// the file; between two items of a judged catalog group, likewise, but for the members counted. So
// the documents behind the first, or the items, can be read in parts apart from the file, each part's
// bytes written apart and put in after what the pass wrote before them (SpliceDocuments,
// SpliceObjects), and the list read on from behind the last part: the output holds the same bytes as
// the pass of the whole list gives.

// Where a pass of a list stands between two of its member groups. `Base` is the list's level.
struct ListPlace {
    int Base = 0;
    bool Opened = false; // the judge's Opening has been called
    // A judged list (the items of a catalog group): its members so far and those that stay, as
    // PassThroughRest counts them; for a part, those of the part.
    std::size_t Members = 0;
    std::size_t Kept = 0;
};

// PassDocumentList up to the "}" of the list's first document (MemberEnd), the place then in `place`;
// else another end of reading.
ReadStep PassFirstDocument(StreamReader& reader, DataFileOutput& output, ReadBrace& brace,
                           const DocumentJudge& judge, ListPlace& place);

// The rest of the list from `place` on, behind a document's "}", as PassDocumentList reads it.
ReadStep PassDocumentListOn(StreamReader& reader, DataFileOutput& output, ReadBrace& brace,
                            const DocumentJudge& judge, const ListPlace& place);

// Documents of the list given apart from their file: `reader` is begun over bytes (BeginStreamReadOfBytes)
// that stand behind a document's "}" and end with the "}" of a later document of the list at
// `place.Base`. They are read and written into `output` (which holds nothing yet) as the pass of the
// list reads and writes them there with the Opening called: Done when the bytes end behind that "}";
// ListEnded when the list's own "}" or a text of the list comes first; Malformed as the pass gives it
// (the offset counted from the bytes' start).
ReadStep PassDocumentPart(StreamReader& reader, DataFileOutput& output, const DocumentJudge& judge,
                          const ListPlace& place);

// The same for the rest of a group below level 1 whose objects are judged (PassThroughRest with a
// judge), whose first object has just opened: up to the "}" of that object, from there on, and its
// objects given apart. `members` and `kept` are PassThroughRest's, for the whole list.
ReadStep PassFirstObject(StreamReader& reader, DataFileOutput& output, ReadBrace& brace,
                         const PassJudge& judge, ListPlace& place);
ReadStep PassObjectsOn(StreamReader& reader, DataFileOutput& output, ReadBrace& brace, const PassJudge& judge,
                       const ListPlace& place, std::size_t& members, std::size_t& kept);
ReadStep PassObjectPart(StreamReader& reader, DataFileOutput& output, const PassJudge& judge,
                        ListPlace& place);

// Takes the bytes of whole member groups of a list (documents, a catalog group's items) from the
// scan's place behind a member's "}" at `place.Base` on into `part` (which is cleared first), their
// braces counted from the structure alone: up to the "}" of the first member that ends `want` bytes
// or more behind that place, else of the last one in front of the list's end, of anything that is not
// a member's brace at the list's level, or of the file's last bytes short of a block. The scan goes on
// from behind it. None when no member came whole: the pass reads on from there. The bytes are read on
// as the scan needs them, as a pass reads.
enum class PartTaken { Groups, None, ReadFailed };
PartTaken TakeListPart(StreamReader& reader, std::string& part, std::size_t want, const ListPlace& place);

// Puts the bytes a part wrote (`part`, of PassDocumentPart or PassObjectPart) into `output` behind what
// the pass wrote up to the part, calling the judge's Opening first where the part is the first that
// writes anything of the list.
void SpliceDocuments(DataFileOutput& output, std::string_view part, const DocumentJudge& judge,
                     ListPlace& place);
void SpliceObjects(DataFileOutput& output, std::string_view part, const PassJudge& judge, ListPlace& place);

// The reader looks for structure as wide as the processor allows: 16 bytes at a time (0), 32 (1) or
// 64 (2). This keeps it at most `width` wide, so that tests take every way on any processor.
void LimitScanWidth(StreamReader& reader, int width);

// A pass copies lines that stand in the writer's layout a run at a time (on by default); off, it takes
// them brace by brace, as it takes every other line. The bytes written are the same either way: tests
// take both ways.
void UseLineRuns(StreamReader& reader, bool on);

// `reader` scans as `from` does: as wide, and with or without line runs.
void TakeScanSettings(StreamReader& reader, const StreamReader& from);

// The reader's top list (level 0) of the read in progress; null before and after.
NodeList* StreamTop(const StreamReader& reader);

// The group name last captured at level 2, as the reader has it now.
std::string_view StreamTagText(const StreamReader& reader);

// For Malformed: the byte offset in the file where reading stopped, and what stands there (as
// DataFile::ErrorFound). For ReadFailed: the reason.
std::size_t StreamErrorOffset(const StreamReader& reader);
std::string_view StreamErrorFound(const StreamReader& reader);
const SystemError& StreamError(const StreamReader& reader);

// Ends the read: closes the file and frees what is left of the tree into the pool.
void EndStreamRead(StreamReader& reader);
