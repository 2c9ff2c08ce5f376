// The streaming data stage. The reader builds the tree brace by brace; after each brace the stage
// decides what it can, writes it, and frees it, so that the tree never holds more than the open groups
// and the object in hand. From a group's first member group on, the reader writes the rest through
// without nodes, handing the stage the lines that decide: an item's line, a document's attribute
// line, a row group's kind line and a row's line. Every decision is the whole-tree filters' own, made
// on the same lines: the document filter's judging of a head, the catalog filter's judging of one
// item or row with the group's kind and latch. What the whole-tree stage decides by looking at a group
// as a whole is decided here at the group's end from counts: a catalog group or row group that had
// members to judge and kept none goes, a level-1 group left without content is written on one line.

#include "filters/StreamFilter.h"

#include "filters/CatalogFilter.h"
#include "filters/ConditionEvaluation.h"
#include "filters/DocumentFilter.h"
#include "filters/ObjectGroupFilter.h"
#include "settings/FieldSplitter.h"

#include "datafile/BackgroundWork.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view DocumentsTag = "\"Documents\"";
constexpr std::string_view ReferencesTag = "\"References\"";

enum class Role { Other, Documents, References };

// The level-1 group being read.
struct Level1Group {
    bool Nested = false; // its first member has begun; its name was then the one in Tag
    bool Opened = false; // its line of "{" and name is written
    Role Kind = Role::Other;
};

// The catalog group being read, in the References group.
struct CatalogGroup {
    std::size_t Members = 0; // appended so far, the kind line included
    bool HasKind = false;    // its first member is a line
    std::string_view Kind;
    SelectedConditions Conditions;
    bool Field8Rule = false; // the item lines get the field-8 rule before they are judged
    bool MatchLatch = false;
    std::size_t Kept = 0; // members after the kind line that stay
    bool Opened = false;  // its "{" (and kind line) are handed to the output
};

// The row group being read in a document whose rows are judged: the base's conditions for its kind,
// and the latch its rows share.
struct RowGroupJudging {
    SelectedConditions Conditions;
    bool MatchLatch = false;
};

// The document being read in the Documents group (see PassDocuments).
struct DocumentHead {
    SelectedConditions Conditions; // the base's conditions for its kind
    KindCounts* Counts = nullptr;  // its kind's counts in the result
};

// What the stage found for one kind of documents or of rows: the base's conditions of that class for
// it and, for documents, its counts. Documents and row groups name a few kinds again and again, so each
// kind is looked up once per file and then found here: by the kind line it was last found for, which
// the next object of the kind mostly has too (its kind is then not taken from the line again), else by
// its text.
struct KindMemo {
    bool Filled = false;
    std::int32_t ObjectClass = 0;
    std::string KindLine;
    std::string Kind;
    SelectedConditions Conditions;
    KindCounts* Counts = nullptr; // documents: the kind's counts in the result
};

constexpr std::size_t KindMemoCount = 16;

struct Stage {
    StreamScratch& Scratch;
    std::string_view BaseName;
    const UnloadConditionList& Conditions;
    ObjectLineChange Change = nullptr;
    StreamFilterResult Result;
    bool RowConditions = false;   // the base has conditions on document rows
    bool Decided = false;         // the group below level 1 being read has had its first member group
    bool DocumentsTaken = false;  // a level-1 group named Documents has been met
    bool ReferencesTaken = false; // likewise References
    std::size_t CatalogListMembers = 0;
    Level1Group Group;
    CatalogGroup Catalog;
    DocumentHead Head;
    RowGroupJudging Rows;
    KindMemo Memos[KindMemoCount] = {};
    std::size_t NextMemo = 0;  // the entry the next kind not remembered takes
    bool WithoutParts = false; // the lists are read without parts
    bool PartsFailed = false;  // a list could not be read in parts
    // Where the stage judges a part on a thread of its own, beside other parts: the conditions list
    // keeps what it was last asked in place, so it is asked under this lock.
    std::mutex* QueryLock = nullptr;
    std::string ItemLine = std::string(); // the item line the field-8 rule changed last
};

// The memo of the kind of a kind line (its field 1) of documents (ClassDocuments: the kind's
// conditions, its counts made when new) or of rows (ClassDocumentRows: the kind's conditions, the kind
// noted as FilterDocument notes it). A document without a kind line has the empty kind, as has the
// empty line.
const KindMemo& MemoOf(Stage& stage, std::int32_t objectClass, std::string_view kindLine) {
    // The memos are looked through from the place the line's size and middle byte give, where a line
    // found once is put while that place is free, so that a few kinds are mostly found at once.
    const std::size_t start =
        (kindLine.size() + static_cast<unsigned char>(kindLine.empty() ? 0 : kindLine[kindLine.size() / 2])) %
        KindMemoCount;
    std::size_t free = KindMemoCount;
    for (std::size_t i = 0; i < KindMemoCount; ++i) {
        const std::size_t at = (start + i) % KindMemoCount;
        const KindMemo& memo = stage.Memos[at];
        if (!memo.Filled) {
            free = at;
            break;
        }
        if (memo.ObjectClass == objectClass && SameText(memo.KindLine, kindLine))
            return memo;
    }
    const std::string_view kind = GetField(kindLine, 1);
    for (KindMemo& memo : stage.Memos) {
        if (memo.Filled && memo.ObjectClass == objectClass && SameText(memo.Kind, kind)) {
            memo.KindLine.assign(kindLine);
            return memo;
        }
    }
    if (free == KindMemoCount) {
        free = stage.NextMemo;
        stage.NextMemo = (stage.NextMemo + 1) % KindMemoCount;
    }
    KindMemo& memo = stage.Memos[free];
    memo.Filled = false;
    memo.ObjectClass = objectClass;
    memo.KindLine.assign(kindLine);
    memo.Kind.assign(kind);
    FilterCounts& counts = stage.Result.Counts;
    std::unique_lock<std::mutex> asking;
    if (stage.QueryLock != nullptr)
        asking = std::unique_lock<std::mutex>(*stage.QueryLock);
    if (objectClass == ClassDocumentRows) {
        memo.Conditions = NoteRowKind(kind, stage.BaseName, stage.Conditions, counts);
        memo.Counts = nullptr;
    } else {
        memo.Conditions = SelectConditions(stage.Conditions, objectClass, stage.BaseName, kind);
        memo.Counts = &CountsOfKind(counts.DocumentKinds, kind);
    }
    memo.Filled = true;
    return memo;
}

// Frees `node`, one of the last two nodes of `list` (the reader has just appended it).
void FreeNode(NodePool& pool, NodeList& list, const DataNode* node) {
    NodeLink* link = list.Last;
    while (link->Node != node)
        link = link->Prev;
    list.Current = link;
    RemoveCurrent(pool, list);
    list.Current = list.Last;
}

void OpenLevel1(Stage& stage) {
    if (stage.Group.Opened)
        return;
    OutputLevel1Opening(stage.Scratch.Output, stage.Scratch.Tag);
    stage.Group.Opened = true;
}

void OpenCatalog(Stage& stage) {
    OpenLevel1(stage);
    if (stage.Catalog.Opened)
        return;
    OutputOpening(stage.Scratch.Output);
    if (stage.Catalog.HasKind)
        OutputLine(stage.Scratch.Output, stage.Scratch.KindLine);
    stage.Catalog.Opened = true;
}

// A text the reader appended at `depth` to `list`.
void TakeText(Stage& stage, int depth, NodeList& list, DataNode* text) {
    NodePool& pool = stage.Scratch.Pool;
    DataFileOutput& output = stage.Scratch.Output;
    if (depth == 0) {
        FreeNode(pool, list, text); // in front of the outermost group: not written
    } else if (depth == 1) {
        OutputLine(output, text->Text);
        FreeNode(pool, list, text);
    } else if (depth == 2) {
        // The last member of a level-1 group, behind its groups.
        if (stage.Group.Kind == Role::References)
            ++stage.CatalogListMembers;
        OpenLevel1(stage);
        OutputLine(output, text->Text);
        FreeNode(pool, list, text);
    } else if (depth == 3 && stage.Group.Kind == Role::References) {
        CatalogGroup& catalog = stage.Catalog;
        // The kind line: in front of the first item, or alone. Whatever follows the first item is
        // read by a pass (see PassOf).
        ++catalog.Members;
        catalog.HasKind = true;
        stage.Scratch.KindLine.assign(text->Text);
        catalog.Kind = GetField(stage.Scratch.KindLine, 1);
        catalog.Conditions =
            SelectConditions(stage.Conditions, ClassCatalogItems, stage.BaseName, catalog.Kind);
        catalog.Field8Rule = ChangesItemsOfKind(stage.Change, catalog.Kind);
        FreeNode(pool, list, text);
    }
}

void TakeOpening(Stage& stage, const ReadBrace& brace) {
    if (brace.Depth == 2)
        stage.Decided = false;
    if (brace.Depth == 1) {
        stage.Group = Level1Group();
    } else if (brace.Depth == 2 && !stage.Group.Nested) {
        stage.Group.Nested = true;
        stage.Scratch.Tag.assign(StreamTagText(stage.Scratch.Reader));
        if (stage.Scratch.Tag == DocumentsTag && !stage.DocumentsTaken) {
            stage.DocumentsTaken = true;
            stage.Group.Kind = Role::Documents;
            stage.Result.Counts.DocumentsCounted = true;
        } else if (stage.Scratch.Tag == ReferencesTag && !stage.ReferencesTaken) {
            stage.ReferencesTaken = true;
            stage.Group.Kind = Role::References;
            stage.Result.Counts.CatalogsCounted = true;
        }
    }
    if (stage.Group.Kind != Role::References)
        return;
    if (brace.Depth == 2) {
        stage.Catalog = CatalogGroup();
        ++stage.CatalogListMembers;
    } else if (brace.Depth == 3) {
        ++stage.Catalog.Members; // an item, or a first member that is not a kind line
    }
}

// A catalog group's end: kept as it is when it had no items to judge, gone when it kept none.
void CloseCatalog(Stage& stage) {
    CatalogGroup& catalog = stage.Catalog;
    FilterCounts& counts = stage.Result.Counts;
    counts.CatalogMembersBefore += catalog.Members;
    KindCounts* kind = catalog.HasKind ? &CountsOfKind(counts.CatalogKinds, catalog.Kind) : nullptr;
    if (kind != nullptr)
        kind->Before += catalog.Members - 1;
    if (catalog.HasKind && catalog.Members >= 2 && catalog.Kept == 0)
        return;
    counts.CatalogMembersAfter += catalog.HasKind ? 1 + catalog.Kept : catalog.Members;
    if (kind != nullptr)
        kind->After += catalog.Kept;
    OpenCatalog(stage);
    OutputClosing(stage.Scratch.Output);
}

// False when the file needs the whole-tree stage.
bool TakeClosing(Stage& stage, const ReadBrace& brace) {
    NodePool& pool = stage.Scratch.Pool;
    DataFileOutput& output = stage.Scratch.Output;
    DataNode* group = brace.Group;
    if (brace.Depth == 1) {
        if (stage.Group.Nested) {
            if (group->Tag != stage.Scratch.Tag)
                return false;
            if (stage.Group.Opened)
                OutputClosing(output);
            else
                OutputEmptyLevel1Group(output, group->Tag);
        } else {
            // No member began: the name came from the content's text alone, and the content is empty.
            if (group->Tag == DocumentsTag)
                stage.DocumentsTaken = true;
            if (group->Tag == ReferencesTag)
                stage.ReferencesTaken = true;
            OutputEmptyLevel1Group(output, group->Tag);
        }
        if (stage.Group.Kind == Role::Documents)
            stage.Result.Counts.DocumentsCounted = stage.Result.Counts.DocumentsBefore > 0;
        if (stage.Group.Kind == Role::References)
            stage.Result.Counts.CatalogsCounted = stage.CatalogListMembers > 0;
        FreeNode(pool, *brace.List, group);
    } else if (brace.Depth == 2) {
        if (stage.Group.Kind == Role::References) {
            CloseCatalog(stage);
        } else {
            OpenLevel1(stage);
            OutputGroup(output, *group->Children);
        }
        FreeNode(pool, *brace.List, group);
    }
    return true;
}

enum class Pass {
    None,   // the group is made nodes
    Plain,  // nothing in the rest of the group is judged: it is written as it is read
    Judged, // the rest of a catalog group: each item is judged by its line as it is read
};

// At the first member group of a group below level 1 (outside the Documents group, which is read by
// PassDocuments): how the rest of the group is read. The items of a catalog group whose kind conditions
// name, or whose item lines the field-8 rule changes, are judged one by one as they are read. Every
// other group below level 1 is written as it is read.
Pass PassOf(Stage& stage, const ReadBrace& brace) {
    if (!brace.Opening || brace.Depth != 3 || stage.Decided)
        return Pass::None;
    stage.Decided = true;
    if (stage.Group.Kind == Role::References) {
        const CatalogGroup& catalog = stage.Catalog;
        if (catalog.HasKind && (!catalog.Conditions.empty() || catalog.Field8Rule))
            return Pass::Judged;
    }
    return Pass::Plain;
}

// An item of the catalog group being read, by its line: the field-8 rule applied to the line first
// (what is written is the changed line), then the group's conditions with the group's latch. An item
// without a line stays.
bool KeepItem(void* context, bool hasLine, std::string_view& line) {
    Stage& stage = *static_cast<Stage*>(context);
    if (!hasLine)
        return true;
    CatalogGroup& catalog = stage.Catalog;
    if (catalog.Field8Rule) {
        std::string& changed = stage.ItemLine;
        if (ResetField8Into(line, changed))
            line = changed;
    }
    return EvaluateConditions(catalog.Conditions, line, catalog.MatchLatch);
}

void OpenItems(void* context) {
    OpenCatalog(*static_cast<Stage*>(context));
}

// Writes the rest of the group below level 1 whose first member group has just opened (judging the
// items of a catalog group, when `judged`), and takes the "}" that ends it. Any step but Brace is
// where reading ended.
ReadStep PassItemsInParts(Stage& stage, ReadBrace& brace, const PassJudge& judge, std::size_t& members,
                          std::size_t& kept);
bool HasLatch(SelectedConditions conditions);

ReadStep PassRest(Stage& stage, ReadBrace& brace, bool judged) {
    NodePool& pool = stage.Scratch.Pool;
    DataFileOutput& output = stage.Scratch.Output;
    if (stage.Group.Kind == Role::References) {
        if (!judged)
            OpenCatalog(stage);
    } else {
        OpenLevel1(stage);
        OutputOpening(output);
        if (brace.Text != nullptr)
            OutputLine(output, brace.Text->Text);
    }
    if (brace.Text != nullptr && stage.Group.Kind != Role::References)
        FreeNode(pool, *brace.List, brace.Text);
    std::size_t members = 0;
    std::size_t kept = 0;
    const PassJudge judge{KeepItem, OpenItems, &stage};
    const bool inParts =
        judged && stage.Scratch.PartSize != 0 && !stage.WithoutParts && !HasLatch(stage.Catalog.Conditions);
    const ReadStep step = inParts ? PassItemsInParts(stage, brace, judge, members, kept)
                                  : PassThroughRest(stage.Scratch.Reader, output, brace, members,
                                                    judged ? &judge : nullptr, &kept);
    if (step != ReadStep::Brace)
        return step; // Done where a part was given up: the file is read again, without parts
    if (stage.Group.Kind == Role::References) {
        stage.Catalog.Members += members - 1; // the first was counted when it opened
        stage.Catalog.Kept += judged ? kept : members;
        CloseCatalog(stage);
    } else {
        OutputClosing(output);
    }
    FreeNode(pool, *brace.List, brace.Group);
    return ReadStep::Brace;
}

// ---- The Documents group ------------------------------------------------------------------------------
// A document is judged by its kind line and attribute line alone; its rows are filtered row group by
// row group, each row by its line. The reader reads the group's list from its first document on without
// nodes, holds back what a judgement waits for, and asks the stage below.

// A document's kind line, when it has one: its kind's conditions and counts. One that no condition
// names, or without a kind line, stays and is counted here.
DocumentHeadMode DocumentHeadOf(void* context, bool hasLine, std::string_view line) {
    Stage& stage = *static_cast<Stage*>(context);
    const KindMemo& memo = MemoOf(stage, ClassDocuments, hasLine ? line : std::string_view());
    stage.Head = DocumentHead{memo.Conditions, memo.Counts};
    DocumentHeadMode mode;
    mode.JudgeHead = hasLine && !memo.Conditions.empty();
    mode.Rows = stage.RowConditions;
    if (!mode.JudgeHead)
        CountDocument(true, *memo.Counts, stage.Result.Counts);
    return mode;
}

bool KeepHead(void* context, bool hasLine, std::string_view line) {
    Stage& stage = *static_cast<Stage*>(context);
    const bool kept = KeepDocumentWithKindLine(stage.Head.Conditions, hasLine, line);
    CountDocument(kept, *stage.Head.Counts, stage.Result.Counts);
    return kept;
}

// A row group's kind line, in a document that stays or goes: the kind is noted as FilterDocument notes
// it; true when conditions name it.
bool RowKind(void* context, std::string_view kindLine) {
    Stage& stage = *static_cast<Stage*>(context);
    stage.Rows = RowGroupJudging{MemoOf(stage, ClassDocumentRows, kindLine).Conditions, false};
    return !stage.Rows.Conditions.empty();
}

// A row of the row group being read, by its line; a row without a line stays.
bool KeepRow(void* context, bool hasLine, std::string_view line) {
    Stage& stage = *static_cast<Stage*>(context);
    return !hasLine || EvaluateConditions(stage.Rows.Conditions, line, stage.Rows.MatchLatch);
}

// The rows that went from the document that stays.
void CountRowsRemoved(void* context, std::size_t rows) {
    Stage& stage = *static_cast<Stage*>(context);
    stage.Head.Counts->RowsRemoved += rows;
    stage.Result.Counts.DocumentRowsRemoved += rows;
}

// A text of the list behind its documents: a member that stays, counted as a document without a kind.
void CountListLine(void* context) {
    Stage& stage = *static_cast<Stage*>(context);
    CountDocument(true, *MemoOf(stage, ClassDocuments, std::string_view()).Counts, stage.Result.Counts);
}

void OpenDocuments(void* context) {
    OpenLevel1(*static_cast<Stage*>(context));
}

Stage NewStage(StreamScratch& scratch, std::string_view baseName, const UnloadConditionList& conditions);

// ---- Lists in parts -------------------------------------------------------------------------------
// The documents behind the Documents list's first, and the items behind a judged catalog group's
// first, are taken from the file a part at a time, each part read on a thread of its own with a judge
// of its own (its own memos and counts), while the stage takes the next parts. What the parts give is
// put into the new file in their order, and their counts added to the stage's once the last is in.

// The bytes a part's reader takes at a time.
constexpr std::size_t PartChunk = std::size_t{256} << 10;

// What a part holds: documents of the Documents group's list, or items of a catalog group.
enum class PartKind { Documents, Items };

struct PartWorker {
    NodePool Pool;
    NodeList* Anchor = nullptr; // keeps the pool's slabs between parts
    StreamReader Reader;
    DataFileOutput Output;
    std::string Bytes;   // the part's groups, as the file holds them
    std::string Written; // what they give
    std::optional<Stage> Judging;
    PartKind Kind = PartKind::Documents;
    DocumentJudge Documents;
    PassJudge Items;
    ListPlace Place;
    ReadStep Step = ReadStep::Done;
    bool OutOfMemory = false;
    bool OwnThread = false; // its parts are read on its thread: else the stage reads them itself
    BackgroundWork Work;    // last: its thread ends before the rest goes

    PartWorker() : Anchor(NewNodeList(Pool)) {}
    PartWorker(const PartWorker&) = delete;
    PartWorker& operator=(const PartWorker&) = delete;
    ~PartWorker() {
        EndBackgroundWork(Work);
        FreeNodeList(Pool, Anchor);
    }
};

} // namespace

struct PartWorkerPool {
    std::vector<std::unique_ptr<PartWorker>> Workers;
    std::mutex QueryLock;
};

void PartWorkerPoolEnd::operator()(PartWorkerPool* workers) const {
    delete workers;
}

namespace {

void ReadPart(void* context) {
    PartWorker& worker = *static_cast<PartWorker*>(context);
    try {
        BeginStreamReadOfBytes(worker.Reader, worker.Pool, worker.Bytes, PartChunk);
        BeginOutputOfPiece(worker.Output, worker.Written);
        worker.Step = worker.Kind == PartKind::Items
                          ? PassObjectPart(worker.Reader, worker.Output, worker.Items, worker.Place)
                          : PassDocumentPart(worker.Reader, worker.Output, worker.Documents, worker.Place);
        EndOutputOfPiece(worker.Output);
    } catch (const std::bad_alloc&) {
        worker.OutOfMemory = true;
        worker.Output.Memory = nullptr;
    }
    EndStreamRead(worker.Reader);
}

void HandPart(PartWorker& worker) {
    if (worker.OwnThread)
        HandBackgroundWork(worker.Work, ReadPart, &worker);
    else
        ReadPart(&worker);
}

void AwaitPart(PartWorker& worker) {
    if (worker.OwnThread)
        AwaitBackgroundWork(worker.Work);
}

std::size_t PartWorkerCount(const StreamScratch& scratch) {
    return std::max<std::size_t>(scratch.PartThreads, 1);
}

// The workers of the stage's parts of `kind`, each with a judge of its own made as the stage's: for
// documents, its own memos and counts for the file; for items, the catalog group being read.
PartWorkerPool& PartWorkersFor(Stage& stage, PartKind kind, const DocumentJudge* documents) {
    StreamScratch& scratch = stage.Scratch;
    if (scratch.PartWorkers == nullptr)
        scratch.PartWorkers.reset(new PartWorkerPool);
    PartWorkerPool& workers = *scratch.PartWorkers;
    const std::size_t count = PartWorkerCount(scratch);
    while (workers.Workers.size() < count)
        workers.Workers.push_back(std::make_unique<PartWorker>());
    for (std::size_t i = 0; i < count; ++i) {
        PartWorker& worker = *workers.Workers[i];
        worker.OwnThread = scratch.PartThreads > 0 && StartBackgroundWork(worker.Work);
        TakeScanSettings(worker.Reader, scratch.Reader);
        worker.Judging.emplace(NewStage(scratch, stage.BaseName, stage.Conditions));
        Stage& judging = *worker.Judging;
        judging.QueryLock = &workers.QueryLock;
        worker.Kind = kind;
        if (kind == PartKind::Documents) {
            worker.Documents = *documents;
            worker.Documents.Context = &judging;
        } else {
            judging.Group = stage.Group;
            judging.Catalog = stage.Catalog;
            worker.Items = PassJudge{KeepItem, OpenItems, &judging};
        }
        worker.OutOfMemory = false;
    }
    return workers;
}

// Adds the document counts of a part's judge to the stage's.
void AddDocumentCounts(FilterCounts& to, const FilterCounts& from) {
    for (const auto& [kind, counts] : from.DocumentKinds) {
        KindCounts& sum = CountsOfKind(to.DocumentKinds, kind);
        sum.Before += counts.Before;
        sum.After += counts.After;
        sum.RowsRemoved += counts.RowsRemoved;
    }
    for (const std::string& kind : from.RowKinds)
        NoteKind(to.RowKinds, kind);
    to.DocumentsBefore += from.DocumentsBefore;
    to.DocumentsAfter += from.DocumentsAfter;
    to.DocumentRowsRemoved += from.DocumentRowsRemoved;
}

// The groups of the list behind its first one, from `place` on, in parts: each part taken while the
// parts before it are read, and what it gives put in, in their order. Brace when the list is to be
// read on from behind the last part; Done when a part does not give what the pass of the whole list
// would (it holds more than the list's groups, or is malformed): PartsFailed is then set, and the file
// is read again without parts, which gives the file's own result; ReadFailed.
ReadStep ReadParts(Stage& stage, PartKind kind, ListPlace& place, const DocumentJudge* documents,
                   const PassJudge* items) {
    StreamScratch& scratch = stage.Scratch;
    PartWorkerPool& workers = PartWorkersFor(stage, kind, documents);
    const std::size_t count = PartWorkerCount(scratch);
    std::size_t handed = 0; // parts handed to the workers, in turn
    std::size_t taken = 0;  // parts whose bytes are put in, or dropped
    bool more = true;
    bool readFailed = false;
    bool outOfMemory = false;
    try {
        for (;;) {
            if (more && handed - taken < count) {
                PartWorker& worker = *workers.Workers[handed % count];
                const PartTaken part = TakeListPart(scratch.Reader, worker.Bytes, scratch.PartSize, place);
                if (part != PartTaken::Groups) {
                    readFailed = part == PartTaken::ReadFailed;
                    more = false;
                    continue;
                }
                worker.Place = place;
                HandPart(worker);
                ++handed;
                continue;
            }
            if (taken == handed)
                break;
            PartWorker& worker = *workers.Workers[taken % count];
            AwaitPart(worker);
            ++taken;
            if (outOfMemory || stage.PartsFailed)
                continue; // the parts still read are dropped
            if (worker.OutOfMemory) {
                outOfMemory = true;
                more = false;
                continue;
            }
            // A part in front of a read that failed still counts: where it does not give what the
            // pass would, the file is read again, and the pass finds what comes first.
            if (worker.Step != ReadStep::Done) {
                stage.PartsFailed = true;
                more = false;
                continue;
            }
            if (readFailed)
                continue;
            if (kind == PartKind::Documents) {
                SpliceDocuments(scratch.Output, worker.Written, *documents, place);
            } else {
                SpliceObjects(scratch.Output, worker.Written, *items, place);
                place.Members += worker.Place.Members;
                place.Kept += worker.Place.Kept;
            }
            ++scratch.PartsRead;
        }
    } catch (const std::bad_alloc&) {
        for (; taken < handed; ++taken)
            AwaitPart(*workers.Workers[taken % count]);
        throw;
    }
    if (kind == PartKind::Documents) {
        for (std::size_t i = 0; i < count; ++i)
            AddDocumentCounts(stage.Result.Counts, workers.Workers[i]->Judging->Result.Counts);
    }
    if (outOfMemory)
        throw std::bad_alloc();
    if (stage.PartsFailed)
        return ReadStep::Done;
    if (readFailed)
        return ReadStep::ReadFailed;
    return ReadStep::Brace;
}

// The Documents group's list, whose first document has just opened: the first document read by the
// pass, then the documents behind it in parts (ReadParts), then the rest of the list read by the pass.
ReadStep PassDocumentsInParts(Stage& stage, ReadBrace& brace, const DocumentJudge& judge) {
    StreamScratch& scratch = stage.Scratch;
    ListPlace place;
    const ReadStep first = PassFirstDocument(scratch.Reader, scratch.Output, brace, judge, place);
    if (first != ReadStep::MemberEnd)
        return first;
    const ReadStep parts = ReadParts(stage, PartKind::Documents, place, &judge, nullptr);
    if (parts != ReadStep::Brace)
        return parts;
    return PassDocumentListOn(scratch.Reader, scratch.Output, brace, judge, place);
}

// The same for the items of a catalog group, whose first item has just opened, as PassThroughRest
// reads them. Not for a group whose conditions have a latch (type 6): an item's judgement then
// depends on the items in front of it.
ReadStep PassItemsInParts(Stage& stage, ReadBrace& brace, const PassJudge& judge, std::size_t& members,
                          std::size_t& kept) {
    StreamScratch& scratch = stage.Scratch;
    ListPlace place;
    const ReadStep first = PassFirstObject(scratch.Reader, scratch.Output, brace, judge, place);
    members = place.Members;
    kept = place.Kept;
    if (first != ReadStep::MemberEnd)
        return first;
    const ReadStep parts = ReadParts(stage, PartKind::Items, place, nullptr, &judge);
    if (parts != ReadStep::Brace)
        return parts;
    return PassObjectsOn(scratch.Reader, scratch.Output, brace, judge, place, members, kept);
}

bool HasLatch(SelectedConditions conditions) {
    for (const UnloadCondition* condition : conditions) {
        if (condition->ConditionType == 6)
            return true;
    }
    return false;
}

// Reads the rest of the Documents group's list, whose first document has just opened, and takes the
// "}" that ends the group as TakeClosing does. Any step but Brace is where reading ended; NeedsTree
// is set when the file needs the whole tree.
ReadStep PassDocuments(Stage& stage, ReadBrace& brace) {
    DocumentJudge judge{DocumentHeadOf,   KeepHead,      RowKind,       KeepRow,
                        CountRowsRemoved, CountListLine, OpenDocuments, &stage};
    // Without conditions on documents or rows, Head only counts each document by its kind.
    judge.HeadsCounted =
        !stage.RowConditions && !HasClassConditions(stage.Conditions, stage.BaseName, ClassDocuments);
    const ReadStep step = stage.Scratch.PartSize != 0 && !stage.WithoutParts
                              ? PassDocumentsInParts(stage, brace, judge)
                              : PassDocumentList(stage.Scratch.Reader, stage.Scratch.Output, brace, judge);
    // Done where a part was given up: the file is read again, without parts.
    if (step == ReadStep::Brace && !TakeClosing(stage, brace))
        stage.Result.Outcome = StreamOutcome::NeedsTree;
    return step;
}

// The outcome of reading that ended at `step`, other than at a brace: set for a malformed file and a
// failed read.
void SetEndedOutcome(Stage& stage, ReadStep step) {
    const StreamReader& reader = stage.Scratch.Reader;
    if (step == ReadStep::Malformed) {
        stage.Result.Outcome = StreamOutcome::Malformed;
        stage.Result.ErrorOffset = StreamErrorOffset(reader);
        stage.Result.ErrorFound = StreamErrorFound(reader);
    } else if (step == ReadStep::ReadFailed) {
        stage.Result.Outcome = StreamOutcome::ReadFailed;
        stage.Result.Error = StreamError(reader);
    } else if (step == ReadStep::Done) {
        // Only a pass gives it here, which ends inside a group: a file never well-formed there; or a
        // list in parts that was given up, where the file is read again (RunStage).
        stage.Result.Outcome = StreamOutcome::Malformed;
    }
}

// Whether reading ended at `step` other than at a brace (see SetEndedOutcome); asked at every brace.
[[gnu::always_inline]] inline bool Ended(Stage& stage, ReadStep step) {
    if (step == ReadStep::Brace)
        return false;
    SetEndedOutcome(stage, step);
    return true;
}

void Run(Stage& stage) {
    StreamReader& reader = stage.Scratch.Reader;
    ReadBrace brace;
    for (;;) {
        const ReadStep step = NextBrace(reader, brace);
        if (step == ReadStep::Done)
            break;
        if (Ended(stage, step))
            return;
        if (brace.Text != nullptr) {
            if (brace.Opening)
                TakeText(stage, brace.Depth, *brace.List, brace.Text);
            else
                TakeText(stage, brace.Depth + 1, *brace.Group->Children, brace.Text);
        }
        if (brace.Opening) {
            TakeOpening(stage, brace);
            if (brace.Depth == 2 && stage.Group.Kind == Role::Documents) {
                if (Ended(stage, PassDocuments(stage, brace)) ||
                    stage.Result.Outcome == StreamOutcome::NeedsTree)
                    return;
                continue;
            }
            const Pass pass = PassOf(stage, brace);
            if (pass != Pass::None && Ended(stage, PassRest(stage, brace, pass == Pass::Judged)))
                return;
        } else if (!TakeClosing(stage, brace)) {
            stage.Result.Outcome = StreamOutcome::NeedsTree;
            return;
        }
    }
    stage.Result.Outcome = StreamOutcome::Written;
}

StreamFilterResult Finish(Stage& stage) {
    StreamScratch& scratch = stage.Scratch;
    if (stage.Result.Outcome == StreamOutcome::Written) {
        if (!EndOutput(scratch.Output, stage.Result.Error))
            stage.Result.Outcome = StreamOutcome::WriteFailed;
    } else {
        AbandonOutput(scratch.Output);
    }
    EndStreamRead(scratch.Reader);
    ReleaseStoredTexts(scratch.Pool);
    if (stage.Result.Outcome != StreamOutcome::Written &&
        stage.Result.Outcome != StreamOutcome::WriteFailed) {
        stage.Result.Counts = FilterCounts();
    }
    return stage.Result;
}

// What memory that runs out leaves: the scratch as after any other end, both files closed.
void GiveUp(Stage& stage) {
    AbandonOutput(stage.Scratch.Output);
    EndStreamRead(stage.Scratch.Reader);
    ReleaseStoredTexts(stage.Scratch.Pool);
}

// The stage from its first brace to its end, the new file closed; memory that runs out passes on
// after GiveUp.
StreamFilterResult RunToEnd(Stage& stage) {
    try {
        Run(stage);
        return Finish(stage);
    } catch (const std::bad_alloc&) {
        GiveUp(stage);
        throw;
    }
}

Stage NewStage(StreamScratch& scratch, std::string_view baseName, const UnloadConditionList& conditions) {
    Stage stage{scratch, baseName, conditions, CatalogItemLineChange(conditions, baseName),
                {},      false,    false,      false,
                false,   0,        {},         {},
                {},      {}};
    stage.RowConditions = HasClassConditions(conditions, baseName, ClassDocumentRows);
    return stage;
}

// The stage on the file that `begin` opens (false when it cannot); a file with a list that could not be
// read in parts is read again from its start without them.
template <typename Begin>
StreamFilterResult RunStage(StreamScratch& scratch, std::string_view baseName,
                            const UnloadConditionList& conditions, Begin begin) {
    for (bool withoutParts = false;; withoutParts = true) {
        scratch.PartsRead = 0;
        Stage stage = NewStage(scratch, baseName, conditions);
        stage.WithoutParts = withoutParts;
        if (!begin(stage))
            return stage.Result;
        StreamFilterResult result = RunToEnd(stage);
        if (!stage.PartsFailed)
            return result;
    }
}

} // namespace

StreamScratch::StreamScratch() : Anchor(NewNodeList(Pool)) {
    // Parts pay where threads of their own can read them beside the stage's, the writer's and the
    // reading ahead: a few of them, as the processor has threads to spare. One alone would only take
    // turns with the stage.
    const unsigned threads = std::thread::hardware_concurrency();
    PartThreads = threads >= 5 ? std::min<std::size_t>(threads - 3, DefaultPartThreads) : 0;
    PartSize = PartThreads > 0 ? DefaultPartSize : 0;
}

StreamScratch::~StreamScratch() {
    FreeNodeList(Pool, Anchor);
}

StreamFilterResult StreamFilterDataFile(StreamScratch& scratch, const std::string& dataFile,
                                        const std::string& newFile, std::string_view baseName,
                                        const UnloadConditionList& conditions, std::size_t chunk) {
    auto begin = [&](Stage& stage) {
        if (!BeginStreamRead(scratch.Reader, scratch.Pool, dataFile, stage.Result.Error, chunk)) {
            stage.Result.Outcome = StreamOutcome::CannotOpen;
            return false;
        }
        // A new file that cannot be made is a failure of the writing, known once the file has been read:
        // the writes then go nowhere. The new file is about as long as the one read (shorter by what the
        // filters remove), so that much room is asked for it.
        SystemError openError;
        try {
            if (newFile.empty()) {
                BeginOutputToNothing(scratch.Output);
            } else if (!BeginOutput(scratch.Output, newFile, openError, StreamedFileSize(scratch.Reader))) {
                BeginOutputToNothing(scratch.Output);
                scratch.Output.Failed = true;
                scratch.Output.Error = openError;
            }
        } catch (const std::bad_alloc&) {
            GiveUp(stage);
            throw;
        }
        return true;
    };
    return RunStage(scratch, baseName, conditions, begin);
}

StreamFilterResult StreamFilterDataBytes(StreamScratch& scratch, std::string_view bytes, std::string& out,
                                         std::string_view baseName, const UnloadConditionList& conditions,
                                         std::size_t chunk) {
    auto begin = [&](Stage& stage) {
        try {
            BeginStreamReadOfBytes(scratch.Reader, scratch.Pool, bytes, chunk);
            BeginOutputToMemory(scratch.Output, out);
        } catch (const std::bad_alloc&) {
            GiveUp(stage);
            throw;
        }
        return true;
    };
    return RunStage(scratch, baseName, conditions, begin);
}
