// The streaming data stage. The reader builds the tree brace by brace; after each brace the stage
// decides what it can, writes it, and frees it, so that the tree never holds more than the open groups
// and the object in hand. Every decision is the whole-tree filters' own, made on the same subtree:
// the document filter on a complete document, the catalog filter's judging of one item with the
// group's kind and latch. What the whole-tree stage decides by looking at a group as a whole is
// decided here at the group's end from counts: a catalog group that had items and kept none goes, a
// level-1 group left without content is written on one line.

#include "filters/StreamFilter.h"

#include "filters/CatalogFilter.h"
#include "filters/ConditionEvaluation.h"
#include "filters/DocumentFilter.h"
#include "filters/ObjectGroupFilter.h"
#include "settings/FieldSplitter.h"

#include <new>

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

// A document streamed from its first row group to be judged on (see StreamDocumentAt): its head is
// judged and, when it stays, written; the rest is written as it is read.
struct StreamedDocument {
    bool Active = false;
    bool Kept = false;
    bool HeadWritten = false;   // the text in front of the first row group went with the head
    KindCounts* Kind = nullptr; // its kind's counts, for the rows removed
};

// What the stage found for one kind of documents or of rows: the base's conditions of that class for
// it and, for documents, its counts. Documents and row groups name a few kinds again and again, so each
// kind is looked up once per file and then found here by its text.
struct KindMemo {
    bool Filled = false;
    std::int32_t ObjectClass = 0;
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
    DataNode* Document = nullptr; // the document being read, in the Documents group
    StreamedDocument Streamed;
    CatalogGroup Rows; // the row group being read in a streamed document, judged as a catalog group is
    KindMemo Memos[KindMemoCount] = {};
    std::size_t NextMemo = 0; // the entry the next kind not remembered takes
};

// The memo of a kind of documents (ClassDocuments: its conditions, its counts made when new) or of
// rows (ClassDocumentRows: its conditions, the kind noted as FilterDocument notes it).
const KindMemo& MemoOf(Stage& stage, std::int32_t objectClass, std::string_view kind) {
    for (const KindMemo& memo : stage.Memos) {
        if (memo.Filled && memo.ObjectClass == objectClass && SameText(memo.Kind, kind))
            return memo;
    }
    KindMemo& memo = stage.Memos[stage.NextMemo];
    stage.NextMemo = (stage.NextMemo + 1) % KindMemoCount;
    memo.Filled = false;
    memo.ObjectClass = objectClass;
    memo.Kind.assign(kind);
    FilterCounts& counts = stage.Result.Counts;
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
        if (stage.Group.Kind == Role::Documents) {
            FilterDocument(pool, *text, stage.BaseName, stage.Conditions, stage.Result.Counts); // stays
        } else if (stage.Group.Kind == Role::References) {
            ++stage.CatalogListMembers;
        }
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
    if (brace.Depth == 2) {
        stage.Decided = false;
        stage.Document = brace.Group;
    }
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
        if (stage.Group.Kind == Role::Documents) {
            if (FilterDocument(pool, *group, stage.BaseName, stage.Conditions, stage.Result.Counts)) {
                OpenLevel1(stage);
                OutputGroup(output, *group->Children);
            }
        } else if (stage.Group.Kind == Role::References) {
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
    None,   // the group is made nodes and judged as a whole
    Plain,  // nothing in the rest of the group is judged: it is written as it is read
    Judged, // the rest of a catalog group: each item is judged by its line as it is read
};

// At the first member group of a group below level 1: how the rest of the group is read. A document
// is judged as a whole when conditions name its kind or the base has row conditions; what the
// judging would have counted of one that is not is counted here. The items of a catalog group whose
// kind conditions name, or whose item lines the field-8 rule changes, are judged one by one as they
// are read. Every other group below level 1 is written as it is read.
Pass PassOf(Stage& stage, const ReadBrace& brace) {
    if (!brace.Opening || brace.Depth != 3 || stage.Decided)
        return Pass::None;
    stage.Decided = true;
    if (stage.Group.Kind == Role::Documents) {
        if (stage.RowConditions)
            return Pass::None;
        const std::string_view kind = brace.Text != nullptr ? GetField(brace.Text->Text, 1) : "";
        const KindMemo& memo = MemoOf(stage, ClassDocuments, kind);
        if (brace.Text != nullptr && !memo.Conditions.empty())
            return Pass::None;
        FilterCounts& counts = stage.Result.Counts;
        ++memo.Counts->Before;
        ++memo.Counts->After;
        ++counts.DocumentsBefore;
        ++counts.DocumentsAfter;
    } else if (stage.Group.Kind == Role::References) {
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
        std::string& changed = stage.Scratch.ItemLine;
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
    const ReadStep step =
        PassThroughRest(stage.Scratch.Reader, output, brace, members, judged ? &judge : nullptr, &kept);
    if (step != ReadStep::Brace)
        return step;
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

// ---- Documents streamed from their first row group on ----------------------------------------------
// A document is judged by its kind line and attribute group alone; its rows are filtered row group by
// row group, each row by its line. So the tree holds a document only until the first row group that
// is judged begins (a member after the first of the row list: the second member of the document's
// third member, when both are groups): there its head is judged and, when it stays, written, and
// from there on every row group is judged as it is read, the row groups of a document that goes read
// with nothing written.

// Writes the members of `list` in front of `stop` (a member of it), groups whole.
void OutputMembersBefore(DataFileOutput& output, const NodeList& list, const DataNode* stop) {
    for (const NodeLink* link = list.First; link != nullptr && link->Node != stop; link = link->Next) {
        if (link->Node->Children == nullptr)
            OutputLine(output, link->Node->Text);
        else
            OutputGroup(output, *link->Node->Children);
    }
}

DataFileOutput& StreamedOutput(Stage& stage) {
    return stage.Streamed.Kept ? stage.Scratch.Output : stage.Scratch.Nowhere;
}

// At an opening in the document being read: when it is the first row group to be judged, the document
// is judged by its head, counted, and, when it stays, its head is written (up to the row group); true
// then.
bool StreamDocumentAt(Stage& stage, const ReadBrace& brace) {
    if (!brace.Opening || brace.Depth != 5 || stage.Group.Kind != Role::Documents ||
        stage.Document == nullptr)
        return false;
    DataNode* document = stage.Document;
    DataNode* rowPart = MemberOf(document, 2);
    DataNode* rowGroup = MemberOf(rowPart, 1);
    if (rowGroup == nullptr || rowGroup->Children != brace.List ||
        rowGroup->Children->First->Node == brace.Group)
        return false;
    StreamedDocument& streamed = stage.Streamed;
    streamed.Active = true;
    streamed.HeadWritten = true;
    const KindMemo& memo = MemoOf(stage, ClassDocuments, DocumentKindOf(*document));
    streamed.Kind = memo.Counts;
    streamed.Kept = CountDocumentByHead(*document, memo.Conditions, *memo.Counts, stage.Result.Counts);
    if (streamed.Kept) {
        DataFileOutput& output = stage.Scratch.Output;
        OpenLevel1(stage);
        OutputOpening(output);
        OutputMembersBefore(output, *document->Children, rowPart);
        OutputOpening(output);
        OutputMembersBefore(output, *rowPart->Children, rowGroup);
        OutputOpening(output);
        OutputMembersBefore(output, *rowGroup->Children, brace.Group);
    }
    return true;
}

// A row of the row group being read, by its line; a row without a line stays.
bool KeepRow(void* context, bool hasLine, std::string_view& line) {
    Stage& stage = *static_cast<Stage*>(context);
    return !hasLine || EvaluateConditions(stage.Rows.Conditions, line, stage.Rows.MatchLatch);
}

void OpenRows(void* context) {
    Stage& stage = *static_cast<Stage*>(context);
    DataFileOutput& output = StreamedOutput(stage);
    OutputOpening(output);
    if (stage.Rows.HasKind)
        OutputLine(output, stage.Scratch.RowKindLine);
    stage.Rows.Opened = true;
}

// The first group inside the row group being read has opened (`brace`, with the kind line in front of
// it when there is one): the rest of the row group is read, its rows judged when the document stays
// and conditions name the kind, and the "}" that ends the row group is taken.
ReadStep StreamRowGroup(Stage& stage, ReadBrace& brace) {
    CatalogGroup& rows = stage.Rows;
    rows = CatalogGroup();
    rows.HasKind = brace.Text != nullptr;
    if (rows.HasKind) {
        stage.Scratch.RowKindLine.assign(brace.Text->Text);
        rows.Kind = GetField(stage.Scratch.RowKindLine, 1);
        rows.Conditions = MemoOf(stage, ClassDocumentRows, rows.Kind).Conditions;
    }
    const bool judged = stage.Streamed.Kept && rows.HasKind && !rows.Conditions.empty();
    DataFileOutput& output = StreamedOutput(stage);
    if (!judged)
        OpenRows(&stage);
    std::size_t members = 0;
    std::size_t kept = 0;
    const PassJudge judge{KeepRow, OpenRows, &stage};
    const ReadStep step =
        PassThroughRest(stage.Scratch.Reader, output, brace, members, judged ? &judge : nullptr, &kept);
    if (step != ReadStep::Brace)
        return step;
    if (judged) {
        // The rows that went, and the row group itself when none stayed.
        std::size_t removed = members - kept + (kept == 0 ? 1 : 0);
        stage.Streamed.Kind->RowsRemoved += removed;
        stage.Result.Counts.DocumentRowsRemoved += removed;
    }
    if (rows.Opened)
        OutputClosing(output);
    FreeNode(stage.Scratch.Pool, *brace.List, brace.Group);
    return ReadStep::Brace;
}

// A brace inside a streamed document. Its row groups' first groups start StreamRowGroup; a group
// after the row list opens, and its list's rest is written as it is read; the texts are written;
// each group closes where it closed; the document's own "}" ends the streaming.
ReadStep TakeStreamedBrace(Stage& stage, ReadBrace& brace) {
    NodePool& pool = stage.Scratch.Pool;
    DataFileOutput& output = StreamedOutput(stage);
    if (brace.Opening) {
        if (brace.Depth == 6)
            return StreamRowGroup(stage, brace);
        if (brace.Text != nullptr) {
            // In front of the first row group streamed it went with the head.
            if (!stage.Streamed.HeadWritten)
                OutputLine(output, brace.Text->Text);
            FreeNode(pool, *brace.List, brace.Text);
        }
        stage.Streamed.HeadWritten = false;
        if (brace.Depth == 5)
            return ReadStep::Brace; // a row group: what it holds is known at its first group (or end)
        std::size_t members = 0;
        const ReadStep step = PassThroughRest(stage.Scratch.Reader, output, brace, members);
        if (step != ReadStep::Brace)
            return step;
    }
    // A "}": the text in front of it, then the group's end. A row group that ends here holds lines
    // alone and is written as it was.
    DataNode* group = brace.Group;
    if (brace.Depth == 5)
        OutputOpening(output);
    if (brace.Text != nullptr) {
        if (brace.Depth == 5)
            MemoOf(stage, ClassDocumentRows, GetField(brace.Text->Text, 1));
        OutputLine(output, brace.Text->Text);
        FreeNode(pool, *group->Children, brace.Text);
    }
    OutputClosing(output);
    if (brace.Depth == 5) {
        FreeNode(pool, *brace.List, group); // a row group of lines alone, written as it was
    } else if (brace.Depth == 2) {
        stage.Streamed = StreamedDocument();
        stage.Document = nullptr;
        FreeNode(pool, *brace.List, group);
    }
    return ReadStep::Brace;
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
        // Only a pass gives it here, which ends inside a group: a file never well-formed there.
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
        if (stage.Streamed.Active || StreamDocumentAt(stage, brace)) {
            if (Ended(stage, TakeStreamedBrace(stage, brace)))
                return;
            continue;
        }
        if (brace.Text != nullptr) {
            if (brace.Opening)
                TakeText(stage, brace.Depth, *brace.List, brace.Text);
            else
                TakeText(stage, brace.Depth + 1, *brace.Group->Children, brace.Text);
        }
        if (brace.Opening) {
            TakeOpening(stage, brace);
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
                nullptr, {},       {}};
    BeginOutputToNothing(scratch.Nowhere);
    stage.RowConditions = HasClassConditions(conditions, baseName, ClassDocumentRows);
    return stage;
}

} // namespace

StreamScratch::StreamScratch() : Anchor(NewNodeList(Pool)) {}

StreamScratch::~StreamScratch() {
    FreeNodeList(Pool, Anchor);
}

StreamFilterResult StreamFilterDataFile(StreamScratch& scratch, const std::string& dataFile,
                                        const std::string& newFile, std::string_view baseName,
                                        const UnloadConditionList& conditions, std::size_t chunk) {
    Stage stage = NewStage(scratch, baseName, conditions);
    if (!BeginStreamRead(scratch.Reader, scratch.Pool, dataFile, stage.Result.Error, chunk)) {
        stage.Result.Outcome = StreamOutcome::CannotOpen;
        return stage.Result;
    }
    // A new file that cannot be made is a failure of the writing, known once the file has been read:
    // the writes then go nowhere.
    SystemError openError;
    try {
        if (newFile.empty()) {
            BeginOutputToNothing(scratch.Output);
        } else if (!BeginOutput(scratch.Output, newFile, openError)) {
            BeginOutputToNothing(scratch.Output);
            scratch.Output.Failed = true;
            scratch.Output.Error = openError;
        }
    } catch (const std::bad_alloc&) {
        GiveUp(stage);
        throw;
    }
    return RunToEnd(stage);
}

StreamFilterResult StreamFilterDataBytes(StreamScratch& scratch, std::string_view bytes, std::string& out,
                                         std::string_view baseName, const UnloadConditionList& conditions,
                                         std::size_t chunk) {
    Stage stage = NewStage(scratch, baseName, conditions);
    try {
        BeginStreamReadOfBytes(scratch.Reader, scratch.Pool, bytes, chunk);
        BeginOutputToMemory(scratch.Output, out);
    } catch (const std::bad_alloc&) {
        GiveUp(stage);
        throw;
    }
    return RunToEnd(stage);
}
