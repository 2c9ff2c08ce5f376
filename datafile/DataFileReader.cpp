// The data file reader. The file is read whole into one block of its pool and parsed in place:
// a text is a view of the bytes between two braces. Line ends outside quoted runs carry no meaning and
// are dropped; the bytes of a text that spanned such a line end are moved together inside the text's
// own span, which the joined text never outgrows. Braces inside a quoted run are content.
//
// ReadLevel keeps the open levels on an explicit stack in place of nested calls, so a file of any
// depth is refused without exhausting the machine stack, and each byte is looked at once.

#include "datafile/DataFileReader.h"

#include "platform/Platform.h"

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

// One group being read: its content list and the group node that owns it (null for the top list).
struct OpenLevel {
    NodeList* List = nullptr;
    DataNode* Group = nullptr;
};

// The state shared by every level of one read.
struct ReaderState {
    NodePool* Pool = nullptr;
    char* Buffer = nullptr;
    char* End = nullptr;
    char* Pending = nullptr;      // the first byte not yet consumed
    std::string_view Piece;       // the text in front of the brace being handled, joined in place
    bool PieceAfterClose = false; // the piece follows a "}" (its leading comma is a separator)
    std::string_view TagText;     // the group name last captured at level 2
    int Depth = -1;               // the level of the list now being filled
    std::vector<OpenLevel> Levels;
};

void Refuse(DataFile& file, NodeList* top, std::size_t offset) {
    FreeNodeList(file.Pool, top);
    file.Top = nullptr;
    file.Status = DataFileStatus::Malformed;
    file.ErrorOffset = offset;
}

// The piece as it stands in front of a brace, with the separator commas taken off: the leading one
// only behind a "}", the trailing one only before a "{". False when the piece makes nothing.
bool TakePiece(const ReaderState& state, bool beforeOpening, std::string_view& text) {
    std::string_view piece = state.Piece;
    if (piece.empty())
        return false;
    if (state.PieceAfterClose && beforeOpening && piece == ",")
        return false; // "},{": the separator of two groups
    if (state.PieceAfterClose && piece.front() == ',')
        piece.remove_prefix(1);
    if (beforeOpening && !piece.empty() && piece.back() == ',')
        piece.remove_suffix(1);
    text = piece;
    return true;
}

// A "{" at state.Pending, with the piece in front of it. False when the file is malformed there.
bool OpenGroup(ReaderState& state, NodeList* top) {
    OpenLevel& level = state.Levels.back();
    std::string_view text;
    if (TakePiece(state, true, text)) {
        if (state.Depth == 2)
            state.TagText = text;
        else
            Append(*state.Pool, *level.List, NewTextNode(*state.Pool, text));
    }
    if (state.Depth == MaxNestingDepth)
        return false;
    if (state.Depth == 0) {
        for (NodeLink* link = top->First; link != nullptr; link = link->Next) {
            if (link->Node->Children != nullptr)
                return false; // a second top-level group
        }
    }
    DataNode* group = NewGroupNode(*state.Pool, NewNodeList(*state.Pool), std::string_view());
    Append(*state.Pool, *level.List, group);
    state.Levels.push_back(OpenLevel{group->Children, group});
    ++state.Depth;
    if (state.Depth == 2)
        state.TagText = std::string_view(); // a group that captures no name gets an empty Tag
    state.PieceAfterClose = false;
    return true;
}

// A "}" at state.Pending, with the piece in front of it. False when the file is malformed there.
bool CloseGroup(ReaderState& state) {
    if (state.Depth == 0)
        return false; // a "}" that closes nothing
    OpenLevel level = state.Levels.back();
    std::string_view text;
    if (TakePiece(state, false, text)) {
        if (state.Depth == 2 && level.List->First == nullptr)
            state.TagText = text;
        else
            Append(*state.Pool, *level.List, NewTextNode(*state.Pool, text));
    }
    state.Levels.pop_back();
    --state.Depth;
    if (state.Depth == 1)
        level.Group->Tag = state.TagText;
    if (state.Depth == 0 && level.List->First == nullptr)
        return false; // an outermost group without content
    state.PieceAfterClose = true;
    return true;
}

// Reads the top level and, through the stack of open levels, every level inside it. Returns false
// with `offset` where the file is malformed. `in` is the first byte not yet taken into the piece, `out`
// the end of the piece so far, which falls behind `in` once a line end has been dropped from the
// piece; only then are bytes moved.
bool ReadLevel(ReaderState& state, NodeList* top, std::size_t& offset) {
    state.Depth = 0;
    state.Levels.clear();
    state.Levels.push_back(OpenLevel{top, nullptr});
    state.PieceAfterClose = false;
    char* const buffer = state.Buffer;
    char* const end = state.End;
    char* in = state.Pending;
    char* out = in;
    char* piece = in;
    std::uint64_t inRun = 0; // all ones when the block before ended inside a quoted run

    for (char* block = in; block < end; block += BlockSize) {
        std::size_t size = static_cast<std::size_t>(end - block);
        BlockMasks masks;
        if (size >= BlockSize) {
            masks = MasksOf(block);
        } else {
            char last[BlockSize] = {};
            std::memcpy(last, block, size);
            masks = MasksOf(last);
        }
        std::uint64_t runs = RunsOf(masks.Quotes) ^ inRun;
        inRun = std::uint64_t{0} - (runs >> 63);
        for (std::uint64_t hits = masks.Structure & ~runs; hits != 0; hits &= hits - 1) {
            char* at = block + std::countr_zero(hits);
            if (out != in)
                std::memmove(out, in, static_cast<std::size_t>(at - in));
            out += at - in;
            in = at + 1;
            if (*at == '\n') {
                // A line end outside a run is dropped, with the CR right before it.
                if (at != buffer && at[-1] == '\r' && out != piece)
                    --out;
                continue;
            }
            state.Pending = at;
            state.Piece = std::string_view(piece, static_cast<std::size_t>(out - piece));
            offset = static_cast<std::size_t>(at - buffer);
            if (!(*at == '{' ? OpenGroup(state, top) : CloseGroup(state)))
                return false;
            piece = out = in;
        }
    }

    state.Pending = end;
    offset = static_cast<std::size_t>(end - buffer);
    if (inRun != 0 || state.Depth != 0)
        return false; // the file ends inside a quoted run or an open group
    for (NodeLink* link = top->First; link != nullptr; link = link->Next) {
        if (link->Node->Children != nullptr)
            return true;
    }
    return false; // no group at all
}

// Reads `size` bytes at `bytes`, a block of the file's pool, into the file's tree. The bytes are parsed
// in place: texts that span line ends are joined inside the buffer.
void ReadBlock(DataFile& file, char* bytes, std::size_t size) {
    ReaderState state;
    state.Pool = &file.Pool;
    state.Buffer = bytes;
    state.Pending = bytes;
    state.End = bytes + size;
    NodeList* top = NewNodeList(file.Pool);
    std::size_t offset = 0;
    if (size == 0 || !ReadLevel(state, top, offset)) {
        // The parse joins texts in place only behind the point where it stopped: from there on the
        // bytes are the file's own. Taken before the refusal, which may free the block with the tree.
        std::size_t end = offset;
        while (end < size && end - offset < ErrorExcerptSize && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        std::string found(bytes + offset, end - offset);
        Refuse(file, top, offset);
        file.ErrorFound = std::move(found);
        ReleaseTextBlock(file.Pool, bytes);
        return;
    }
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
