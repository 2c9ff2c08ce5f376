// The data file reader. The file is read whole into one block of the node pool and parsed in place:
// a text is a view of the bytes between two braces. Line ends outside quoted runs carry no meaning and
// are dropped; the bytes of a text that spanned such a line end are moved together inside the text's
// own span, which the joined text never outgrows. Braces inside a quoted run are content.
//
// ReadLevel keeps the open levels on an explicit stack in place of nested calls, so a file of any
// depth is refused without exhausting the machine stack, and each byte is looked at once.

#include "datafile/DataFileReader.h"

#include "platform/Platform.h"

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// What the scanner looks at outside quoted runs; every other byte is carried as it is.
enum ByteClass : unsigned char { Ordinary = 0, Opening, Closing, QuoteMark, LineFeed };

constexpr std::array<unsigned char, 256> MakeByteClasses() {
    std::array<unsigned char, 256> classes{};
    classes[static_cast<unsigned char>('{')] = Opening;
    classes[static_cast<unsigned char>('}')] = Closing;
    classes[static_cast<unsigned char>('"')] = QuoteMark;
    classes[static_cast<unsigned char>('\n')] = LineFeed;
    return classes;
}

constexpr std::array<unsigned char, 256> ByteClasses = MakeByteClasses();

// One group being read: its content list and the group node that owns it (null for the top list).
struct OpenLevel {
    NodeList* List = nullptr;
    DataNode* Group = nullptr;
};

// The state shared by every level of one read.
struct ReaderState {
    char* Buffer = nullptr;
    char* End = nullptr;
    char* Pending = nullptr; // the first byte not yet consumed
    char* Piece = nullptr;   // the text in front of the next brace, joined in place up to PieceEnd
    char* PieceEnd = nullptr;
    std::string_view TagText;     // the group name last captured at level 2
    int Depth = -1;               // the level of the list now being filled
    bool InRun = false;           // inside a double-quoted run
    bool PieceAfterClose = false; // the piece follows a "}" (its leading comma is a separator)
    std::vector<OpenLevel> Levels;
};

DataFileRead Refuse(NodeList* top, std::size_t offset) {
    FreeNodeList(top);
    DataFileRead result;
    result.Status = DataFileStatus::Malformed;
    result.ErrorOffset = offset;
    return result;
}

// The piece as it stands in front of a brace, with the separator commas taken off: the leading one
// only behind a "}", the trailing one only before a "{". False when the piece makes nothing.
bool TakePiece(ReaderState& state, bool beforeOpening, std::string_view& text) {
    std::string_view piece(state.Piece, static_cast<std::size_t>(state.PieceEnd - state.Piece));
    if (piece.empty())
        return false;
    if (piece == "," && state.PieceAfterClose && beforeOpening)
        return false; // "},{": the separator of two groups
    if (state.PieceAfterClose && piece.front() == ',')
        piece.remove_prefix(1);
    if (beforeOpening && !piece.empty() && piece.back() == ',')
        piece.remove_suffix(1);
    text = piece;
    return true;
}

void StartPiece(ReaderState& state, bool afterClose) {
    ++state.Pending;
    state.Piece = state.Pending;
    state.PieceEnd = state.Pending;
    state.PieceAfterClose = afterClose;
}

// Reads the top level and, through the stack of open levels, every level inside it. Returns false
// with `offset` where the file is malformed.
bool ReadLevel(ReaderState& state, NodeList* top, std::size_t& offset) {
    state.Depth = 0;
    state.Levels.clear();
    state.Levels.push_back(OpenLevel{top, nullptr});
    state.Piece = state.PieceEnd = state.Pending;
    char* const end = state.End;

    for (;;) {
        char* in = state.Pending;
        char* out = state.PieceEnd;
        if (state.InRun) {
            auto* quote = static_cast<char*>(std::memchr(in, '"', static_cast<std::size_t>(end - in)));
            char* stop = quote != nullptr ? quote + 1 : end;
            std::size_t size = static_cast<std::size_t>(stop - in);
            if (out != in)
                std::memmove(out, in, size);
            state.PieceEnd = out + size;
            state.Pending = stop;
            if (quote == nullptr)
                break;
            state.InRun = false;
            continue;
        }

        char* scan = in;
        while (scan != end && ByteClasses[static_cast<unsigned char>(*scan)] == Ordinary)
            ++scan;
        std::size_t size = static_cast<std::size_t>(scan - in);
        if (out != in && size != 0)
            std::memmove(out, in, size);
        out += size;
        state.PieceEnd = out;
        state.Pending = scan;
        if (scan == end)
            break;

        switch (ByteClasses[static_cast<unsigned char>(*scan)]) {
        case QuoteMark:
            *out = '"';
            state.PieceEnd = out + 1;
            state.Pending = scan + 1;
            state.InRun = true;
            break;
        case LineFeed:
            // A line end outside a run is dropped; a CR right before the LF belongs to it.
            if (scan != state.Buffer && scan[-1] == '\r' && out != state.Piece)
                --state.PieceEnd;
            state.Pending = scan + 1;
            break;
        case Opening: {
            OpenLevel& level = state.Levels.back();
            std::string_view text;
            if (TakePiece(state, true, text)) {
                if (state.Depth == 2)
                    state.TagText = text;
                else
                    Append(*level.List, NewTextNode(text));
            }
            offset = static_cast<std::size_t>(scan - state.Buffer);
            if (state.Depth == MaxNestingDepth)
                return false;
            if (state.Depth == 0) {
                for (NodeLink* link = top->First; link != nullptr; link = link->Next) {
                    if (link->Node->Children != nullptr)
                        return false; // a second top-level group
                }
            }
            DataNode* group = NewGroupNode(NewNodeList(), std::string_view());
            Append(*level.List, group);
            state.Levels.push_back(OpenLevel{group->Children, group});
            ++state.Depth;
            if (state.Depth == 2)
                state.TagText = std::string_view(); // a group that captures no name gets an empty Tag
            StartPiece(state, false);
            break;
        }
        case Closing: {
            offset = static_cast<std::size_t>(scan - state.Buffer);
            if (state.Depth == 0)
                return false; // a "}" that closes nothing
            OpenLevel level = state.Levels.back();
            std::string_view text;
            if (TakePiece(state, false, text)) {
                if (state.Depth == 2 && level.List->First == nullptr)
                    state.TagText = text;
                else
                    Append(*level.List, NewTextNode(text));
            }
            state.Levels.pop_back();
            --state.Depth;
            if (state.Depth == 1)
                level.Group->Tag = state.TagText;
            if (state.Depth == 0 && level.List->First == nullptr)
                return false; // an outermost group without content
            StartPiece(state, true);
            break;
        }
        default:
            break;
        }
    }

    offset = static_cast<std::size_t>(end - state.Buffer);
    if (state.InRun || state.Depth != 0)
        return false; // the file ends inside a quoted run or an open group
    for (NodeLink* link = top->First; link != nullptr; link = link->Next) {
        if (link->Node->Children != nullptr)
            return true;
    }
    return false; // no group at all
}

} // namespace

DataFileRead ReadDataBytes(char* bytes, std::size_t size) {
    ReaderState state;
    state.Buffer = bytes;
    state.Pending = bytes;
    state.End = bytes + size;
    NodeList* top = NewNodeList();
    std::size_t offset = 0;
    if (size == 0 || !ReadLevel(state, top, offset))
        return Refuse(top, offset);
    top->Current = top->Last;
    while (top->Current != nullptr && top->Current->Node->Children == nullptr)
        top->Current = top->Current->Prev; // the text behind the outermost group is not kept
    DataFileRead result;
    result.Top = top;
    return result;
}

DataFileRead ReadDataFile(const std::string& path) {
    DataFileRead result;
    FileHandle file = System.OpenFileAt(path, OpenMode::ReadWriteExisting);
    if (file == NoFile) {
        result.Status = DataFileStatus::CannotOpen;
        return result;
    }
    long long fileSize = System.FileSizeOf(file);
    if (fileSize < 0) {
        System.CloseFileHandle(file);
        result.Status = DataFileStatus::ReadFailed;
        return result;
    }
    std::size_t size = static_cast<std::size_t>(fileSize);
    char* block = ReserveTextBlock(size);
    std::size_t done = 0;
    constexpr std::size_t ReadChunk = std::size_t{16} << 20;
    while (done < size) {
        std::size_t want = size - done < ReadChunk ? size - done : ReadChunk;
        long long got = System.ReadFromFile(file, block + done, want);
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    System.CloseFileHandle(file); // closing a file that was only read changes nothing on disk
    if (done != size) {
        ReleaseTextBlock(block);
        result.Status = DataFileStatus::ReadFailed;
        return result;
    }
    result = ReadDataBytes(block, size);
    if (result.Status != DataFileStatus::Read)
        ReleaseTextBlock(block);
    return result;
}
