// The data file reader. The file is read whole into one block of its pool and parsed in place:
// a text is a view of the bytes between two braces. Line ends outside quoted runs carry no meaning and
// are dropped; the bytes of a text that spanned such a line end are moved together inside the text's
// own span, which the joined text never outgrows. Braces inside a quoted run are content.
//
// The reading keeps the open levels on an explicit stack in place of nested calls, so a file of any
// depth is refused without exhausting the machine stack, and each byte is looked at once. One scanner
// serves both the whole-file read (one buffer, the file's own bytes) and the streamed read (a buffer
// refilled chunk by chunk); it stops at every brace and hands it to the tree.

#include "datafile/DataFileReader.h"

#include "datafile/DataFileWriter.h"
#include "platform/Platform.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The scanner looks at 64 bytes at a time: a bit mask of the double quotes and one of the bytes that
// can be structure ("{", "}", LF). The quotes give the quoted runs by a running parity; what lies in
// a run is text. SSE2 makes the masks where the compiler has it (every x86-64 build); other systems
// make them byte by byte.
constexpr std::size_t BlockSize = 64;

struct BlockMasks {
    std::uint64_t Quotes = 0;
    std::uint64_t Structure = 0;
};

BlockMasks MasksOf(const char* block) {
    BlockMasks masks;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i opening = _mm_set1_epi8('{');
    const __m128i closing = _mm_set1_epi8('}');
    const __m128i lineFeed = _mm_set1_epi8('\n');
    for (unsigned i = 0; i < 4; ++i) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        auto quotes = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote)));
        __m128i structure =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, opening), _mm_cmpeq_epi8(bytes, closing)),
                         _mm_cmpeq_epi8(bytes, lineFeed));
        auto structural = static_cast<std::uint32_t>(_mm_movemask_epi8(structure));
        masks.Quotes |= std::uint64_t{quotes} << (16 * i);
        masks.Structure |= std::uint64_t{structural} << (16 * i);
    }
#else
    for (unsigned i = 0; i < BlockSize; ++i) {
        char byte = block[i];
        if (byte == '"')
            masks.Quotes |= std::uint64_t{1} << i;
        else if (byte == '{' || byte == '}' || byte == '\n')
            masks.Structure |= std::uint64_t{1} << i;
    }
#endif
    return masks;
}

// Bit i is the parity of the quotes at bits 0 to i: set from an opening quote up to its closing one.
std::uint64_t RunsOf(std::uint64_t quotes) {
    quotes ^= quotes << 1;
    quotes ^= quotes << 2;
    quotes ^= quotes << 4;
    quotes ^= quotes << 8;
    quotes ^= quotes << 16;
    quotes ^= quotes << 32;
    return quotes;
}

// One group being read: its content list, the group node that owns it (null for the top list), and
// how many nodes the reader appended to the list (a caller of a streamed read may have freed some).
struct OpenLevel {
    NodeList* List = nullptr;
    DataNode* Group = nullptr;
    std::size_t Appended = 0;
};

// The state shared by every level of one read.
struct ReaderState {
    NodePool* Pool = nullptr;
    NodeList* Top = nullptr;
    std::string_view Piece;       // the text in front of the brace being handled, joined in place
    bool PieceAfterClose = false; // the piece follows a "}" (its leading comma is a separator)
    std::string_view TagText;     // the group name last captured at level 2
    int Depth = -1;               // the level of the list now being filled
    bool TopGroupSeen = false;    // a group has been opened at the top level
    std::vector<OpenLevel> Levels;
};

DataNode* AppendText(ReaderState& state, OpenLevel& level, std::string_view text) {
    DataNode* node = NewTextNode(*state.Pool, text);
    Append(*state.Pool, *level.List, node);
    ++level.Appended;
    return node;
}

// The piece as it stands in front of a brace, with the separator commas taken off: the leading one
// only behind a "}", the trailing one only before a "{". False when the piece makes nothing.
bool TakePiece(const ReaderState& state, bool beforeOpening, std::string_view& text) {
    std::string_view piece = state.Piece;
    if (piece.empty())
        return false;
    if (state.PieceAfterClose && beforeOpening && piece.size() == 1 && piece[0] == ',')
        return false; // "},{": the separator of two groups
    if (state.PieceAfterClose && piece.front() == ',')
        piece.remove_prefix(1);
    if (beforeOpening && !piece.empty() && piece.back() == ',')
        piece.remove_suffix(1);
    text = piece;
    return true;
}

// A "{" with the piece in front of it. False when the file is malformed there.
bool OpenGroup(ReaderState& state, ReadBrace& brace) {
    OpenLevel& level = state.Levels.back();
    brace = ReadBrace{true, state.Depth, nullptr, level.List, nullptr};
    std::string_view text;
    if (TakePiece(state, true, text)) {
        if (state.Depth == 2)
            state.TagText = text;
        else
            brace.Text = AppendText(state, level, text);
    }
    if (state.Depth == MaxNestingDepth)
        return false;
    if (state.Depth == 0) {
        if (state.TopGroupSeen)
            return false; // a second top-level group
        state.TopGroupSeen = true;
    }
    DataNode* group = NewGroupNode(*state.Pool, NewNodeList(*state.Pool), std::string_view());
    Append(*state.Pool, *level.List, group);
    ++level.Appended;
    brace.Group = group;
    state.Levels.push_back(OpenLevel{group->Children, group, 0});
    ++state.Depth;
    if (state.Depth == 2)
        state.TagText = std::string_view(); // a group that captures no name gets an empty Tag
    state.PieceAfterClose = false;
    return true;
}

// A "}" with the piece in front of it. False when the file is malformed there.
bool CloseGroup(ReaderState& state, ReadBrace& brace) {
    if (state.Depth == 0)
        return false; // a "}" that closes nothing
    OpenLevel level = state.Levels.back();
    brace = ReadBrace{false, state.Depth - 1, level.Group, nullptr, nullptr};
    std::string_view text;
    if (TakePiece(state, false, text)) {
        if (state.Depth == 2 && level.Appended == 0)
            state.TagText = text;
        else
            brace.Text = AppendText(state, level, text);
    }
    state.Levels.pop_back();
    brace.List = state.Levels.back().List;
    --state.Depth;
    if (state.Depth == 1)
        level.Group->Tag = state.TagText;
    if (state.Depth == 0 && level.Appended == 0 && brace.Text == nullptr)
        return false; // an outermost group without content
    state.PieceAfterClose = true;
    return true;
}

// A brace met while a group's rest is written through (see PassThroughRest): the texts and groups go
// to the output as the writer lays them out, none is made a node. `Base` is the level of the list
// whose rest is written; `Members` counts what that list was given. With a judge, every group of that
// list is an object, held back until the piece in front of the first brace inside it (its first
// member, when that is a line) has been judged; an object that goes is read on with nothing written.
struct PassState {
    DataFileOutput* Output = nullptr;
    int Base = 0;
    std::size_t Members = 0;
    const PassJudge* Judge = nullptr;
    bool ObjectPending = false; // an object has opened, its first brace inside is still to come
    bool Dropping = false;      // the object being read goes
    bool OwnerOpened = false;   // the judge's Opening has been called
    std::size_t Kept = 0;       // with a judge: the objects and texts of the list that stay
};

// Before anything of the list stays: the judge's owner is written first.
void OpenOwner(PassState& pass) {
    if (pass.Judge != nullptr && !pass.OwnerOpened) {
        pass.OwnerOpened = true;
        pass.Judge->Opening(pass.Judge->Context);
    }
}

// The object held back meets its first brace inside: its first member, if it is a line, is the piece
// in front of it, taken here (the brace then finds no piece).
void JudgeObject(ReaderState& state, PassState& pass, bool beforeOpening) {
    pass.ObjectPending = false;
    std::string_view line;
    const bool hasLine = TakePiece(state, beforeOpening, line);
    state.Piece = std::string_view();
    if (!pass.Judge->Keep(pass.Judge->Context, hasLine, line)) {
        pass.Dropping = true;
        return;
    }
    ++pass.Kept;
    OpenOwner(pass);
    OutputOpening(*pass.Output);
    if (hasLine)
        OutputLine(*pass.Output, line);
}

// A text of the rest; one of the list itself stays with a judge too.
void PassText(ReaderState& state, PassState& pass, std::string_view text) {
    if (pass.Dropping)
        return;
    if (state.Depth == pass.Base) {
        ++pass.Members;
        ++pass.Kept;
        OpenOwner(pass);
    }
    OutputLine(*pass.Output, text);
}

// The piece in front of a brace of the rest: the object held back is judged by it, else it is a text.
void TakePassPiece(ReaderState& state, PassState& pass, bool beforeOpening) {
    if (pass.ObjectPending) {
        JudgeObject(state, pass, beforeOpening);
        return;
    }
    std::string_view text;
    if (TakePiece(state, beforeOpening, text))
        PassText(state, pass, text);
}

bool PassOpening(ReaderState& state, PassState& pass) {
    TakePassPiece(state, pass, true);
    if (state.Depth == MaxNestingDepth)
        return false;
    if (state.Depth == pass.Base) {
        ++pass.Members;
        pass.ObjectPending = pass.Judge != nullptr;
    }
    if (!pass.Dropping && !pass.ObjectPending)
        OutputOpening(*pass.Output);
    ++state.Depth;
    state.PieceAfterClose = false;
    return true;
}

// A "}" inside the rest being written; false on the one that closes the list's owner, which is left
// to CloseGroup with the piece in front of it already written.
bool PassClosing(ReaderState& state, PassState& pass) {
    TakePassPiece(state, pass, false);
    state.Piece = std::string_view();
    if (state.Depth == pass.Base)
        return false;
    if (!pass.Dropping)
        OutputClosing(*pass.Output);
    if (state.Depth == pass.Base + 1) {
        pass.Dropping = false; // an object's end
        if (state.Levels.size() == static_cast<std::size_t>(pass.Base) + 2)
            state.Levels.pop_back(); // the group the pass began in: made a node when it opened
    }
    --state.Depth;
    state.PieceAfterClose = true;
    return true;
}

// The scanner's place in the buffer. `In` is the first byte not yet taken into the piece, `Out` the end
// of the piece so far, which falls behind `In` once a line end has been dropped from the piece; only
// then are bytes moved. Blocks before `Block` are scanned; `Hits` are the structure bytes of the last
// block scanned (at `Scanned`) not yet handled. The bytes from `In` on stand where the file's bytes
// were read in, so their offsets in the file follow from `BufferOffset`.
struct Scanner {
    char* Buffer = nullptr;
    char* DataEnd = nullptr;
    char* Block = nullptr;
    char* Scanned = nullptr;
    std::uint64_t Hits = 0;
    char* In = nullptr;
    char* Out = nullptr;
    char* PieceStart = nullptr;
    std::uint64_t InRun = 0;      // all ones when the blocks so far end inside a quoted run
    std::size_t BufferOffset = 0; // the offset in the file of Buffer[0], as the bytes from In on go
    bool Eof = false;             // DataEnd is the end of the file
};

} // namespace

struct StreamCells {
    ReaderState State;
    Scanner Scan;
    std::vector<char> Input;
    std::string Held[2]; // texts moved out of the buffer; the one in use, then the next
    int HeldInUse = 0;
    std::vector<NodeList*> Walk;
    FileHandle File = NoFile;
    std::string_view Source; // a read of bytes in memory: what is not yet handed over
    std::size_t Chunk = StreamChunkSize;
    PassState Pass; // while Pass.Output is set, braces are written through
    std::size_t ErrorOffset = 0;
    std::string ErrorFound; // what stands in the file at ErrorOffset (see ErrorExcerptSize)
    SystemError Error;
    bool Active = false;
};

namespace {

void ResetState(StreamCells& cells, NodePool& pool) {
    cells.Pass = PassState(); // a pass that memory running out ended is over
    ReaderState& state = cells.State;
    state.Pool = &pool;
    state.Top = NewNodeList(pool);
    cells.Active = true; // from here on the read's end gives the top list back
    state.Piece = std::string_view();
    state.PieceAfterClose = false;
    state.TagText = std::string_view();
    state.Depth = 0;
    state.TopGroupSeen = false;
    state.Levels.clear();
    state.Levels.push_back(OpenLevel{state.Top, nullptr, 0});
    cells.ErrorOffset = 0;
    cells.ErrorFound.clear();
    cells.Error = SystemError();
}

void PlaceScanner(Scanner& scan, char* buffer, std::size_t size, bool eof) {
    scan = Scanner();
    scan.Buffer = buffer;
    scan.DataEnd = buffer + size;
    scan.Block = scan.In = scan.Out = scan.PieceStart = buffer;
    scan.Eof = eof;
}

// Calls `visit` on every text and tag of the tree that lies in the buffer or in the store now in use.
template <typename Visit> void VisitMovableTexts(StreamCells& cells, Visit visit) {
    const char* bufferBegin = cells.Input.data();
    const char* bufferEnd = bufferBegin + cells.Input.size();
    const std::string& held = cells.Held[cells.HeldInUse];
    auto movable = [&](std::string_view text) {
        if (text.empty())
            return false;
        const char* at = text.data();
        return (at >= bufferBegin && at < bufferEnd) || (at >= held.data() && at < held.data() + held.size());
    };
    auto take = [&](std::string_view& text) {
        if (movable(text))
            visit(text);
    };
    take(cells.State.TagText);
    cells.Walk.clear();
    cells.Walk.push_back(cells.State.Top);
    while (!cells.Walk.empty()) {
        NodeList* list = cells.Walk.back();
        cells.Walk.pop_back();
        for (NodeLink* link = list->First; link != nullptr; link = link->Next) {
            take(link->Node->Text);
            take(link->Node->Tag);
            if (link->Node->Children != nullptr)
                cells.Walk.push_back(link->Node->Children);
        }
    }
}

// Moves every text of the tree out of the buffer (and out of the store in use) into the other store,
// which then is the one in use.
void MoveTextsOut(StreamCells& cells) {
    std::size_t total = 0;
    VisitMovableTexts(cells, [&](std::string_view& text) { total += text.size(); });
    std::string& next = cells.Held[1 - cells.HeldInUse];
    next.clear();
    next.reserve(total); // no reallocation below: the views made stay valid
    VisitMovableTexts(cells, [&](std::string_view& text) {
        const std::size_t at = next.size();
        next.append(text);
        text = std::string_view(next.data() + at, text.size());
    });
    cells.HeldInUse = 1 - cells.HeldInUse;
}

// Keeps the piece so far and the bytes not yet taken, moved to the front of the buffer, and reads the
// next chunk behind them. False when the file cannot be read.
bool Refill(StreamCells& cells) {
    Scanner& scan = cells.Scan;
    MoveTextsOut(cells);
    const std::size_t piece = static_cast<std::size_t>(scan.Out - scan.PieceStart);
    const std::size_t rest = static_cast<std::size_t>(scan.DataEnd - scan.In);
    const std::size_t scanned = static_cast<std::size_t>(scan.Block - scan.In);
    scan.BufferOffset += static_cast<std::size_t>(scan.In - scan.Buffer) - piece;
    std::memmove(scan.Buffer, scan.PieceStart, piece);
    std::memmove(scan.Buffer + piece, scan.In, rest);
    const std::size_t kept = piece + rest;
    if (cells.Input.size() < kept + cells.Chunk)
        cells.Input.resize(kept + cells.Chunk);
    char* buffer = cells.Input.data();
    scan.Buffer = scan.PieceStart = buffer;
    scan.Out = scan.In = buffer + piece;
    scan.Block = scan.In + scanned;
    scan.DataEnd = buffer + kept;

    std::size_t got = 0;
    if (cells.File != NoFile) {
        long long n = ReadFromFile(cells.File, scan.DataEnd, cells.Chunk, cells.Error);
        if (n < 0)
            return false;
        got = static_cast<std::size_t>(n);
    } else {
        got = std::min(cells.Chunk, cells.Source.size());
        std::memcpy(scan.DataEnd, cells.Source.data(), got);
        cells.Source.remove_prefix(got);
    }
    scan.DataEnd += got;
    if (got == 0)
        scan.Eof = true;
    return true;
}

// What stands in the file from `at` (a byte of the buffer the scan has not moved) on, to the line end
// and at most ErrorExcerptSize bytes: the buffer's bytes, then as many more as the file gives.
std::string ExcerptAt(StreamCells& cells, const char* at) {
    const Scanner& scan = cells.Scan;
    std::string found(at, std::min(ErrorExcerptSize, static_cast<std::size_t>(scan.DataEnd - at)));
    while (found.size() < ErrorExcerptSize && !scan.Eof) {
        char more[ErrorExcerptSize];
        const std::size_t want = ErrorExcerptSize - found.size();
        std::size_t got = 0;
        if (cells.File != NoFile) {
            SystemError ignored;
            long long n = ReadFromFile(cells.File, more, want, ignored);
            got = n > 0 ? static_cast<std::size_t>(n) : 0;
        } else {
            got = std::min(want, cells.Source.size());
            std::memcpy(more, cells.Source.data(), got);
            cells.Source.remove_prefix(got);
        }
        if (got == 0)
            break;
        found.append(more, got);
    }
    const std::size_t lineEnd = found.find_first_of("\r\n");
    if (lineEnd != std::string::npos)
        found.resize(lineEnd);
    return found;
}

ReadStep Refuse(StreamCells& cells, std::size_t offset, const char* at) {
    cells.ErrorFound = ExcerptAt(cells, at);
    FreeNodeList(*cells.State.Pool, cells.State.Top);
    cells.State.Top = nullptr;
    cells.State.Levels.clear();
    cells.ErrorOffset = offset;
    return ReadStep::Malformed;
}

// The offset in the file of `at`, a byte the scan has not moved.
std::size_t OffsetOf(const Scanner& scan, const char* at) {
    return scan.BufferOffset + static_cast<std::size_t>(at - scan.Buffer);
}

// Scans up to the next brace and takes it into the tree, refilling the buffer as it runs dry. While
// braces are handled the scanner's place is kept in locals, and it is put back whenever the scan
// stops or looks at the buffer anew.
ReadStep Step(StreamCells& cells, ReadBrace& brace) {
    Scanner& scan = cells.Scan;
    ReaderState& state = cells.State;
    char* in = scan.In;
    char* out = scan.Out;
    char* pieceStart = scan.PieceStart;
    std::uint64_t hits = scan.Hits;
    auto putBack = [&] {
        scan.In = in;
        scan.Out = out;
        scan.PieceStart = pieceStart;
        scan.Hits = hits;
    };
    for (;;) {
        char* const scanned = scan.Scanned;
        while (hits != 0) {
            char* at = scanned + std::countr_zero(hits);
            hits &= hits - 1;
            // A CR right before a dropped line end goes with it; the byte in front of `at` is still the
            // file's own when `at` lies behind `in` (at `in` stands the byte after the last structure).
            const bool carriageReturn = at > in && at[-1] == '\r';
            if (out != in && at != in)
                std::memmove(out, in, static_cast<std::size_t>(at - in));
            out += at - in;
            in = at + 1;
            if (*at == '\n') {
                if (carriageReturn)
                    --out;
                continue;
            }
            state.Piece = std::string_view(pieceStart, static_cast<std::size_t>(out - pieceStart));
            if (cells.Pass.Output != nullptr) {
                const bool passed =
                    *at == '{' ? PassOpening(state, cells.Pass) : PassClosing(state, cells.Pass);
                if (!passed && *at == '{') {
                    putBack();
                    return Refuse(cells, OffsetOf(scan, at), at);
                }
                if (passed) {
                    pieceStart = out = in;
                    continue;
                }
                cells.Pass.Output = nullptr; // the owner's "}": taken below as any other
            }
            if (!(*at == '{' ? OpenGroup(state, brace) : CloseGroup(state, brace))) {
                putBack();
                return Refuse(cells, OffsetOf(scan, at), at);
            }
            pieceStart = out = in;
            putBack();
            return ReadStep::Brace;
        }
        putBack();

        const std::size_t size = static_cast<std::size_t>(scan.DataEnd - scan.Block);
        if (size < BlockSize && !scan.Eof) {
            if (!Refill(cells)) {
                FreeNodeList(*state.Pool, state.Top);
                state.Top = nullptr;
                state.Levels.clear();
                return ReadStep::ReadFailed;
            }
            in = scan.In;
            out = scan.Out;
            pieceStart = scan.PieceStart;
            continue;
        }
        if (size == 0) {
            const std::size_t end = OffsetOf(scan, scan.DataEnd);
            if (scan.InRun != 0 || state.Depth != 0 || !state.TopGroupSeen)
                // the file ends inside a quoted run or an open group, or holds no group
                return Refuse(cells, end, scan.DataEnd);
            return ReadStep::Done;
        }
        BlockMasks masks;
        if (size >= BlockSize) {
            masks = MasksOf(scan.Block);
        } else {
            char last[BlockSize] = {};
            std::memcpy(last, scan.Block, size);
            masks = MasksOf(last);
        }
        std::uint64_t runs = RunsOf(masks.Quotes) ^ scan.InRun;
        scan.InRun = std::uint64_t{0} - (runs >> 63);
        hits = masks.Structure & ~runs;
        if (size < BlockSize)
            hits &= (std::uint64_t{1} << size) - 1;
        scan.Scanned = scan.Block;
        scan.Block += std::min(size, BlockSize);
    }
}

// Reads `size` bytes at `bytes`, a block of the file's pool, into the file's tree. The bytes are parsed
// in place: texts that span line ends are joined inside the buffer.
void ReadBlock(DataFile& file, char* bytes, std::size_t size) {
    StreamCells cells;
    ResetState(cells, file.Pool);
    PlaceScanner(cells.Scan, bytes, size, true);
    ReadBrace brace;
    ReadStep step;
    while ((step = Step(cells, brace)) == ReadStep::Brace) {
    }
    if (step != ReadStep::Done) {
        file.Top = nullptr;
        file.Status = DataFileStatus::Malformed;
        file.ErrorOffset = cells.ErrorOffset;
        file.ErrorFound = std::move(cells.ErrorFound);
        ReleaseTextBlock(file.Pool, bytes);
        return;
    }
    NodeList* top = cells.State.Top;
    top->Current = top->Last;
    while (top->Current != nullptr && top->Current->Node->Children == nullptr)
        top->Current = top->Current->Prev; // the text behind the outermost group is not kept
    file.Top = top;
    file.Status = DataFileStatus::Read;
}

} // namespace

DataFile::DataFile(DataFile&& other) noexcept
    : Pool(std::move(other.Pool)), Top(other.Top), Status(other.Status), ErrorOffset(other.ErrorOffset),
      ErrorFound(std::move(other.ErrorFound)), Error(std::move(other.Error)) {
    other.Top = nullptr;
}

DataFile& DataFile::operator=(DataFile&& other) noexcept {
    Pool = std::move(other.Pool);
    Top = other.Top;
    Status = other.Status;
    ErrorOffset = other.ErrorOffset;
    ErrorFound = std::move(other.ErrorFound);
    Error = std::move(other.Error);
    other.Top = nullptr;
    return *this;
}

void FreeDataFile(DataFile& file) {
    ReleasePool(file.Pool);
    file.Top = nullptr;
}

DataFile ReadDataBytes(std::string_view bytes) {
    DataFile file;
    // Exactly the size of the bytes, as a file is read: a read past the end is caught.
    char* block = ReserveTextBlock(file.Pool, bytes.size());
    if (!bytes.empty())
        std::memcpy(block, bytes.data(), bytes.size());
    ReadBlock(file, block, bytes.size());
    return file;
}

DataFile ReadDataFile(const std::string& path) {
    DataFile result;
    FileHandle file = OpenFileAt(path, OpenMode::ReadWriteExisting, result.Error);
    if (file == NoFile) {
        result.Status = DataFileStatus::CannotOpen;
        return result;
    }
    long long fileSize = FileSizeOf(file, result.Error);
    if (fileSize < 0) {
        SystemError ignored;
        CloseFile(file, ignored);
        result.Status = DataFileStatus::ReadFailed;
        return result;
    }
    std::size_t size = static_cast<std::size_t>(fileSize);
    char* block = nullptr;
    try {
        block = ReserveTextBlock(result.Pool, size);
    } catch (const std::bad_alloc&) {
        // Memory is the caller's to deal with; the file is not left open behind it.
        SystemError ignored;
        CloseFile(file, ignored);
        throw;
    }
    std::size_t done = 0;
    bool read = ReadAll(file, block, size, done, result.Error);
    SystemError ignored;
    CloseFile(file, ignored); // closing a file that was only read changes nothing on disk
    if (!read || done != size) {
        ReleaseTextBlock(result.Pool, block);
        result.Status = DataFileStatus::ReadFailed;
        return result;
    }
    ReadBlock(result, block, size);
    return result;
}

StreamReader::StreamReader() : Cells(std::make_unique<StreamCells>()) {}
StreamReader::StreamReader(StreamReader&&) noexcept = default;
StreamReader& StreamReader::operator=(StreamReader&&) noexcept = default;
StreamReader::~StreamReader() = default;

namespace {

void BeginRead(StreamCells& cells, NodePool& pool, std::size_t chunk) {
    cells.Chunk = std::max(chunk, BlockSize);
    if (cells.Input.size() < cells.Chunk)
        cells.Input.resize(cells.Chunk);
    ResetState(cells, pool);
    PlaceScanner(cells.Scan, cells.Input.data(), 0, false);
}

} // namespace

bool BeginStreamRead(StreamReader& reader, NodePool& pool, const std::string& path, SystemError& error,
                     std::size_t chunk) {
    StreamCells& cells = *reader.Cells;
    cells.File = OpenFileAt(path, OpenMode::ReadWriteExisting, error);
    if (cells.File == NoFile)
        return false;
    cells.Source = std::string_view();
    try {
        BeginRead(cells, pool, chunk);
    } catch (const std::bad_alloc&) {
        EndStreamRead(reader); // the file is not left open behind the failure
        throw;
    }
    return true;
}

void BeginStreamReadOfBytes(StreamReader& reader, NodePool& pool, std::string_view bytes, std::size_t chunk) {
    StreamCells& cells = *reader.Cells;
    cells.File = NoFile;
    cells.Source = bytes;
    BeginRead(cells, pool, chunk);
}

ReadStep NextBrace(StreamReader& reader, ReadBrace& brace) {
    return Step(*reader.Cells, brace);
}

ReadStep PassThroughRest(StreamReader& reader, DataFileOutput& output, ReadBrace& brace, std::size_t& members,
                         const PassJudge* judge, std::size_t* kept) {
    StreamCells& cells = *reader.Cells;
    ReaderState& state = cells.State;
    // The group that just opened is the list's member the rest begins with.
    cells.Pass = PassState();
    cells.Pass.Output = &output;
    cells.Pass.Base = state.Depth - 1;
    cells.Pass.Members = 1;
    cells.Pass.Judge = judge;
    cells.Pass.ObjectPending = judge != nullptr;
    if (judge == nullptr)
        OutputOpening(output);
    const ReadStep step = Step(cells, brace);
    members = cells.Pass.Members;
    if (kept != nullptr)
        *kept = cells.Pass.Kept;
    cells.Pass = PassState();
    return step;
}

NodeList* StreamTop(const StreamReader& reader) {
    return reader.Cells->Active ? reader.Cells->State.Top : nullptr;
}

std::string_view StreamTagText(const StreamReader& reader) {
    return reader.Cells->State.TagText;
}

std::size_t StreamErrorOffset(const StreamReader& reader) {
    return reader.Cells->ErrorOffset;
}

std::string_view StreamErrorFound(const StreamReader& reader) {
    return reader.Cells->ErrorFound;
}

const SystemError& StreamError(const StreamReader& reader) {
    return reader.Cells->Error;
}

void EndStreamRead(StreamReader& reader) {
    StreamCells& cells = *reader.Cells;
    cells.Pass = PassState();
    if (cells.File != NoFile) {
        SystemError ignored;
        CloseFile(cells.File, ignored); // closing a file that was only read changes nothing on disk
        cells.File = NoFile;
    }
    if (cells.Active && cells.State.Top != nullptr)
        FreeNodeList(*cells.State.Pool, cells.State.Top);
    cells.State.Top = nullptr;
    cells.State.Levels.clear();
    cells.State.TagText = std::string_view();
    cells.Held[0].clear();
    cells.Held[1].clear();
    cells.Active = false;
}
