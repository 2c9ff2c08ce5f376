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

#include "datafile/BackgroundWork.h"
#include "datafile/DataFileWriter.h"
#include "datafile/QuoteRuns.h"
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
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define EXCHANGE_FILTER_WIDE_SCAN 1
#endif

namespace {

// The scanner looks at 64 bytes at a time: a bit mask of the bytes that can be structure ("{", "}",
// LF), and one of the quoted runs, which follow from the double quotes by a running parity; what lies
// in a run is text. SSE2 makes the masks where the compiler has it (every x86-64 build); other systems
// make them byte by byte. A 64-bit processor with AVX-512 or AVX2 makes them wider, chosen when the
// reader is made (ScanWidth).
constexpr std::size_t BlockSize = 64;

struct BlockMasks {
    std::uint64_t Runs = 0; // bit i: the parity of the quotes at bits 0 to i (the runs of this block)
    std::uint64_t Structure = 0;
};

BlockMasks MasksOf(const char* block) {
    std::uint64_t quoteMask = 0;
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
        quoteMask |= std::uint64_t{quotes} << (16 * i);
        masks.Structure |= std::uint64_t{structural} << (16 * i);
    }
#else
    for (unsigned i = 0; i < BlockSize; ++i) {
        char byte = block[i];
        if (byte == '"')
            quoteMask |= std::uint64_t{1} << i;
        else if (byte == '{' || byte == '}' || byte == '\n')
            masks.Structure |= std::uint64_t{1} << i;
    }
#endif
    masks.Runs = RunsOf(quoteMask);
    return masks;
}

enum class ScanWidth { Narrow, Avx2, Avx512 };

#if defined(EXCHANGE_FILTER_WIDE_SCAN)
// The running parity as one carry-less multiplication by all ones.
__attribute__((target("pclmul"))) inline std::uint64_t MultipliedRunsOf(std::uint64_t quotes) {
    const __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(quotes)),
                                                 _mm_set1_epi8(static_cast<char>(0xFF)), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}

// The masks 32 bytes at a time.
__attribute__((target("avx2,pclmul"))) BlockMasks Avx2MasksOf(const char* block) {
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i opening = _mm256_set1_epi8('{');
    const __m256i closing = _mm256_set1_epi8('}');
    const __m256i lineFeed = _mm256_set1_epi8('\n');
    std::uint64_t quoteMask = 0;
    BlockMasks masks;
    for (unsigned i = 0; i < 2; ++i) {
        __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * i));
        auto quotes = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, quote)));
        __m256i structure = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(bytes, opening), _mm256_cmpeq_epi8(bytes, closing)),
            _mm256_cmpeq_epi8(bytes, lineFeed));
        auto structural = static_cast<std::uint32_t>(_mm256_movemask_epi8(structure));
        quoteMask |= std::uint64_t{quotes} << (32 * i);
        masks.Structure |= std::uint64_t{structural} << (32 * i);
    }
    masks.Runs = MultipliedRunsOf(quoteMask);
    return masks;
}

// The masks of all 64 bytes at once.
__attribute__((target("avx512bw,pclmul"))) BlockMasks Avx512MasksOf(const char* block) {
    const __m512i bytes = _mm512_loadu_si512(block);
    BlockMasks masks;
    masks.Structure = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('{')) |
                      _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('}')) |
                      _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\n'));
    masks.Runs = MultipliedRunsOf(_mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('"')));
    return masks;
}

ScanWidth WidestScan() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("pclmul") == 0)
        return ScanWidth::Narrow;
    if (__builtin_cpu_supports("avx512bw") != 0)
        return ScanWidth::Avx512;
    if (__builtin_cpu_supports("avx2") != 0)
        return ScanWidth::Avx2;
    return ScanWidth::Narrow;
}

BlockMasks MasksOf(ScanWidth width, const char* block) {
    if (width == ScanWidth::Avx512)
        return Avx512MasksOf(block);
    if (width == ScanWidth::Avx2)
        return Avx2MasksOf(block);
    return MasksOf(block);
}
#endif

// A few blocks at once, for a scan that runs on over many (see CopyLineRun): each block's structure
// bytes outside quoted runs, and the carry behind it (all ones when it ends inside a run).
constexpr unsigned BatchBlocks = 4;

struct BlockBatch {
    std::uint64_t Hits[BatchBlocks] = {};
    std::uint64_t InRun[BatchBlocks] = {};
};

// The structure bytes of a block outside quoted runs, by its masks and `inRun`, the carry of the blocks
// in front of it (all ones when they end inside a run), which becomes the carry behind it.
[[gnu::always_inline]] inline std::uint64_t HitsOf(const BlockMasks& masks, std::uint64_t& inRun) {
    const std::uint64_t runs = masks.Runs ^ inRun;
    inRun = std::uint64_t{0} - (runs >> 63);
    return masks.Structure & ~runs;
}

[[gnu::always_inline]] inline void FillBatch(BlockMasks (*masksOf)(const char*), const char* from,
                                             unsigned count, std::uint64_t inRun, BlockBatch& batch) {
    for (unsigned i = 0; i < count; ++i) {
        batch.Hits[i] = HitsOf(masksOf(from + i * BlockSize), inRun);
        batch.InRun[i] = inRun;
    }
}

#if defined(EXCHANGE_FILTER_WIDE_SCAN)
__attribute__((target("avx512bw,pclmul"))) void Avx512Batch(const char* from, unsigned count,
                                                            std::uint64_t inRun, BlockBatch& batch) {
    FillBatch(Avx512MasksOf, from, count, inRun, batch);
}

__attribute__((target("avx2,pclmul"))) void Avx2Batch(const char* from, unsigned count, std::uint64_t inRun,
                                                      BlockBatch& batch) {
    FillBatch(Avx2MasksOf, from, count, inRun, batch);
}
#endif

// The masks of `count` blocks from `from` on, for a chunk read ahead.
#if defined(EXCHANGE_FILTER_WIDE_SCAN)
__attribute__((target("avx512bw,pclmul"))) void Avx512MasksOfBlocks(const char* from, std::size_t count,
                                                                    BlockMasks* to) {
    for (std::size_t i = 0; i < count; ++i)
        to[i] = Avx512MasksOf(from + i * BlockSize);
}

__attribute__((target("avx2,pclmul"))) void Avx2MasksOfBlocks(const char* from, std::size_t count,
                                                              BlockMasks* to) {
    for (std::size_t i = 0; i < count; ++i)
        to[i] = Avx2MasksOf(from + i * BlockSize);
}
#endif

void MasksOfBlocks(ScanWidth width, const char* from, std::size_t count, BlockMasks* to) {
#if defined(EXCHANGE_FILTER_WIDE_SCAN)
    if (width == ScanWidth::Avx512)
        return Avx512MasksOfBlocks(from, count, to);
    if (width == ScanWidth::Avx2)
        return Avx2MasksOfBlocks(from, count, to);
#else
    (void)width;
#endif
    for (std::size_t i = 0; i < count; ++i)
        to[i] = MasksOf(from + i * BlockSize);
}

// How a block's braces outside quoted runs (among its structure bytes `hits`) move the level: the
// closings and the openings, counted for a scan that counts the levels of whole blocks at once
// (TakeListPart).
struct LevelSteps {
    int Down = 0;
    int Up = 0;
};

LevelSteps LevelStepsOf(const char* block, std::uint64_t hits) {
    std::uint64_t openings = 0;
    std::uint64_t closings = 0;
#if defined(__SSE2__)
    for (unsigned i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        openings |= std::uint64_t{static_cast<std::uint32_t>(
                        _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('{'))))}
                    << (16 * i);
        closings |= std::uint64_t{static_cast<std::uint32_t>(
                        _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('}'))))}
                    << (16 * i);
    }
#else
    for (unsigned i = 0; i < BlockSize; ++i) {
        openings |= std::uint64_t{block[i] == '{'} << i;
        closings |= std::uint64_t{block[i] == '}'} << i;
    }
#endif
    return LevelSteps{std::popcount(closings & hits), std::popcount(openings & hits)};
}

#if defined(EXCHANGE_FILTER_WIDE_SCAN)
__attribute__((target("avx512bw,popcnt"))) LevelSteps Avx512LevelStepsOf(const char* block,
                                                                         std::uint64_t hits) {
    const __m512i bytes = _mm512_loadu_si512(block);
    const std::uint64_t openings = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('{'));
    const std::uint64_t closings = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('}'));
    return LevelSteps{__builtin_popcountll(closings & hits), __builtin_popcountll(openings & hits)};
}
#endif

LevelSteps LevelStepsOf(ScanWidth width, const char* block, std::uint64_t hits) {
#if defined(EXCHANGE_FILTER_WIDE_SCAN)
    if (width == ScanWidth::Avx512)
        return Avx512LevelStepsOf(block, hits);
#else
    (void)width;
#endif
    return LevelStepsOf(block, hits);
}

// The masks made beside the read of a chunk: those of its whole blocks, from `From` on in the buffer.
struct MadeMasks {
    const char* From = nullptr;
    std::size_t Blocks = 0;
    const BlockMasks* Masks = nullptr;
};

void BatchOf(ScanWidth width, const char* from, unsigned count, std::uint64_t inRun, BlockBatch& batch) {
#if defined(EXCHANGE_FILTER_WIDE_SCAN)
    if (width == ScanWidth::Avx512)
        return Avx512Batch(from, count, inRun, batch);
    if (width == ScanWidth::Avx2)
        return Avx2Batch(from, count, inRun, batch);
#else
    (void)width;
#endif
    FillBatch(MasksOf, from, count, inRun, batch);
}

// The batch a scan takes its blocks from, one after the other; emptied (Taken = Made) whenever the
// scan goes on elsewhere or the bytes move.
struct BatchPlace {
    BlockBatch Batch;
    unsigned Taken = 0;
    unsigned Made = 0;
    const MadeMasks* Premade = nullptr; // the masks made with the chunk, where the scan's blocks are its own
};

// The batch from the masks made with the chunk, where they cover it, with the carry taken block by block
// as BatchOf takes it.
[[gnu::always_inline]] inline bool BatchOfMade(const MadeMasks& made, const char* from, unsigned count,
                                               std::uint64_t inRun, BlockBatch& batch) {
    const auto offset = reinterpret_cast<std::uintptr_t>(from) - reinterpret_cast<std::uintptr_t>(made.From);
    const std::size_t first = offset / BlockSize;
    if (offset % BlockSize != 0 || first >= made.Blocks || made.Blocks - first < count)
        return false;
    for (unsigned i = 0; i < count; ++i) {
        batch.Hits[i] = HitsOf(made.Masks[first + i], inRun);
        batch.InRun[i] = inRun;
    }
    return true;
}

// The hits of the whole block at `block`, the next one the scan takes, and the carry behind it: from
// the batch, or from a batch made here once it is empty.
[[gnu::always_inline]] inline void TakeBlock(BatchPlace& batch, ScanWidth width, const char* block,
                                             const char* dataEnd, std::uint64_t& hits, std::uint64_t& inRun) {
    if (batch.Taken == batch.Made) {
        const auto whole = static_cast<std::size_t>(dataEnd - block) / BlockSize;
        batch.Made = static_cast<unsigned>(std::min<std::size_t>(whole, BatchBlocks));
        if (!BatchOfMade(*batch.Premade, block, batch.Made, inRun, batch.Batch))
            BatchOf(width, block, batch.Made, inRun, batch.Batch);
        batch.Taken = 0;
    }
    hits = batch.Batch.Hits[batch.Taken];
    inRun = batch.Batch.InRun[batch.Taken];
    ++batch.Taken;
}

// The scan goes back from `block` (the next block it would take) to `to`: the batch goes back with it
// while it holds those blocks, else it is emptied.
[[gnu::always_inline]] inline void BatchBack(BatchPlace& batch, const char* block, const char* to) {
    const auto back = static_cast<std::size_t>(block - to) / BlockSize;
    if (back <= batch.Taken)
        batch.Taken -= static_cast<unsigned>(back);
    else
        batch.Taken = batch.Made;
}

#if !defined(EXCHANGE_FILTER_WIDE_SCAN)
ScanWidth WidestScan() {
    return ScanWidth::Narrow;
}

BlockMasks MasksOf(ScanWidth, const char* block) {
    return MasksOf(block);
}
#endif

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
[[gnu::always_inline]] inline bool TakePiece(std::string_view piece, bool afterClose, bool beforeOpening,
                                             std::string_view& text) {
    if (piece.empty())
        return false;
    if (afterClose && beforeOpening && piece.size() == 1 && piece[0] == ',')
        return false; // "},{": the separator of two groups
    if (afterClose && piece.front() == ',')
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
    if (TakePiece(state.Piece, state.PieceAfterClose, true, text)) {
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
    if (TakePiece(state.Piece, state.PieceAfterClose, false, text)) {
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
// straight into the output's buffer, laid out as the writer lays them out; none is made a node.
// `Base` is the level of the list whose rest is written; `Members` counts what that list was given.
// With a judge, every group of that list is an object, held back until the piece in front of the
// first brace inside it (its first member, when that is a line) has been judged; an object that goes
// is read on with nothing written.
//
// The line end of a text, or of a line that a "}" closed, is put only once the next brace shows that
// another line follows (LineOpen), so a "}" is simply put behind what stands there. The "{" of groups
// opened wait in the output's PendingBraces, as the writer keeps them. Whenever the writer takes over
// (the judge's Opening, the end of the pass) the open line is ended first, so the writer finds every
// line ended as its own are.
struct PassState {
    DataFileOutput* Output = nullptr;
    int Base = 0;
    std::size_t Members = 0;
    const PassJudge* Judge = nullptr;
    bool ObjectPending = false; // an object has opened, its first brace inside is still to come
    bool Dropping = false;      // the object being read goes
    bool OwnerOpened = false;   // the judge's Opening has been called
    bool LineOpen = false;      // the last line written has no line end yet
    std::size_t Kept = 0;       // with a judge: the objects and texts of the list that stay
    // The pass of the Documents group's list (see DocumentBrace); levels on the way to the rows are
    // counted from the document's own list (0).
    const DocumentJudge* Document = nullptr;
    bool Waiting = false;         // DocumentPending, HeadPending, RowGroupPending or ObjectPending
    bool Silent = false;          // DocumentGoes or Dropping: nothing is written
    bool DocumentPending = false; // a document has opened, its first brace inside is still to come
    bool HeadPending = false;     // the attribute group has opened, its first member is still to come
    bool DocumentGoes = false;    // nothing more of the document is written
    bool RowsTracked = false;     // the document's row groups are looked for
    int RowPath = 0;              // the deepest level open on the way to the rows: 3 in a row group
    std::uint32_t Index[3] = {};  // the index of the next member of the lists open at levels 0 to 2
    bool RowGroupPending = false; // a row group has opened, its first brace inside is still to come
    bool RowsJudged = false;      // the rows of the row group being read are judged
    bool RowGroupOpened = false;  // its "{" and kind line are written
    std::size_t RowsRemoved = 0;  // of the document being read
    bool StopAtMemberEnd = false; // the pass stops behind the "}" of the member group it begins in
};

// The kind lines a pass of the Documents group's list keeps aside while a judgement waits.
struct PassTexts {
    std::string DocumentKind;
    std::string RowKind;
};

// A text of the buffer is copied 64 bytes at a time (most texts of a dense file in one copy), up to 63
// bytes past its end: the buffer has so many bytes behind its data, and the output's room is asked
// for with them.
constexpr std::size_t CopySlack = 64;

[[gnu::always_inline]] inline void CopyText(char* to, const char* from, std::size_t size) {
    if (size > 8 * CopySlack) {
        std::memcpy(to, from, size);
        return;
    }
    for (std::size_t i = 0; i < size; i += CopySlack)
        std::memcpy(to + i, from + i, CopySlack);
}

[[gnu::always_inline]] inline char* PutLineEnd(char* at) {
    at[0] = ',';
    at[1] = '\r';
    at[2] = '\n';
    return at + 3;
}

// Where a pass writes: the output's end and the end of its room, the "{" waiting and whether the last
// line is open. The scan keeps it in locals while it writes braces through, since every byte stored
// into the buffer would otherwise have these read anew from the output; it goes back into the output
// (and the pass) whenever the writer takes over, a judge's Opening is called or the scan stops.
struct PassPlace {
    DataFileOutput* Output = nullptr;
    char* At = nullptr;
    char* Limit = nullptr;
    std::size_t PendingBraces = 0;
    bool LineOpen = false;
};

[[gnu::always_inline]] inline void LoadPlace(PassPlace& place, const PassState& pass) {
    DataFileOutput& output = *pass.Output;
    place.Output = &output;
    place.At = output.Buffer.data() + output.Used;
    place.Limit = output.Buffer.data() + output.Buffer.size();
    place.PendingBraces = output.PendingBraces;
    place.LineOpen = pass.LineOpen;
}

[[gnu::always_inline]] inline void StorePlace(const PassPlace& place, PassState& pass) {
    DataFileOutput& output = *place.Output;
    output.Used = static_cast<std::size_t>(place.At - output.Buffer.data());
    output.PendingBraces = place.PendingBraces;
    pass.LineOpen = place.LineOpen;
}

// Room for `size` more bytes at the place (see OutputRoom).
[[gnu::always_inline]] inline char* Room(PassPlace& place, PassState& pass, std::size_t size) {
    if (static_cast<std::size_t>(place.Limit - place.At) >= size)
        return place.At;
    StorePlace(place, pass);
    OutputRoomSlow(*place.Output, size);
    LoadPlace(place, pass);
    return place.At;
}

// Puts the "{" of the groups opened at `at`, in room made for them.
[[gnu::always_inline]] inline char* PutPendingBraces(PassPlace& place, char* at) {
    const std::size_t braces = place.PendingBraces;
    if (braces != 0) {
        if (braces == 1)
            *at = '{';
        else
            std::memset(at, '{', braces);
        at += braces;
        place.PendingBraces = 0;
    }
    return at;
}

[[gnu::always_inline]] inline void EndOpenLine(PassPlace& place, PassState& pass) {
    if (!place.LineOpen)
        return;
    place.At = PutLineEnd(Room(place, pass, 3));
    place.LineOpen = false;
}

// A text as a line of its own; `inBuffer` when it stands in the reader's buffer (see CopySlack).
// While "{" wait, no line is open: PassOpen ended it.
[[gnu::always_inline]] inline void PassLine(PassPlace& place, PassState& pass, const char* text,
                                            std::size_t size, bool inBuffer) {
    char* at = Room(place, pass, 3 + place.PendingBraces + size + CopySlack);
    if (place.LineOpen)
        at = PutLineEnd(at);
    at = PutPendingBraces(place, at);
    if (inBuffer)
        CopyText(at, text, size);
    else
        std::memcpy(at, text, size);
    place.At = at + size;
    place.LineOpen = true;
}

// A group opens: its "{" waits for the group's first line.
[[gnu::always_inline]] inline void PassOpen(PassPlace& place, PassState& pass) {
    EndOpenLine(place, pass);
    ++place.PendingBraces;
}

// The group open last closes: its "}" behind the last line written.
[[gnu::always_inline]] inline void PassClose(PassPlace& place, PassState& pass) {
    if (place.PendingBraces == 0 && !place.LineOpen) {
        // The line in front is ended: the "}" goes in front of its comma.
        StorePlace(place, pass);
        OutputClosing(*place.Output);
        LoadPlace(place, pass);
        return;
    }
    // Behind the open line, or on a line of its own after the braces of groups that wrote none.
    char* at = Room(place, pass, place.PendingBraces + 1);
    at = PutPendingBraces(place, at);
    *at++ = '}';
    place.At = at;
    place.LineOpen = true;
}

// A judge's Opening, which writes through the writer: the open line is ended first, so the writer
// finds every line ended as its own are.
[[gnu::always_inline]] inline void CallOpening(PassPlace& place, PassState& pass, void (*opening)(void*),
                                               void* context) {
    EndOpenLine(place, pass);
    StorePlace(place, pass);
    opening(context);
    LoadPlace(place, pass);
}

// Before anything of the list stays, in a pass with a judge: the judge's owner is written first.
[[gnu::always_inline]] inline void OpenOwner(PassPlace& place, PassState& pass) {
    if (!pass.OwnerOpened) {
        pass.OwnerOpened = true;
        CallOpening(place, pass, pass.Judge->Opening, pass.Judge->Context);
    }
}

// The object held back meets its first brace inside: its first member, if it is a line, is the piece
// in front of it, taken here (the brace then finds no piece). The judge's Keep writes nothing.
[[gnu::always_inline]] inline void JudgeObject(PassPlace& place, PassState& pass, bool hasLine,
                                               std::string_view line) {
    pass.ObjectPending = false;
    if (!pass.Judge->Keep(pass.Judge->Context, hasLine, line)) {
        pass.Dropping = true;
        return;
    }
    ++pass.Kept;
    OpenOwner(place, pass);
    PassOpen(place, pass);
    if (hasLine)
        PassLine(place, pass, line.data(), line.size(), false);
}

enum class PassMove { On, Ended, Refused, Stopped };

// A brace of the rest, with the piece in front of it, joined. Ended on the "}" that closes the list's
// owner, which is left to CloseGroup with the piece in front of it written and the last line ended.
template <bool Judged>
[[gnu::always_inline]] inline PassMove PassBrace(ReaderState& state, PassState& pass, PassPlace& place,
                                                 char brace, std::string_view piece) {
    const bool opening = brace == '{';
    const bool atBase = state.Depth == pass.Base;
    std::string_view text;
    const bool hasText = TakePiece(piece, state.PieceAfterClose, opening, text);
    if (Judged && pass.ObjectPending) {
        JudgeObject(place, pass, hasText, text);
    } else if (hasText && !(Judged && pass.Dropping)) {
        if (atBase) {
            ++pass.Members;
            ++pass.Kept;
            if constexpr (Judged)
                OpenOwner(place, pass);
        }
        PassLine(place, pass, text.data(), text.size(), true);
    }
    if (opening) {
        if (state.Depth == MaxNestingDepth)
            return PassMove::Refused;
        if (atBase) {
            ++pass.Members;
            pass.ObjectPending = Judged;
        }
        if (!Judged || (!pass.Dropping && !pass.ObjectPending))
            PassOpen(place, pass);
        ++state.Depth;
        state.PieceAfterClose = false;
        return PassMove::On;
    }
    if (atBase) {
        EndOpenLine(place, pass);
        return PassMove::Ended;
    }
    if (!(Judged && pass.Dropping))
        PassClose(place, pass);
    if (state.Depth == pass.Base + 1) {
        if constexpr (Judged)
            pass.Dropping = false; // an object's end
        if (state.Levels.size() == static_cast<std::size_t>(pass.Base) + 2)
            state.Levels.pop_back(); // the group the pass began in: made a node when it opened
    }
    --state.Depth;
    state.PieceAfterClose = true;
    if (Judged && pass.StopAtMemberEnd && state.Depth == pass.Base)
        return PassMove::Stopped;
    return PassMove::On;
}

// ---- The pass of the Documents group's list ---------------------------------------------------------
// Levels are counted from the list (0): a document's members stand at 1. A document's "{" waits for its
// first brace inside, whose piece is its kind line; when conditions name its kind, the kind line is
// kept aside and the document waits further, for the first brace inside its attribute group, whose
// piece is the attribute line; a document that goes is read on with nothing written. Members are
// counted in the document's list, the row part's and the row list's, to find the way to the row groups
// (RowPath, from the document's list on). A row group's "{" waits for its first brace inside, whose
// piece is its kind line: when its rows are judged the kind line is kept aside and written in front of
// the first member that stays; each row then waits for its first brace inside as the objects of a
// judged pass do.

// Before anything of the list stays: the judge's Opening writes the group's line first.
[[gnu::always_inline]] inline void OpenDocumentList(PassPlace& place, PassState& pass) {
    if (!pass.OwnerOpened) {
        pass.OwnerOpened = true;
        CallOpening(place, pass, pass.Document->Opening, pass.Document->Context);
    }
}

// Writes the "{" and kind line of the row group being read, before its first member that stays.
[[gnu::always_inline]] inline void OpenRowGroup(PassPlace& place, PassState& pass,
                                                const std::string& kindLine) {
    if (pass.RowGroupOpened)
        return;
    pass.RowGroupOpened = true;
    PassOpen(place, pass);
    PassLine(place, pass, kindLine.data(), kindLine.size(), false);
}

// The first brace inside a document: the piece is its kind line, when a line. The document is written
// from here on, unless its attribute line decides (then G's "{" waits too) or its end comes first and
// it goes without one.
[[gnu::always_inline]] inline void TakeDocumentStart(PassPlace& place, PassState& pass, PassTexts& texts,
                                                     bool opening, bool hasText, std::string_view text) {
    const DocumentJudge& judge = *pass.Document;
    pass.DocumentPending = false;
    pass.Index[0] = hasText ? 1 : 0;
    const DocumentHeadMode mode = judge.Head(judge.Context, hasText, text);
    pass.RowsTracked = mode.Rows;
    if (mode.JudgeHead) {
        if (opening) {
            texts.DocumentKind.assign(text);
            pass.HeadPending = true; // the attribute group's "{" waits too (see DocumentBrace)
            return;
        }
        if (!judge.KeepHead(judge.Context, false, std::string_view())) {
            pass.DocumentGoes = true;
            return;
        }
    }
    OpenDocumentList(place, pass);
    PassOpen(place, pass);
    if (hasText)
        PassLine(place, pass, text.data(), text.size(), true);
}

// The piece of the first brace inside a group the pass held back: a document's kind line, the
// attribute group's first member, a row group's kind line or a row's line. Written here when it stays
// (the brace then finds no piece).
[[gnu::noinline]] void TakeHeldPiece(PassPlace& place, PassState& pass, PassTexts& texts, bool opening,
                                     bool hasText, std::string_view text) {
    const DocumentJudge& judge = *pass.Document;
    if (pass.DocumentPending) {
        TakeDocumentStart(place, pass, texts, opening, hasText, text);
    } else if (pass.HeadPending) {
        pass.HeadPending = false;
        if (!judge.KeepHead(judge.Context, hasText, text)) {
            pass.DocumentGoes = true;
        } else {
            // The document's "{" and kind line, then the attribute group's "{" and line.
            OpenDocumentList(place, pass);
            PassOpen(place, pass);
            PassLine(place, pass, texts.DocumentKind.data(), texts.DocumentKind.size(), false);
            PassOpen(place, pass);
            if (hasText)
                PassLine(place, pass, text.data(), text.size(), true);
        }
    } else if (pass.RowGroupPending) {
        pass.RowGroupPending = false;
        // Only a row group with a member behind its kind line has its rows judged.
        const bool judged = hasText && judge.RowKind(judge.Context, text) && opening;
        if (judged && !pass.DocumentGoes) {
            pass.RowsJudged = true;
            pass.RowGroupOpened = false;
            texts.RowKind.assign(text);
        } else if (!pass.DocumentGoes) {
            PassOpen(place, pass);
            if (hasText)
                PassLine(place, pass, text.data(), text.size(), true);
        }
    } else {
        pass.ObjectPending = false; // a row
        if (!judge.KeepRow(judge.Context, hasText, text)) {
            pass.Dropping = true;
            ++pass.RowsRemoved;
        } else {
            OpenRowGroup(place, pass, texts.RowKind);
            PassOpen(place, pass);
            if (hasText)
                PassLine(place, pass, text.data(), text.size(), true);
        }
    }
    pass.Waiting = pass.DocumentPending || pass.HeadPending || pass.RowGroupPending || pass.ObjectPending;
    pass.Silent = pass.DocumentGoes || pass.Dropping;
}

// A text of the list itself. In front of a document it names the group anew, as the tree takes it;
// in front of the list's end it is a member, which stays.
[[gnu::noinline]] void TakeListText(ReaderState& state, PassPlace& place, PassState& pass, bool opening,
                                    std::string_view text) {
    if (opening) {
        state.TagText = text;
        return;
    }
    pass.Document->Line(pass.Document->Context);
    OpenDocumentList(place, pass);
    PassLine(place, pass, text.data(), text.size(), true);
}

// An opening on the way to the rows, in a document whose row groups are looked for (`rowLevel` is the
// level of the list it stands in, counted from the document's own). False when its "{" waits.
[[gnu::always_inline]] inline bool TakeRowPathOpening(PassState& pass, int rowLevel) {
    if (rowLevel <= 2) {
        const std::uint32_t index = pass.Index[rowLevel]++;
        if (rowLevel < 2)
            pass.Index[rowLevel + 1] = 0;
        if (pass.RowPath == rowLevel && (rowLevel == 0   ? index == 2
                                         : rowLevel == 1 ? index == 1
                                                         : index >= 1)) {
            ++pass.RowPath;
            if (pass.RowPath == 3) {
                pass.RowGroupPending = true; // its "{" waits for its kind line
                pass.Waiting = true;
                return false;
            }
        }
    } else if (rowLevel == 3 && pass.RowsJudged) {
        pass.ObjectPending = true; // a row: its "{" waits for its line
        pass.Waiting = true;
        return false;
    }
    return true;
}

// A brace of the Documents group's list, as PassBrace takes one, with the documents' heads and rows
// judged.
[[gnu::always_inline]] inline PassMove DocumentBrace(ReaderState& state, PassState& pass, PassPlace& place,
                                                     PassTexts& texts, char brace, std::string_view piece) {
    const bool opening = brace == '{';
    const int level = state.Depth - pass.Base;
    const int rowLevel = level - 1; // counted from the document's own list
    std::string_view text;
    const bool hasText = TakePiece(piece, state.PieceAfterClose, opening, text);
    if (pass.Waiting) {
        TakeHeldPiece(place, pass, texts, opening, hasText, text);
    } else if (hasText) {
        if (level == 0) {
            TakeListText(state, place, pass, opening, text);
        } else {
            if (pass.RowsTracked) {
                if (rowLevel <= 2)
                    ++pass.Index[rowLevel];
                else if (pass.RowsJudged && rowLevel == 3)
                    OpenRowGroup(place, pass,
                                 texts.RowKind); // a member of the row group that is a line stays
            }
            if (!pass.Silent)
                PassLine(place, pass, text.data(), text.size(), true);
        }
    }
    if (opening) {
        if (state.Depth == MaxNestingDepth)
            return PassMove::Refused;
        ++state.Depth;
        state.PieceAfterClose = false;
        if (level == 0) {
            // A document: its "{" waits for its first member.
            pass.DocumentPending = true;
            pass.Waiting = true;
            pass.DocumentGoes = false;
            pass.Silent = false;
            pass.RowPath = 0;
            pass.RowsRemoved = 0;
            return PassMove::On;
        }
        if (pass.RowsTracked && !TakeRowPathOpening(pass, rowLevel))
            return PassMove::On;
        // The head waits only from the attribute group's "{" on, which is this brace: its line decides.
        if (pass.HeadPending)
            return PassMove::On;
        if (!pass.Silent)
            PassOpen(place, pass);
        return PassMove::On;
    }
    if (level <= 1) {
        if (level == 0) {
            EndOpenLine(place, pass);
            return PassMove::Ended;
        }
        // A document's end.
        if (!pass.DocumentGoes) {
            PassClose(place, pass);
            if (pass.RowsRemoved != 0)
                pass.Document->RowsRemoved(pass.Document->Context, pass.RowsRemoved);
        }
        if (state.Levels.size() == static_cast<std::size_t>(pass.Base) + 2)
            state.Levels.pop_back(); // the document the pass began in: made a node when it opened
    } else if (!pass.RowsTracked) {
        if (!pass.Silent)
            PassClose(place, pass);
    } else if (rowLevel == 3 && pass.RowPath == 3) {
        // A row group's end; one whose rows were judged and none stayed is not written.
        pass.RowPath = 2;
        if (pass.RowsJudged && !pass.RowGroupOpened)
            ++pass.RowsRemoved;
        else if (!pass.DocumentGoes)
            PassClose(place, pass);
        pass.RowsJudged = false;
    } else {
        if (!pass.Silent)
            PassClose(place, pass);
        if (rowLevel == 4 && pass.RowsJudged) {
            pass.Dropping = false; // a row's end
            pass.Silent = pass.DocumentGoes;
        }
        if (pass.RowPath == rowLevel)
            --pass.RowPath;
    }
    --state.Depth;
    state.PieceAfterClose = true;
    if (level == 1 && pass.StopAtMemberEnd)
        return PassMove::Stopped;
    return PassMove::On;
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

// ---- Reading ahead ------------------------------------------------------------------------------
// The chunks of a file are read on a thread of their own, one ahead of the scan: while one chunk is
// scanned, the next is read into a second buffer, behind room for the bytes a refill keeps (the piece
// in hand and what is not yet taken), which are copied there when the scan needs the chunk. The two
// buffers then change places. The reads are the same calls in the same order as without it; each is
// only made while the chunk in front of it is still scanned. Reading ahead begins once a read has
// filled a whole chunk, so a file shorter than a chunk is read as before; a read that fails is
// reported where the scan needs its chunk, as it would have been made there.

// The room in front of a chunk read ahead. Kept bytes that do not fit (a text longer than this, read
// across a refill) are moved to the front of the buffer in use, and the chunk copied in behind them.
constexpr std::size_t AheadRoom = std::size_t{64} << 10;

struct ChunkReadAhead {
    std::vector<char> Buffer; // the chunk read at AheadRoom
    FileHandle File = NoFile;
    std::size_t Want = 0;
    bool Pending = false;  // a read is handed over and its chunk not yet taken
    bool NoThread = false; // no thread could be started: the file is read where the scan needs it
    long long Got = 0;     // what the read gave: bytes, or -1 when it failed
    SystemError Error;
    ScanWidth Width = ScanWidth::Narrow;
    std::vector<BlockMasks> Masks; // of the chunk's whole blocks, made once it is read
    BackgroundWork Work;           // last: its thread ends before the rest goes
};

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
    PassState Pass;  // while Pass.Output is set, braces are written through
    PassTexts Texts; // the pass of the Documents group's list: kind lines kept aside
    std::size_t ErrorOffset = 0;
    std::string ErrorFound; // what stands in the file at ErrorOffset (see ErrorExcerptSize)
    SystemError Error;
    bool Active = false;
    ScanWidth Width = WidestScan();
    bool LineRuns = true; // lines in the writer's layout are copied a run at a time (CopyLineRun)
    bool Part = false;    // member groups of a list given apart from their file: the bytes end at the
                          // list's level (PassDocumentPart, PassObjectPart)
    std::vector<BlockMasks> InputMasks; // the masks made with the chunk in the buffer
    MadeMasks Made;                     // where they stand; none when the scan's blocks are not the chunk's
    ChunkReadAhead Ahead;               // last: its thread ends before the buffers go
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

// The work of the read-ahead thread: the next chunk, read behind the room in front of it.
void ReadChunkAhead(void* context) {
    ChunkReadAhead& ahead = *static_cast<ChunkReadAhead*>(context);
    ahead.Error = SystemError();
    ahead.Got = ReadFromFile(ahead.File, ahead.Buffer.data() + AheadRoom, ahead.Want, ahead.Error);
    if (ahead.Got > 0)
        MasksOfBlocks(ahead.Width, ahead.Buffer.data() + AheadRoom,
                      static_cast<std::size_t>(ahead.Got) / BlockSize, ahead.Masks.data());
}

// Hands the read of the next chunk to the read-ahead thread, started the first time; without a thread
// the next refill reads it itself.
void ReadAhead(StreamCells& cells) {
    ChunkReadAhead& ahead = cells.Ahead;
    if (ahead.NoThread)
        return;
    if (!StartBackgroundWork(ahead.Work)) {
        ahead.NoThread = true;
        return;
    }
    const std::size_t size = AheadRoom + cells.Chunk + CopySlack;
    if (ahead.Buffer.size() < size)
        ahead.Buffer.resize(size);
    if (ahead.Masks.size() < cells.Chunk / BlockSize)
        ahead.Masks.resize(cells.Chunk / BlockSize);
    ahead.File = cells.File;
    ahead.Want = cells.Chunk;
    ahead.Width = cells.Width;
    ahead.Pending = true;
    HandBackgroundWork(ahead.Work, ReadChunkAhead, &ahead);
}

// Waits for the read handed over; false when none is. Its chunk is then the caller's.
bool TakeReadAhead(StreamCells& cells) {
    ChunkReadAhead& ahead = cells.Ahead;
    if (!ahead.Pending)
        return false;
    AwaitBackgroundWork(ahead.Work);
    ahead.Pending = false;
    return true;
}

// Keeps the piece so far and the bytes not yet taken and puts the next chunk behind them: in front of
// the chunk read ahead, or moved to the front of the buffer with the chunk read or copied in behind.
// False when the file cannot be read.
bool Refill(StreamCells& cells) {
    Scanner& scan = cells.Scan;
    MoveTextsOut(cells);
    const std::size_t piece = static_cast<std::size_t>(scan.Out - scan.PieceStart);
    const std::size_t rest = static_cast<std::size_t>(scan.DataEnd - scan.In);
    const std::size_t scanned = static_cast<std::size_t>(scan.Block - scan.In);
    scan.BufferOffset += static_cast<std::size_t>(scan.In - scan.Buffer) - piece;
    const std::size_t kept = piece + rest;
    ChunkReadAhead& ahead = cells.Ahead;
    const bool readAhead = TakeReadAhead(cells);
    if (readAhead && ahead.Got < 0) {
        cells.Error = ahead.Error;
        return false;
    }
    char* buffer = nullptr;
    std::size_t got = 0;
    if (readAhead && kept <= AheadRoom) {
        got = static_cast<std::size_t>(ahead.Got);
        buffer = ahead.Buffer.data() + AheadRoom - kept;
        std::memcpy(buffer, scan.PieceStart, piece);
        std::memcpy(buffer + piece, scan.In, rest);
        std::swap(cells.Input, ahead.Buffer);
    } else {
        // The buffer's bytes may begin behind its front, where a chunk read ahead was put.
        std::memmove(cells.Input.data(), scan.PieceStart, piece);
        std::memmove(cells.Input.data() + piece, scan.In, rest);
        if (cells.Input.size() < kept + cells.Chunk + CopySlack)
            cells.Input.resize(kept + cells.Chunk + CopySlack);
        buffer = cells.Input.data();
        if (readAhead) {
            got = static_cast<std::size_t>(ahead.Got);
            std::memcpy(buffer + kept, ahead.Buffer.data() + AheadRoom, got);
        } else if (cells.File != NoFile) {
            long long n = ReadFromFile(cells.File, buffer + kept, cells.Chunk, cells.Error);
            if (n < 0)
                return false;
            got = static_cast<std::size_t>(n);
        } else {
            got = std::min(cells.Chunk, cells.Source.size());
            std::memcpy(buffer + kept, cells.Source.data(), got);
            cells.Source.remove_prefix(got);
        }
    }
    scan.Buffer = scan.PieceStart = buffer;
    scan.Out = scan.In = buffer + piece;
    scan.Block = scan.In + scanned;
    scan.DataEnd = buffer + kept + got;
    // The masks made with a chunk read ahead serve while the scan's blocks begin where the chunk does:
    // always, while every read so far has given whole blocks.
    cells.Made = MadeMasks();
    if (readAhead) {
        std::swap(cells.InputMasks, ahead.Masks);
        if (scan.Block == buffer + kept)
            cells.Made = MadeMasks{scan.Block, got / BlockSize, cells.InputMasks.data()};
    }
    if (got == 0)
        scan.Eof = true;
    else if (cells.File != NoFile && (readAhead || got == cells.Chunk))
        ReadAhead(cells);
    return true;
}

// Refill, where a read that fails frees the tree read so far: the read ends there (ReadFailed).
bool RefillOrDropTree(StreamCells& cells) {
    if (Refill(cells))
        return true;
    ReaderState& state = cells.State;
    FreeNodeList(*state.Pool, state.Top);
    state.Top = nullptr;
    state.Levels.clear();
    return false;
}

// What stands in the file from `at` (a byte of the buffer the scan has not moved) on, to the line end
// and at most ErrorExcerptSize bytes: the buffer's bytes, then as many more as the file gives (first
// those of a chunk read ahead; a read that failed or found the end gives none, and none is read after it).
std::string ExcerptAt(StreamCells& cells, const char* at) {
    const Scanner& scan = cells.Scan;
    std::string found(at, std::min(ErrorExcerptSize, static_cast<std::size_t>(scan.DataEnd - at)));
    bool readOn = !scan.Eof;
    if (found.size() < ErrorExcerptSize && TakeReadAhead(cells)) {
        const long long got = cells.Ahead.Got;
        if (got > 0)
            found.append(cells.Ahead.Buffer.data() + AheadRoom,
                         std::min(ErrorExcerptSize - found.size(), static_cast<std::size_t>(got)));
        else
            readOn = false;
    }
    while (readOn && found.size() < ErrorExcerptSize) {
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

// How a scan handles the braces it meets: taken into the tree, or written through by a pass, plain or
// with a judge. Each has its own copy of the scan, so that a brace costs no asking which.
enum class StepMode { Tree, Plain, Judged, Document };

// ---- Lines already in the writer's layout ----------------------------------------------------------
// Most lines of a data file stand as the writer lays them out: "{" at the line's start, one text, "}"
// in front of the line's ",\r\n". Behind a "}" that a pass has written, such lines are copied as they
// stand, a run of them at a time, with three small mends done on the way: a line end inside a text
// is dropped (as the reader drops it), and "},{" or "text,{" get the line end the writer puts there.
// Objects of one line that a pass judges (a judged pass's items, the rows of a row group whose rows
// are judged) are judged by the run as the pass judges them, and one that goes is taken back.
// Whatever else the run meets ends it at the last "}" it took, where the pass goes on brace by brace;
// so does the end of the bytes read, or a brace at which the pass has more to do than write (a
// document, the end of a row group or of the list). The output is written only up to that "}" for
// certain: what the run copied beyond it is taken back, which the room asked for at the start of each
// copy makes possible (the run ends rather than send the buffer on). A judge is never asked twice:
// each judgement is made at a "}", which the run takes at once.

// A run may start behind a "}" the pass has just written on an open line, where nothing of the pass
// waits or goes unwritten: in a judged pass once the list's owner is written, in the Documents group
// inside a document (the next brace at the list's own level is a document), or also between two when
// the documents are only counted (HeadsCounted).
template <StepMode Mode>
[[gnu::always_inline]] inline bool RunMayStart(const ReaderState& state, const PassState& pass,
                                               const PassPlace& place) {
    if (!place.LineOpen)
        return false;
    if constexpr (Mode == StepMode::Judged)
        return !pass.ObjectPending && !pass.Dropping && pass.OwnerOpened;
    if constexpr (Mode == StepMode::Document)
        // In a document whose row groups are looked for, only inside a row group (see CopyLineRun).
        return (state.Depth > pass.Base || (state.Depth == pass.Base && pass.Document->HeadsCounted)) &&
               !pass.Waiting && !pass.Silent &&
               (!pass.RowsTracked || (pass.RowPath == 3 && (!pass.RowsJudged || pass.RowGroupOpened)));
    return true;
}

// Where the pass's scan stood at the last "}" a run took.
struct RunMark {
    char* In = nullptr;
    char* Scanned = nullptr;
    char* Block = nullptr;
    std::uint64_t Hits = 0;
    std::uint64_t InRun = 0;
    int Depth = 0;
    std::size_t Members = 0;
    std::size_t RowsRemoved = 0;
    std::size_t Kept = 0;
    std::size_t Out = 0; // the output's size once everything up to In is written
};

// Copies the bytes of a run not yet in the output (from `from`) up to `to`, with `extra` more bytes of
// room behind them; false when the room is not there without sending the buffer on.
[[gnu::always_inline]] inline bool RunCopy(char*& at, const char* limit, const char* from, const char* to,
                                           std::size_t extra) {
    const auto size = static_cast<std::size_t>(to - from);
    if (static_cast<std::size_t>(limit - at) < size + extra + CopySlack)
        return false;
    CopyText(at, from, size);
    at += size;
    return true;
}

// The same where everything up to `to` is certain: the output's buffer may be sent on for room.
[[gnu::always_inline]] inline void RunWrite(DataFileOutput& output, char*& at, char*& limit, char*& from,
                                            char* to) {
    const auto size = static_cast<std::size_t>(to - from);
    output.Used = static_cast<std::size_t>(at - output.Buffer.data());
    char* room = OutputRoom(output, size + CopySlack);
    CopyText(room, from, size);
    at = room + size;
    limit = output.Buffer.data() + output.Buffer.size();
    from = to;
}

// A run copies at most this much before it writes out what it has taken.
constexpr std::size_t RunFlushSize = std::size_t{64} << 10;

template <StepMode Mode, bool Rows>
[[gnu::noinline]] void CopyLineRun(StreamCells& cells, BatchPlace& batch) {
    Scanner& scan = cells.Scan;
    ReaderState& state = cells.State;
    PassState& pass = cells.Pass;
    DataFileOutput& output = *pass.Output;
    const ScanWidth width = cells.Width;
    const int base = pass.Base;
    // A pass ends at the list's "}" and takes the group it began in from the levels when it closes; a
    // run leaves both to the pass. The Documents group's pass judges every document. In a document
    // whose row groups are looked for, a run stays inside the row group it began in (its list stands
    // at base + 4). Objects that are one line are judged here, as the pass judges them: the items of a
    // judged pass (at the base), and the rows of a row group whose rows are judged.
    // Where the documents are only counted, a run goes on across them: behind a document's "{" it takes
    // the kind line (the piece up to "text,\r\n{", as the pass takes it), and gives it to Head at the
    // next "}" it takes, so that a run that ends in front of that "}" leaves the document to the pass
    // as it found it. Inside a document the pass's state is then the same for every document, so that
    // a run may end in any of them.
    static_assert(!Rows || Mode == StepMode::Document);
    const bool acrossDocuments = Mode == StepMode::Document && !Rows && pass.Document->HeadsCounted;
    bool kindAwaited = false;     // a document has opened: its kind line is the piece up to the next brace
    bool kindTaken = false;       // its kind line is known, and not yet given to Head
    char* documentFrom = nullptr; // its "{"
    std::string_view kindLine;
    const int lowestClose =
        Mode != StepMode::Document
            ? (state.Levels.size() != static_cast<std::size_t>(base) + 2 ? base + 1 : base + 2)
            : (Rows              ? base + 5
               : acrossDocuments ? base + 1
                                 : base + 2);
    const int objectDepth = Mode == StepMode::Judged ? base : Rows && pass.RowsJudged ? base + 4 : -1;
    std::size_t rowsRemoved = pass.RowsRemoved;
    std::size_t objectsKept = pass.Kept;
    bool objectPending = false;    // an object judged has opened: the "}" of its line decides
    char* objectFrom = nullptr;    // its "{" in the bytes read
    std::size_t objectOpening = 0; // and in the output
    char* const dataEnd = scan.DataEnd;
    char* scanned = scan.Scanned;
    char* block = scan.Block;
    std::uint64_t hits = scan.Hits;
    std::uint64_t inRun = scan.InRun;
    int depth = state.Depth;
    std::size_t members = pass.Members;
    char* outAt = output.Buffer.data() + output.Used;
    char* outLimit = output.Buffer.data() + output.Buffer.size();
    char* copyFrom = scan.In; // the bytes from here on are not yet in the output
    RunMark mark{scan.In, scanned, block, hits, inRun, depth, members, rowsRemoved, objectsKept, output.Used};
    char* previous = scan.In - 1; // the last structure byte taken; after a "}", that "}"
    enum class Where { AfterClose, Inside, LineEnded } where = Where::AfterClose;
    std::size_t kept = 0; // Inside: the piece's bytes so far that stay, line ends dropped

    for (;;) {
        while (hits == 0) {
            // The blocks of a batch are whole: the bytes read are looked at only for a new one.
            if (batch.Taken == batch.Made && dataEnd - block < static_cast<std::ptrdiff_t>(BlockSize))
                goto done;
            TakeBlock(batch, width, block, dataEnd, hits, inRun);
            scanned = block;
            block += BlockSize;
        }
        char* at = scanned + std::countr_zero(hits);
        hits &= hits - 1;
        const char byte = *at;
        if (byte == '}') {
            if (where == Where::AfterClose ? at != previous + 1 : where != Where::Inside)
                goto done;
            if (depth < lowestClose || kindAwaited)
                goto done; // kindAwaited: a document that ends before its kind line's line end
            if ((Rows || Mode == StepMode::Judged) && objectPending) {
                // The object's line: as read, when nothing was mended since its "{" (which then is not
                // yet in the output either); else as joined in the output behind its "{".
                const bool asRead = copyFrom <= objectFrom;
                if (!asRead && !RunCopy(outAt, outLimit, copyFrom, at, 0))
                    goto done;
                objectPending = false;
                char* const bytes = output.Buffer.data();
                std::string_view line =
                    asRead ? std::string_view(objectFrom + 1, static_cast<std::size_t>(at - objectFrom - 1))
                           : std::string_view(bytes + objectOpening + 1,
                                              static_cast<std::size_t>(outAt - (bytes + objectOpening + 1)));
                if (!asRead)
                    copyFrom = at;
                // From the judgement on, everything in front of the object is certain: what is copied
                // now may send the buffer on (RunWrite).
                bool keep = false;
                if constexpr (Rows) {
                    const DocumentJudge& judge = *pass.Document;
                    keep = judge.KeepRow(judge.Context, !line.empty(), line);
                    if (!keep)
                        ++rowsRemoved;
                } else if constexpr (Mode == StepMode::Judged) {
                    const char* const taken = line.data();
                    keep = pass.Judge->Keep(pass.Judge->Context, !line.empty(), line);
                    if (keep) {
                        ++objectsKept;
                        if (line.data() != taken) {
                            // The judge changed the line: the line it gives is written in place of the
                            // one read, behind the object's "{".
                            if (asRead)
                                RunWrite(output, outAt, outLimit, copyFrom, objectFrom + 1);
                            else
                                outAt = output.Buffer.data() + objectOpening + 1;
                            output.Used = static_cast<std::size_t>(outAt - output.Buffer.data());
                            char* to = OutputRoom(output, line.size() + CopySlack);
                            std::memcpy(to, line.data(), line.size());
                            outAt = to + line.size();
                            outLimit = output.Buffer.data() + output.Buffer.size();
                            copyFrom = at;
                        }
                    }
                }
                if (!keep) {
                    // Taken back with the line end in front of it, behind the "}" of the one before.
                    if (asRead && copyFrom + 3 <= objectFrom)
                        RunWrite(output, outAt, outLimit, copyFrom, objectFrom - 3);
                    else
                        outAt = output.Buffer.data() + objectOpening - 3;
                    copyFrom = at + 1;
                }
            }
            if (acrossDocuments) {
                if (kindTaken) {
                    const DocumentJudge& judge = *pass.Document;
                    judge.Head(judge.Context, true, kindLine); // only counts the document
                    kindTaken = false;
                }
                if (depth == base + 1 && state.Levels.size() == static_cast<std::size_t>(base) + 2)
                    state.Levels.pop_back(); // the document the pass began in: made a node when it opened
            }
            --depth;
            previous = at;
            where = Where::AfterClose;
            mark = RunMark{at + 1, scanned, block, hits, inRun, depth, members, rowsRemoved, objectsKept, 0};
            if (static_cast<std::size_t>(at + 1 - copyFrom) >= RunFlushSize)
                RunWrite(output, outAt, outLimit, copyFrom, at + 1); // everything up to here is certain
            mark.Out = static_cast<std::size_t>(outAt - output.Buffer.data()) +
                       static_cast<std::size_t>(at + 1 - copyFrom);
            continue;
        }
        if (byte == '{') {
            if ((Rows || Mode == StepMode::Judged) && objectPending)
                goto done; // a group inside a row in front of the row's end: left to the pass
            if (kindAwaited)
                goto done; // a document whose first member is a group
            if (where == Where::AfterClose) {
                // "},{": the writer ends the line behind the comma.
                if (at != previous + 2 || previous[1] != ',' || !RunCopy(outAt, outLimit, copyFrom, at, 2))
                    goto done;
                outAt[0] = '\r';
                outAt[1] = '\n';
                outAt += 2;
                copyFrom = at;
            } else if (where == Where::Inside) {
                kept += static_cast<std::size_t>(at - previous - 1);
                if (kept != 0) {
                    // A text in front of the "{" on the same line: the writer ends its line behind it,
                    // the comma in front of a "{" being the one it puts there.
                    const bool comma = at[-1] == ',';
                    if (!RunCopy(outAt, outLimit, copyFrom, at, 3))
                        goto done;
                    if (!comma)
                        *outAt++ = ',';
                    outAt[0] = '\r';
                    outAt[1] = '\n';
                    outAt += 2;
                    copyFrom = at;
                }
            }
            if (depth == MaxNestingDepth)
                goto done;
            if (depth == base) {
                if constexpr (Mode == StepMode::Document) {
                    if (!acrossDocuments)
                        goto done; // a document, which the pass judges
                    kindAwaited = true;
                    documentFrom = at;
                } else {
                    ++members;
                }
            }
            if ((Rows || Mode == StepMode::Judged) && depth == objectDepth) {
                // An object judged, behind the "}" of the one before (and its line end): it waits for
                // its "}".
                objectPending = true;
                objectFrom = at;
                objectOpening = static_cast<std::size_t>(outAt - output.Buffer.data()) +
                                static_cast<std::size_t>(at - copyFrom);
            }
            ++depth;
            previous = at;
            where = Where::Inside;
            kept = 0;
            continue;
        }
        // A line end. The byte behind it is looked at: it must have been read.
        if (at + 1 >= dataEnd)
            goto done;
        if (where == Where::AfterClose) {
            // "},\r\n{": the writer's own line end.
            if (at != previous + 3 || previous[1] != ',' || previous[2] != '\r' || at[1] != '{')
                goto done;
            where = Where::LineEnded;
            previous = at;
            continue;
        }
        if (where != Where::Inside)
            goto done;
        if (at[1] == '{' && at[-1] == '\r' && at[-2] == ',') {
            if (kindAwaited) {
                // A document's kind line, the piece behind its "{" without the comma in front of the
                // line end.
                kindLine =
                    std::string_view(documentFrom + 1, static_cast<std::size_t>(at - 2 - documentFrom - 1));
                kindAwaited = false;
                kindTaken = true;
            }
            where = Where::LineEnded; // "text,\r\n{": the writer's own line end
            previous = at;
            continue;
        }
        if (kindAwaited)
            goto done; // a line end inside a document's kind line
        // A line end inside the piece is dropped, with a CR right in front of it.
        kept += static_cast<std::size_t>(at - previous - 1);
        const bool cr = at[-1] == '\r' && at - 1 > previous;
        if (cr)
            --kept;
        if (at[1] == '{' && kept != 0)
            goto done; // the writer's line end would need a comma or CR put in
        if (!RunCopy(outAt, outLimit, copyFrom, cr ? at - 1 : at, 0))
            goto done;
        copyFrom = at + 1;
        previous = at;
    }

done:
    // Back to the last "}" taken: what was copied beyond it is taken back, what was not yet copied up to
    // it is copied now.
    if (copyFrom <= mark.In) {
        if (copyFrom != mark.In)
            RunWrite(output, outAt, outLimit, copyFrom, mark.In);
        output.Used = static_cast<std::size_t>(outAt - output.Buffer.data());
    } else {
        output.Used = mark.Out;
    }
    scan.In = scan.Out = scan.PieceStart = mark.In;
    BatchBack(batch, block, mark.Block);
    scan.Scanned = mark.Scanned;
    scan.Block = mark.Block;
    scan.Hits = mark.Hits;
    scan.InRun = mark.InRun;
    state.Depth = mark.Depth;
    pass.Members = mark.Members;
    pass.RowsRemoved = mark.RowsRemoved;
    pass.Kept = mark.Kept;
}

// ---- Documents that go ------------------------------------------------------------------------------
// Nothing of a document that goes is written, and its rows are not judged: only its row groups' kind
// lines are noted. Inside it the scan needs only the depth, up to where the pass has more to do: the
// document's end, and in a document whose row groups are looked for, any brace of the lists on the way
// to the rows (an opening there, or a closing of a row group or above), where the pass counts members
// and notes kinds. Those braces, and a group at the nesting limit, are left to the pass from the last
// brace skipped on, as are the end of the bytes read.

// A skip may start behind any brace the pass has taken inside a document that goes and waits for
// nothing.
// The lowest level at which a skip takes an opening: a document's members, or in a document whose row
// groups are looked for, a row group's list (levels as the pass counts them, the documents' list at the
// base). A skip takes closings one level deeper.
[[gnu::always_inline]] inline int SkipLowestOpening(const PassState& pass) {
    return pass.Base + (pass.RowsTracked ? 4 : 1);
}

[[gnu::always_inline]] inline bool SkipMayStart(const ReaderState& state, const PassState& pass) {
    return pass.DocumentGoes && !pass.Waiting && state.Depth >= SkipLowestOpening(pass);
}

[[gnu::noinline]] void SkipDocumentThatGoes(StreamCells& cells, BatchPlace& batch) {
    Scanner& scan = cells.Scan;
    ReaderState& state = cells.State;
    const PassState& pass = cells.Pass;
    const ScanWidth width = cells.Width;
    // Openings go to the pass below `lowestOpening`, closings below `lowestClose` (levels counted as
    // the pass counts them: the list of documents at the base, a row group's list at base + 4).
    const int lowestOpening = SkipLowestOpening(pass);
    const int lowestClose = lowestOpening + 1;
    char* const dataEnd = scan.DataEnd;
    char* scanned = scan.Scanned;
    char* block = scan.Block;
    std::uint64_t hits = scan.Hits;
    std::uint64_t inRun = scan.InRun;
    int depth = state.Depth;
    // Where the scan stood behind the last brace skipped.
    char* markIn = scan.In;
    char* markScanned = scanned;
    char* markBlock = block;
    std::uint64_t markHits = hits;
    std::uint64_t markInRun = inRun;
    int markDepth = depth;
    bool markAfterClose = state.PieceAfterClose;
    for (;;) {
        while (hits == 0) {
            if (batch.Taken == batch.Made && dataEnd - block < static_cast<std::ptrdiff_t>(BlockSize))
                goto done;
            TakeBlock(batch, width, block, dataEnd, hits, inRun);
            scanned = block;
            block += BlockSize;
        }
        char* at = scanned + std::countr_zero(hits);
        hits &= hits - 1;
        if (*at == '\n')
            continue;
        if (*at == '{') {
            if (depth < lowestOpening || depth == MaxNestingDepth)
                goto done;
            ++depth;
        } else {
            if (depth < lowestClose)
                goto done;
            --depth;
        }
        markIn = at + 1;
        markScanned = scanned;
        markBlock = block;
        markHits = hits;
        markInRun = inRun;
        markDepth = depth;
        markAfterClose = *at == '}';
    }
done:
    scan.In = scan.Out = scan.PieceStart = markIn;
    BatchBack(batch, block, markBlock);
    scan.Scanned = markScanned;
    scan.Block = markBlock;
    scan.Hits = markHits;
    scan.InRun = markInRun;
    state.Depth = markDepth;
    state.PieceAfterClose = markAfterClose;
}

// Scans up to the next brace and takes it into the tree (or writes it through), refilling the buffer
// as it runs dry. While braces are handled the scanner's place is kept in locals, and it is put back
// whenever the scan stops or looks at the buffer anew.
template <StepMode Mode> ReadStep Step(StreamCells& cells, ReadBrace& brace) {
    Scanner& scan = cells.Scan;
    ReaderState& state = cells.State;
    const ScanWidth width = cells.Width;
    char* in = scan.In;
    char* out = scan.Out;
    char* pieceStart = scan.PieceStart;
    char* block = scan.Block;
    char* scanned = scan.Scanned;
    std::uint64_t hits = scan.Hits;
    std::uint64_t inRun = scan.InRun;
    PassPlace place;
    if constexpr (Mode != StepMode::Tree)
        LoadPlace(place, cells.Pass);
    BatchPlace batch;
    batch.Premade = &cells.Made;
    auto putBack = [&] {
        scan.In = in;
        scan.Out = out;
        scan.PieceStart = pieceStart;
        scan.Block = block;
        scan.Scanned = scanned;
        scan.Hits = hits;
        scan.InRun = inRun;
        if constexpr (Mode != StepMode::Tree)
            StorePlace(place, cells.Pass);
    };
    for (;;) {
        while (hits != 0) {
            char* at = scanned + std::countr_zero(hits);
            hits &= hits - 1;
            const bool moved = at != in;
            if (out != in && moved)
                std::memmove(out, in, static_cast<std::size_t>(at - in));
            out += at - in;
            in = at + 1;
            if (*at == '\n') {
                // A CR right before a dropped line end goes with it. The byte in front of `at` is still
                // the file's own when `at` lay behind `in` (at `in` stood the byte after the last
                // structure): the move above wrote only below it.
                if (moved && at[-1] == '\r')
                    --out;
                continue;
            }
            const std::string_view piece(pieceStart, static_cast<std::size_t>(out - pieceStart));
            if constexpr (Mode != StepMode::Tree) {
                PassMove move;
                if constexpr (Mode == StepMode::Document)
                    move = DocumentBrace(state, cells.Pass, place, cells.Texts, *at, piece);
                else
                    move = PassBrace<Mode == StepMode::Judged>(state, cells.Pass, place, *at, piece);
                if (move == PassMove::On) {
                    pieceStart = out = in;
                    // Inside a document that goes, a skip; behind a "}" written on an open line, a run.
                    const bool skip =
                        Mode == StepMode::Document && cells.LineRuns && SkipMayStart(state, cells.Pass);
                    if (skip ||
                        (*at == '}' && cells.LineRuns && RunMayStart<Mode>(state, cells.Pass, place))) {
                        putBack();
                        if (skip)
                            SkipDocumentThatGoes(cells, batch);
                        else if (Mode == StepMode::Document && cells.Pass.RowsTracked)
                            CopyLineRun<StepMode::Document, true>(cells, batch);
                        else
                            CopyLineRun<Mode, false>(cells, batch);
                        in = out = pieceStart = scan.In;
                        block = scan.Block;
                        scanned = scan.Scanned;
                        hits = scan.Hits;
                        inRun = scan.InRun;
                        LoadPlace(place, cells.Pass);
                    }
                    continue;
                }
                if (move == PassMove::Refused) {
                    putBack();
                    return Refuse(cells, OffsetOf(scan, at), at);
                }
                if (move == PassMove::Stopped) {
                    pieceStart = out = in;
                    putBack();
                    return ReadStep::MemberEnd;
                }
                if (cells.Part) {
                    putBack();
                    return ReadStep::ListEnded;
                }
                cells.Pass.Output = nullptr; // the owner's "}", its piece written: taken below
                state.Piece = std::string_view();
            } else {
                state.Piece = piece;
            }
            if (!(*at == '{' ? OpenGroup(state, brace) : CloseGroup(state, brace))) {
                putBack();
                return Refuse(cells, OffsetOf(scan, at), at);
            }
            pieceStart = out = in;
            putBack();
            return ReadStep::Brace;
        }

        // Whole blocks, up to the next one that holds structure. A pass, which scans on over many, looks
        // at them a batch at a time; the batch holds while the scan goes on from its last block taken.
        while (scan.DataEnd - block >= static_cast<std::ptrdiff_t>(BlockSize)) {
            if constexpr (Mode != StepMode::Tree) {
                TakeBlock(batch, width, block, scan.DataEnd, hits, inRun);
            } else {
                hits = HitsOf(MasksOf(width, block), inRun);
            }
            scanned = block;
            block += BlockSize;
            if (hits != 0)
                break;
        }
        if (hits != 0)
            continue;

        putBack();
        const std::size_t size = static_cast<std::size_t>(scan.DataEnd - block);
        if (!scan.Eof) {
            if (!RefillOrDropTree(cells))
                return ReadStep::ReadFailed;
            in = scan.In;
            out = scan.Out;
            pieceStart = scan.PieceStart;
            block = scan.Block;
            batch.Taken = batch.Made; // the bytes moved
            continue;
        }
        if (size == 0) {
            const std::size_t end = OffsetOf(scan, scan.DataEnd);
            if (inRun != 0 || state.Depth != (cells.Part ? cells.Pass.Base : 0) || !state.TopGroupSeen ||
                (cells.Part && scan.In != scan.DataEnd))
                // the file ends inside a quoted run or an open group, or holds no group (member groups
                // given apart: they end inside a member, or not right behind its "}")
                return Refuse(cells, end, scan.DataEnd);
            return ReadStep::Done;
        }
        // The last bytes of the file, short of a block.
        char last[BlockSize] = {};
        std::memcpy(last, block, size);
        hits = HitsOf(MasksOf(width, last), inRun) & ((std::uint64_t{1} << size) - 1);
        scanned = block;
        block += size;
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
    while ((step = Step<StepMode::Tree>(cells, brace)) == ReadStep::Brace) {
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
    TakeReadAhead(cells); // nothing of a file read before is still being read
    cells.Made = MadeMasks();
    cells.Chunk = std::max(chunk, BlockSize);
    if (cells.Input.size() < cells.Chunk + CopySlack)
        cells.Input.resize(cells.Chunk + CopySlack);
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

long long StreamedFileSize(StreamReader& reader) {
    const StreamCells& cells = *reader.Cells;
    if (cells.File == NoFile)
        return -1;
    SystemError ignored;
    return FileSizeOf(cells.File, ignored);
}

void BeginStreamReadOfBytes(StreamReader& reader, NodePool& pool, std::string_view bytes, std::size_t chunk) {
    StreamCells& cells = *reader.Cells;
    cells.File = NoFile;
    cells.Source = bytes;
    BeginRead(cells, pool, chunk);
}

ReadStep NextBrace(StreamReader& reader, ReadBrace& brace) {
    return Step<StepMode::Tree>(*reader.Cells, brace);
}

namespace {

// The pass of the rest of a group below level 1 from the member group that just opened on.
void BeginRestPass(StreamCells& cells, DataFileOutput& output, const PassJudge* judge) {
    cells.Pass = PassState();
    cells.Pass.Output = &output;
    cells.Pass.Base = cells.State.Depth - 1;
    cells.Pass.Members = 1;
    cells.Pass.Judge = judge;
    cells.Pass.ObjectPending = judge != nullptr;
}

} // namespace

[[gnu::noinline]] ReadStep PassThroughRest(StreamReader& reader, DataFileOutput& output, ReadBrace& brace,
                                           std::size_t& members, const PassJudge* judge, std::size_t* kept) {
    StreamCells& cells = *reader.Cells;
    BeginRestPass(cells, output, judge);
    if (judge == nullptr)
        OutputOpening(output);
    const ReadStep step =
        judge != nullptr ? Step<StepMode::Judged>(cells, brace) : Step<StepMode::Plain>(cells, brace);
    members = cells.Pass.Members;
    if (kept != nullptr)
        *kept = cells.Pass.Kept;
    cells.Pass = PassState();
    return step;
}

namespace {

// The pass of the Documents group's list from the document that just opened, its first member, on.
void BeginDocumentPass(StreamCells& cells, DataFileOutput& output, const DocumentJudge& judge) {
    cells.Pass = PassState();
    cells.Pass.Output = &output;
    cells.Pass.Base = cells.State.Depth - 1;
    cells.Pass.Document = &judge;
    cells.Pass.DocumentPending = true;
    cells.Pass.Waiting = true;
}

} // namespace

[[gnu::noinline]] ReadStep PassDocumentList(StreamReader& reader, DataFileOutput& output, ReadBrace& brace,
                                            const DocumentJudge& judge) {
    StreamCells& cells = *reader.Cells;
    BeginDocumentPass(cells, output, judge);
    const ReadStep step = Step<StepMode::Document>(cells, brace);
    cells.Pass = PassState();
    return step;
}

namespace {

// The pass of a list from between two of its member groups on, from `place`: the line behind the last
// "}" written is open once anything of the list is written, which the Opening comes before. The
// caller gives the pass its judge.
void PlaceListPass(StreamCells& cells, DataFileOutput& output, const ListPlace& place) {
    cells.Pass = PassState();
    cells.Pass.Output = &output;
    cells.Pass.Base = place.Base;
    cells.Pass.Members = place.Members;
    cells.Pass.Kept = place.Kept;
    cells.Pass.OwnerOpened = place.Opened;
    cells.Pass.LineOpen = place.Opened;
}

// The pass up to the "}" of the member group it begins in, brace by brace: a run would go on past it.
template <StepMode Mode> ReadStep StepToMemberEnd(StreamCells& cells, ReadBrace& brace) {
    struct RunsBack {
        StreamCells& Cells;
        bool Runs;
        ~RunsBack() { Cells.LineRuns = Runs; }
    } runsBack{cells, cells.LineRuns};
    cells.LineRuns = false;
    cells.Pass.StopAtMemberEnd = true;
    return Step<Mode>(cells, brace);
}

// Member groups of a list given apart: the reader stands behind a member's "}" at the list's level,
// and the bytes end behind another one.
void BeginPart(StreamCells& cells, int base) {
    ReaderState& state = cells.State;
    state.Depth = base;
    state.PieceAfterClose = true;
    state.TopGroupSeen = true;
    cells.Part = true;
}

void EndPart(StreamCells& cells) {
    cells.Pass = PassState();
    cells.Part = false;
}

} // namespace

ReadStep PassFirstDocument(StreamReader& reader, DataFileOutput& output, ReadBrace& brace,
                           const DocumentJudge& judge, ListPlace& place) {
    StreamCells& cells = *reader.Cells;
    BeginDocumentPass(cells, output, judge);
    const ReadStep step = StepToMemberEnd<StepMode::Document>(cells, brace);
    place.Base = cells.Pass.Base;
    place.Opened = cells.Pass.OwnerOpened;
    cells.Pass = PassState();
    return step;
}

ReadStep PassDocumentListOn(StreamReader& reader, DataFileOutput& output, ReadBrace& brace,
                            const DocumentJudge& judge, const ListPlace& place) {
    StreamCells& cells = *reader.Cells;
    PlaceListPass(cells, output, place);
    cells.Pass.Document = &judge;
    const ReadStep step = Step<StepMode::Document>(cells, brace);
    cells.Pass = PassState();
    return step;
}

ReadStep PassDocumentPart(StreamReader& reader, DataFileOutput& output, const DocumentJudge& judge,
                          const ListPlace& place) {
    StreamCells& cells = *reader.Cells;
    BeginPart(cells, place.Base);
    PlaceListPass(cells, output, ListPlace{place.Base, true, 0, 0});
    cells.Pass.Document = &judge;
    // A text of the list in front of a document names the group anew (TakeListText): it is found by
    // the view it leaves, which points into the bytes even when the text is empty.
    cells.State.TagText = std::string_view();
    ReadBrace brace;
    ReadStep step = Step<StepMode::Document>(cells, brace);
    if (step == ReadStep::Done && cells.State.TagText.data() != nullptr)
        step = ReadStep::ListEnded;
    EndPart(cells);
    return step;
}

PartTaken TakeListPart(StreamReader& reader, std::string& part, std::size_t want, const ListPlace& place) {
    StreamCells& cells = *reader.Cells;
    Scanner& scan = cells.Scan;
    ReaderState& state = cells.State;
    const ScanWidth width = cells.Width;
    const int base = place.Base;
    part.clear();
    BatchPlace batch;
    batch.Premade = &cells.Made;
    char* scanned = scan.Scanned;
    char* block = scan.Block;
    std::uint64_t hits = scan.Hits;
    std::uint64_t inRun = scan.InRun;
    int depth = base;
    // Where the scan stands behind the last member's "}" taken.
    struct Mark {
        char* In;
        char* Scanned;
        char* Block;
        std::uint64_t Hits;
        std::uint64_t InRun;
    } mark{scan.In, scanned, block, hits, inRun};
    char* copyFrom = mark.In;
    bool taken = false;
    for (;;) {
        if (hits == 0) {
            if (batch.Taken == batch.Made && scan.DataEnd - block < static_cast<std::ptrdiff_t>(BlockSize)) {
                if (scan.Eof)
                    break;
                // More bytes behind the mark: the refill keeps them from there on, and the scan goes on
                // from the block it is at.
                part.append(copyFrom, static_cast<std::size_t>(mark.In - copyFrom));
                scan.In = scan.Out = scan.PieceStart = mark.In;
                scan.Block = scan.Scanned = block;
                scan.Hits = 0;
                scan.InRun = inRun;
                if (!RefillOrDropTree(cells))
                    return PartTaken::ReadFailed;
                block = scan.Block;
                batch.Taken = batch.Made; // the bytes moved
                // Back to the mark, the scan would begin its blocks there.
                mark = Mark{scan.In, scan.In, scan.In, 0, 0};
                copyFrom = scan.In;
                continue;
            }
            TakeBlock(batch, width, block, scan.DataEnd, hits, inRun);
            scanned = block;
            block += BlockSize;
            if (hits == 0)
                continue;
            // A block whose closings cannot bring the level down to the list's, nor its openings up to
            // the deepest level, ends no member: its braces are counted at once.
            const LevelSteps steps = LevelStepsOf(width, scanned, hits);
            if (depth - steps.Down > base && depth + steps.Up < MaxNestingDepth) {
                depth += steps.Up - steps.Down;
                hits = 0;
                continue;
            }
        }
        char* at = scanned + std::countr_zero(hits);
        hits &= hits - 1;
        if (*at == '\n')
            continue;
        if (*at == '{') {
            if (depth == MaxNestingDepth)
                break;
            ++depth;
            continue;
        }
        if (depth == base)
            break; // the list's end
        if (--depth == base) {
            mark = Mark{at + 1, scanned, block, hits, inRun};
            taken = true;
            if (part.size() + static_cast<std::size_t>(mark.In - copyFrom) >= want)
                break;
        }
    }
    part.append(copyFrom, static_cast<std::size_t>(mark.In - copyFrom));
    scan.In = scan.Out = scan.PieceStart = mark.In;
    scan.Scanned = mark.Scanned;
    scan.Block = mark.Block;
    scan.Hits = mark.Hits;
    scan.InRun = mark.InRun;
    state.Depth = base;
    state.PieceAfterClose = true;
    return taken ? PartTaken::Groups : PartTaken::None;
}

namespace {

// The part began on a line open behind a "}": what it wrote begins by ending that line. Where nothing
// of the list was written before, the last line is ended already and the list's Opening comes first.
void Splice(DataFileOutput& output, std::string_view part, void (*opening)(void*), void* context,
            ListPlace& place) {
    if (part.empty())
        return;
    if (!place.Opened) {
        place.Opened = true;
        opening(context);
        part.remove_prefix(3); // ",\r\n"
    }
    char* at = OutputRoom(output, part.size());
    std::memcpy(at, part.data(), part.size());
    output.Used += part.size();
}

} // namespace

void SpliceDocuments(DataFileOutput& output, std::string_view part, const DocumentJudge& judge,
                     ListPlace& place) {
    Splice(output, part, judge.Opening, judge.Context, place);
}

void SpliceObjects(DataFileOutput& output, std::string_view part, const PassJudge& judge, ListPlace& place) {
    Splice(output, part, judge.Opening, judge.Context, place);
}

ReadStep PassFirstObject(StreamReader& reader, DataFileOutput& output, ReadBrace& brace,
                         const PassJudge& judge, ListPlace& place) {
    StreamCells& cells = *reader.Cells;
    BeginRestPass(cells, output, &judge);
    const ReadStep step = StepToMemberEnd<StepMode::Judged>(cells, brace);
    place = ListPlace{cells.Pass.Base, cells.Pass.OwnerOpened, cells.Pass.Members, cells.Pass.Kept};
    cells.Pass = PassState();
    return step;
}

ReadStep PassObjectsOn(StreamReader& reader, DataFileOutput& output, ReadBrace& brace, const PassJudge& judge,
                       const ListPlace& place, std::size_t& members, std::size_t& kept) {
    StreamCells& cells = *reader.Cells;
    PlaceListPass(cells, output, place);
    cells.Pass.Judge = &judge;
    const ReadStep step = Step<StepMode::Judged>(cells, brace);
    members = cells.Pass.Members;
    kept = cells.Pass.Kept;
    cells.Pass = PassState();
    return step;
}

ReadStep PassObjectPart(StreamReader& reader, DataFileOutput& output, const PassJudge& judge,
                        ListPlace& place) {
    StreamCells& cells = *reader.Cells;
    BeginPart(cells, place.Base);
    PlaceListPass(cells, output, ListPlace{place.Base, true, 0, 0});
    cells.Pass.Judge = &judge;
    ReadBrace brace;
    const ReadStep step = Step<StepMode::Judged>(cells, brace);
    place.Members = cells.Pass.Members;
    place.Kept = cells.Pass.Kept;
    EndPart(cells);
    return step;
}

void LimitScanWidth(StreamReader& reader, int width) {
    reader.Cells->Width = static_cast<ScanWidth>(std::clamp(width, 0, static_cast<int>(WidestScan())));
}

void UseLineRuns(StreamReader& reader, bool on) {
    reader.Cells->LineRuns = on;
}

void TakeScanSettings(StreamReader& reader, const StreamReader& from) {
    reader.Cells->Width = from.Cells->Width;
    reader.Cells->LineRuns = from.Cells->LineRuns;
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
    TakeReadAhead(cells); // the chunk read ahead is dropped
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
