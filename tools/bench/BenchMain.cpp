// exchange-bench: how fast the data file goes through the reader, the filters and the writer, beside a
// plain copy, and how long a whole run takes beside unpacking and repacking the same archives.
//   exchange-bench [--dir FOLDER] [--seed N] [--program PATH] [--runs N] [--keep] [--stages-only]
//                  [SIZE_MB ...]
//   (default sizes: 250 500; the stages on the data file run 5 times, the whole runs twice)
// For every size it generates a data file in FOLDER (default: the system's temporary folder) of each
// density (the generator's default, about 150 bytes per group, and its dense mode, about 50), then
// runs every stage in a fresh process of its own, in N rounds of all stages, and prints the best
// time, MB/s, the ratio of the best times to the plain copy's, the median of the ratios to the copy
// of the same round ("paired", what the targets are judged by) and the peak memory of that process.
// Stages are listed in `Stages`; a stage is one routine from an input file to an output file, timed
// from the conditions' loading on (the bench's making of the condition lines is not timed).
//
// The floor is a real copy measured in the same run: a loop that reads the file into one reused
// buffer of 1 MiB and writes it out, as cp does where the system cannot copy for it; the system's cp
// itself ("cp", not on Windows), which on Linux copies inside the kernel, is timed beside it and the
// targets are given against both. "read+write" streams the file through the data stage
// with no conditions; the filter stages load the conditions and stream the file through the data
// stage for one base as the pipeline does (documents with their rows, then catalog items), with a
// conditions list of 10 lines, of 10 000 lines and of 100 000 lines for 100 bases, of which the
// filtered base has the same 10 lines as in the short list, spread through the file. All outputs must
// be the same bytes; the count lines of the run log (a log file beside the output) show what the
// filters removed. "tree-filter-10" is the whole-tree stage with the short list, for comparison; it
// runs only in the last round, as it holds the whole file's tree (gigabytes at the larger sizes), whose
// memory and output would otherwise weigh on the rounds after it.
// After the last size the time of the 10 000-line stage is set against the one of half the size.
//
// The whole run makes three zip archives of generated data files that together hold the size and two
// settings folders for them with the 10 000 lines: one whose bases have conditions, one whose bases
// have none (nothing is removed). It times the exchange-filter program (--program PATH, else the one
// beside this program, else the one of this build) in a child process against extracting and
// repacking the same archives with the same archiver and switches.
//   exchange-bench --stage NAME INPUT OUTPUT     runs one stage, prints "seconds peak-kB" and the
//                                                three parts of a filter stage
//   exchange-bench --stage repack INPUT-FOLDER OUTPUT-FOLDER
// Build it in Release for figures that mean something.

#include "datafile/DataFileReader.h"
#include "datafile/DataFileWriter.h"
#include "filters/CatalogFilter.h"
#include "filters/DocumentFilter.h"
#include "filters/FilterMessages.h"
#include "filters/StreamFilter.h"
#include "log/RunLog.h"
#include "pipeline/WorkFolderRemoval.h"
#include "platform/Archiver.h"
#include "platform/Platform.h"
#include "settings/UnloadConditions.h"
#include "tools/bench/ChildProcess.h"
#include "tools/generator/DataFileGenerator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Paths are composed with the separator of this system: they also reach the shell and the streams.
#ifdef _WIN32
constexpr std::string_view Separator = "\\";
#else
constexpr std::string_view Separator = "/";
#endif

constexpr std::string_view DocumentsTag = "\"Documents\"";
constexpr std::string_view ReferencesTag = "\"References\"";

// The base the filter stages filter for, and the bases of the long conditions list.
constexpr std::string_view FilteredBase = GeneratedBaseNames[0];
constexpr int ConditionBases = 100;
constexpr std::size_t LongListLines = 10000;
constexpr std::size_t VeryLongListLines = 100000;

// The number of archives of the whole run.
constexpr int RunArchives = 3;

// --runs N: every stage runs N times, the best time counts. Without it the stages on the data file
// run five times (a shared machine easily shifts one run by 10 % or more), the whole runs twice.
int Runs = 0;
constexpr int DataFileRuns = 5;
constexpr int WholeRunRuns = 2;

// --keep: the folders of the whole run stay for a look at the log and the archives.
bool KeepRunFolders = false;

// --stages-only: the stages on the data file only, without the whole runs.
bool StagesOnly = false;

// ---- Conditions ------------------------------------------------------------------------------------

std::string Joined(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (std::string_view piece : pieces)
        text += piece;
    return text;
}

std::string ConditionLine(std::string_view base, int objectClass, std::string_view kind, int type, int field,
                          std::string_view value) {
    if (type == 1)
        return Joined({base, ",", std::to_string(objectClass), ",", kind, ",1"});
    return Joined({base, ",", std::to_string(objectClass), ",", kind, ",", std::to_string(type), ",",
                   std::to_string(field), ",", value});
}

// Ten conditions of one base: every type, every class, and each removes part of what the generated
// file holds (a type-1 condition one document kind, the others some divisions). `kindShift` and
// `divisionShift` turn the kinds and divisions, so that other bases ask for other objects.
std::vector<std::string> BaseLines(std::string_view base, std::size_t kindShift, std::size_t divisionShift) {
    auto document = [&](std::size_t n) { return GeneratedDocumentKinds[(n + kindShift) % 5]; };
    auto row = [&](std::size_t n) { return GeneratedRowKinds[(n + kindShift) % 3]; };
    auto catalog = [&](std::size_t n) { return GeneratedCatalogKinds[(n + kindShift) % 5]; };
    auto division = [&](std::size_t n) { return (n + divisionShift) % std::size(GeneratedDivisions); };
    auto one = [&](std::size_t n) { return std::string(GeneratedDivisions[division(n)]); };
    auto list = [&](std::initializer_list<std::size_t> numbers) {
        std::string text;
        for (std::size_t n : numbers) {
            if (!text.empty())
                text += ',';
            text += GeneratedDivisions[division(n)];
        }
        return text;
    };
    const int documentField = AttributeDivisionField;
    return {
        ConditionLine(base, ClassDocuments, document(0), 3, documentField, one(0)),
        ConditionLine(base, ClassDocuments, document(2), 1, 0, {}),
        ConditionLine(base, ClassDocuments, document(1), 5, documentField, list({1, 2})),
        ConditionLine(base, ClassDocuments, document(3), 6, documentField, one(3)),
        ConditionLine(base, ClassDocuments, document(3), 6, documentField, one(4)),
        ConditionLine(base, ClassDocumentRows, row(0), 4, RowDivisionField, list({0, 1, 2, 3})),
        ConditionLine(base, ClassDocumentRows, row(1), 3, RowDivisionField, one(5)),
        ConditionLine(base, ClassCatalogItems, catalog(2), 2, ItemDivisionField, one(0)),
        ConditionLine(base, ClassCatalogItems, catalog(0), 5, ItemDivisionField, list({6, 7})),
        ConditionLine(base, ClassCatalogItems, catalog(3), 4, ItemDivisionField, list({0, 1})),
    };
}

// The ten conditions of the filtered base.
std::vector<std::string> FilteredBaseLines() {
    return BaseLines(FilteredBase, 0, 0);
}

std::string BaseName(int number) {
    char name[16];
    std::snprintf(name, sizeof name, "Base%02d", number);
    return name;
}

// Condition `n` of another base: its ten conditions again and again, the divisions turned each time
// (the last round decides what the base gets).
std::string OtherBaseLine(int baseNumber, std::size_t n) {
    const auto base = static_cast<std::size_t>(baseNumber);
    std::vector<std::string> round = BaseLines(BaseName(baseNumber), base, base + n / 10);
    return round[n % round.size()];
}

// 10 000 lines for 100 bases: the filtered base's ten lines spread through the file, the other 99
// bases taking the remaining lines in turn.
std::vector<std::string> LongListLinesInOrder(std::size_t total) {
    std::vector<std::string> own = FilteredBaseLines();
    const std::size_t spacing = total / own.size();
    std::vector<std::string> lines;
    lines.reserve(total);
    std::size_t ownTaken = 0;
    std::size_t otherTaken = 0;
    for (std::size_t i = 0; i < total; ++i) {
        if (ownTaken < own.size() && i == ownTaken * spacing + spacing / 2) {
            lines.push_back(own[ownTaken++]);
            continue;
        }
        // Bases 2 to 100; the filtered base is base 1.
        const int baseNumber = static_cast<int>(otherTaken % (ConditionBases - 1)) + 2;
        lines.push_back(OtherBaseLine(baseNumber, otherTaken / (ConditionBases - 1)));
        ++otherTaken;
    }
    return lines;
}

// The lines as the bytes of a conditions file, each line ended by CR LF.
std::string ConditionFileBytes(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines)
        bytes += line + "\r\n";
    return bytes;
}

// ---- Stages ----------------------------------------------------------------------------------------

// A whole file written: created or truncated, every byte, closed.
bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    SystemError error;
    FileHandle out = OpenFileAt(path, OpenMode::WriteNew, error);
    if (out == NoFile)
        return false;
    bool written = WriteToFile(out, bytes.data(), bytes.size(), error);
    return CloseFile(out, error) && written;
}

// A real copy, as cp makes it: a loop that reads into one reused buffer and writes what it read.
bool CopyStage(const std::string& input, const std::string& output) {
    SystemError error;
    FileHandle in = OpenFileAt(input, OpenMode::ReadExisting, error);
    if (in == NoFile)
        return false;
    FileHandle out = OpenFileAt(output, OpenMode::WriteNew, error);
    if (out == NoFile) {
        CloseFile(in, error);
        return false;
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    bool ok = true;
    for (;;) {
        long long got = ReadFromFile(in, buffer.data(), buffer.size(), error);
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        if (!WriteToFile(out, buffer.data(), static_cast<std::size_t>(got), error)) {
            ok = false;
            break;
        }
    }
    CloseFile(in, error);
    return CloseFile(out, error) && ok;
}

#ifndef _WIN32
// The system's own cp on the same file, as a child of the stage's process (on Linux it copies inside
// the kernel, with no bytes through the process).
bool SystemCopyStage(const std::string& input, const std::string& output) {
    const ChildResult result = RunChildProcess("/bin/cp", {input, output});
    return result.Started && result.ExitCode == 0;
}
#endif

// The data file streamed through the data stage with no conditions: read and written back.
bool ReadWriteStage(const std::string& input, const std::string& output) {
    StreamScratch scratch;
    UnloadConditionList none;
    return StreamFilterDataFile(scratch, input, output, FilteredBase, none).Outcome == StreamOutcome::Written;
}

std::string LogPathOf(const std::string& output) {
    return output + ".log";
}

// The parts of a filter stage: loading the conditions and reading, filtering, writing back.
double PhaseSeconds[3] = {0, 0, 0};

// The bytes of the conditions file for the filter stage that runs, loaded as the pipeline loads the
// file it has read.
std::string PreparedConditions;

// The conditions loaded and the data file streamed through the data stage for the filtered base, as
// the pipeline does. The count lines go to a run log beside the output, as in a real run.
bool FilterStage(const std::string& input, const std::string& output) {
    RunLog log;
    OpenRunLog(log, LogPathOf(output));
    UnloadConditionList conditions;
    StreamScratch scratch;
    auto start = std::chrono::steady_clock::now();
    LoadConditions(conditions, std::move(PreparedConditions)); // as a run hands over the bytes it read
    auto loaded = std::chrono::steady_clock::now();
    StreamFilterResult result = StreamFilterDataFile(scratch, input, output, FilteredBase, conditions);
    auto done = std::chrono::steady_clock::now();
    WriteDocumentCountLines(log, result.Counts);
    WriteCatalogCountLines(log, result.Counts);
    PhaseSeconds[0] = std::chrono::duration<double>(loaded - start).count();
    PhaseSeconds[1] = std::chrono::duration<double>(done - loaded).count();
    PhaseSeconds[2] = 0;
    CloseRunLog(log);
    return result.Outcome == StreamOutcome::Written;
}

// The same through the whole-tree stage: the file read into one tree, filtered, written back.
bool TreeFilterStage(const std::string& input, const std::string& output) {
    RunLog log;
    OpenRunLog(log, LogPathOf(output));
    UnloadConditionList conditions;
    FilterCounts counts;
    auto start = std::chrono::steady_clock::now();
    LoadConditions(conditions, std::move(PreparedConditions)); // as a run hands over the bytes it read
    DataFile read = ReadDataFile(input);
    auto readDone = std::chrono::steady_clock::now();
    bool written = false;
    if (read.Status == DataFileStatus::Read) {
        NodeList& content = *CurrentNode(*read.Top)->Children;
        DataNode* documents = FindByTag(content, DocumentsTag);
        if (documents != nullptr && documents->Children != nullptr)
            FilterDocuments(read.Pool, *documents->Children, FilteredBase, conditions, log, counts);
        DataNode* references = FindByTag(content, ReferencesTag);
        if (references != nullptr && references->Children != nullptr)
            FilterCatalogItems(read.Pool, *references->Children, FilteredBase, conditions, log, counts);
        auto filterDone = std::chrono::steady_clock::now();
        written = WriteDataFile(output, content);
        auto writeDone = std::chrono::steady_clock::now();
        FreeDataFile(read);
        PhaseSeconds[0] = std::chrono::duration<double>(readDone - start).count();
        PhaseSeconds[1] = std::chrono::duration<double>(filterDone - readDone).count();
        PhaseSeconds[2] = std::chrono::duration<double>(writeDone - filterDone).count();
    }
    CloseRunLog(log);
    return written;
}

// The lines of the conditions file are made before the clock starts; parsing them is timed.
void PrepareShortList() {
    PreparedConditions = ConditionFileBytes(FilteredBaseLines());
}

void PrepareLongList() {
    PreparedConditions = ConditionFileBytes(LongListLinesInOrder(LongListLines));
}

void PrepareVeryLongList() {
    PreparedConditions = ConditionFileBytes(LongListLinesInOrder(VeryLongListLines));
}

// The names of the regular files in `folder`.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::vector<FolderEntry> entries;
    SystemError error;
    ListFolder(folder, entries, error);
    for (const FolderEntry& entry : entries)
        if (entry.Kind != EntryKind::Folder && entry.Kind != EntryKind::Link)
            names.push_back(entry.Name);
    return names;
}

// What the pipeline does with the archives but the filtering: every archive of the input folder
// extracted into a work folder of its own and packed from there into the output folder, with the
// commands and switches of the pipeline.
bool RepackStage(const std::string& inputFolder, const std::string& outputFolder) {
    std::vector<std::string> names = FilesIn(inputFolder);
    if (names.empty())
        return false;
    int n = 0;
    for (const std::string& name : names) {
        std::string workFolder =
            inputFolder + std::string(Separator) + "REPACK" + std::to_string(n++) + std::string(Separator);
        SystemError error;
        if (CreateFolder(workFolder, error) != CreateFolderResult::Created) {
            std::fprintf(stderr, "exchange-bench: cannot create %s\n", workFolder.c_str());
            return false;
        }
        std::string inputArchive = inputFolder + std::string(Separator) + name;
        std::string outputArchive = outputFolder + std::string(Separator) + name;
        int code = StartArchiver({"e", {"-y", "-ibck", "-o+"}, {inputArchive, "*.*", workFolder}});
        if (code == ArchiverSuccess)
            code = StartArchiver({"a", {"-y", "-ibck", "-ep"}, {outputArchive, workFolder}});
        const bool done = code == ArchiverSuccess;
        if (!done)
            std::fprintf(stderr, "exchange-bench: the archiver gave %d on %s\n", code, inputArchive.c_str());
        RemoveFolderTree(workFolder);
        if (!done)
            return false;
    }
    return true;
}

struct Stage {
    const char* Name;
    bool (*Run)(const std::string& input, const std::string& output);
    void (*Prepare)() = nullptr; // before the clock starts, when there is something to prepare
};

constexpr std::string_view CopyName = "copy";
#ifndef _WIN32
constexpr std::string_view SystemCopyName = "cp";
#endif
constexpr std::string_view ReadWriteName = "read+write";
constexpr std::string_view ShortFilterName = "filter-10";
constexpr std::string_view LongFilterName = "filter-10000";
constexpr std::string_view VeryLongFilterName = "filter-100000";
constexpr std::string_view TreeFilterName = "tree-filter-10";

// The stages on the data file, in the order printed; the first is the plain copy.
const Stage Stages[] = {
    {"copy", CopyStage},
#ifndef _WIN32
    {"cp", SystemCopyStage},
#endif
    {"read+write", ReadWriteStage},
    {"filter-10", FilterStage, PrepareShortList},
    {"filter-10000", FilterStage, PrepareLongList},
    {"filter-100000", FilterStage, PrepareVeryLongList},
    {"tree-filter-10", TreeFilterStage, PrepareShortList},
};

// The stage of the whole run's comparison, on folders.
const Stage RepackStageEntry = {"repack", RepackStage};

// The heap as a run has it before its data stage: what a preparation made and dropped (the many short
// strings of a long conditions list; a run reads its conditions file as one text) is gathered before
// the clock starts, not by the stage's first allocation.
void TidyHeap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

int RunStage(const std::string& name, const std::string& input, const std::string& output) {
    std::vector<Stage> all(std::begin(Stages), std::end(Stages));
    all.push_back(RepackStageEntry);
    for (const Stage& stage : all) {
        if (name != stage.Name)
            continue;
        if (stage.Prepare != nullptr) {
            stage.Prepare();
            TidyHeap();
        }
        auto start = std::chrono::steady_clock::now();
        bool ok = stage.Run(input, output);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            std::fprintf(stderr, "exchange-bench: stage %s failed on %s\n", stage.Name, input.c_str());
            return 1;
        }
        std::printf("%.6f %lld %.6f %.6f %.6f\n", seconds, OwnPeakKilobytes(), PhaseSeconds[0],
                    PhaseSeconds[1], PhaseSeconds[2]);
        return 0;
    }
    std::fprintf(stderr, "exchange-bench: no stage %s\n", name.c_str());
    return 2;
}

// ---- Measuring -------------------------------------------------------------------------------------

struct Measure {
    double Seconds = 0;
    long long PeakKilobytes = -1;
    double Phases[3] = {0, 0, 0}; // of a filter stage: read, filter, write
    bool Ok = false;
};

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// One stage in a process of its own, so that the peaks of the stages do not mix. The paths must not
// end in a backslash (it would take the closing quote).
Measure RunInChild(const std::string& self, const Stage& stage, const std::string& input,
                   const std::string& output, const std::string& report) {
    std::string command = Quoted(self) + " --stage " + Quoted(stage.Name) + " " + Quoted(input) + " " +
                          Quoted(output) + " > " + Quoted(report);
#ifdef _WIN32
    // The command interpreter takes off the first and the last quote of the whole text.
    command = "\"" + command + "\"";
#endif
    Measure measure;
    if (std::system(command.c_str()) != 0)
        return measure;
    std::ifstream in(report);
    measure.Ok = static_cast<bool>(in >> measure.Seconds >> measure.PeakKilobytes >> measure.Phases[0] >>
                                   measure.Phases[1] >> measure.Phases[2]);
    return measure;
}

void Keep(Measure& best, const Measure& measure) {
    if (!best.Ok || measure.Seconds < best.Seconds)
        best = measure;
}

Measure BestOf(const std::vector<Measure>& measures) {
    Measure best;
    for (const Measure& measure : measures)
        Keep(best, measure);
    return best;
}

// "x copy" is the best time against the copy's best; "paired" the median of the ratios to the copy
// of the same round (only the stages on the data file run in rounds).
void PrintHeader() {
    std::printf("%-8s %-12s %10s %10s %10s %8s %12s %10s\n", "size MB", "stage", "seconds", "MB/s", "x copy",
                "paired", "peak MB", "x size");
}

void PrintRow(double megabytes, std::string_view name, const Measure& measure, double copySeconds,
              double paired = 0) {
    double peak = static_cast<double>(measure.PeakKilobytes) / 1024.0;
    char pairedText[16] = "-";
    if (paired > 0)
        std::snprintf(pairedText, sizeof pairedText, "%.2f", paired);
    std::printf("%-8.1f %-12.*s %10.3f %10.1f %10.2f %8s %12.1f %10.2f\n", megabytes,
                static_cast<int>(name.size()), name.data(), measure.Seconds, megabytes / measure.Seconds,
                measure.Seconds / copySeconds, pairedText, peak, peak / megabytes);
    std::fflush(stdout);
}

void PrintTarget(const char* what, double ratio, double target) {
    std::printf("         %-52s %6.3f   (target <= %.2f: %s)\n", what, ratio, target,
                ratio <= target ? "met" : "MISSED");
    std::fflush(stdout);
}

void DeleteFileQuietly(const std::string& path) {
    SystemError error;
    DeleteFileAt(path, error);
}

long long SizeOfFile(const std::string& path) {
    SystemError error;
    FileHandle file = OpenFileAt(path, OpenMode::ReadExisting, error);
    if (file == NoFile)
        return -1;
    long long size = FileSizeOf(file, error);
    CloseFile(file, error);
    return size;
}

// The number of groups (opening braces) of a file, for its density.
long long GroupsIn(const std::string& path) {
    SystemError error;
    FileHandle in = OpenFileAt(path, OpenMode::ReadExisting, error);
    if (in == NoFile)
        return 1;
    std::vector<char> buffer(std::size_t{1} << 20);
    long long groups = 0;
    for (long long got; (got = ReadFromFile(in, buffer.data(), buffer.size(), error)) > 0;)
        groups += std::count(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got), '{');
    CloseFile(in, error);
    return std::max(groups, 1LL);
}

double Megabytes(long long bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// True when both files hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b) {
    SystemError error;
    FileHandle first = OpenFileAt(a, OpenMode::ReadExisting, error);
    FileHandle second = OpenFileAt(b, OpenMode::ReadExisting, error);
    bool same = first != NoFile && second != NoFile;
    std::vector<char> x(std::size_t{1} << 20);
    std::vector<char> y(x.size());
    while (same) {
        std::size_t got = 0;
        std::size_t have = 0;
        if (!ReadAll(first, x.data(), x.size(), got, error) ||
            !ReadAll(second, y.data(), y.size(), have, error)) {
            same = false;
            break;
        }
        same = have == got && std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(got), y.begin());
        if (got < x.size())
            break;
    }
    if (first != NoFile)
        CloseFile(first, error);
    if (second != NoFile)
        CloseFile(second, error);
    return same;
}

// The count after `text` in the run log, summed over its lines; -1 when no line holds it.
long long CountInLog(const std::string& bytes, std::string_view text) {
    long long total = -1;
    for (std::size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) {
        long long count = 0;
        for (std::size_t i = at + text.size(); i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i)
            count = count * 10 + (bytes[i] - '0');
        total = (total < 0 ? 0 : total) + count;
    }
    return total;
}

void PrintFilterCounts(const std::string& logPath) {
    std::string bytes;
    if (!ReadWholeFile(logPath, OpenMode::ReadExisting, bytes)) {
        std::printf("         (no run log of the filter stage)\n");
        return;
    }
    std::printf("         filtered for %.*s: documents %lld -> %lld, catalog items %lld -> %lld\n",
                static_cast<int>(FilteredBase.size()), FilteredBase.data(),
                CountInLog(bytes, DocumentsBeforeUnload), CountInLog(bytes, DocumentsAfterUnload),
                CountInLog(bytes, CatalogItemsBeforeUnload), CountInLog(bytes, CatalogItemsAfterUnload));
}

// The median of the ratios a[k] / b[k], the two taken in the same round.
double PairedMedian(const std::vector<Measure>& a, const std::vector<Measure>& b) {
    std::vector<double> ratios;
    for (std::size_t k = 0; k < a.size() && k < b.size(); ++k)
        ratios.push_back(a[k].Seconds / b[k].Seconds);
    if (ratios.empty())
        return 0;
    std::sort(ratios.begin(), ratios.end());
    const std::size_t middle = ratios.size() / 2;
    return ratios.size() % 2 != 0 ? ratios[middle] : (ratios[middle - 1] + ratios[middle]) / 2;
}

// The stages on one generated data file, and the targets of the filters. The stages run in rounds,
// each stage once in every round (the whole-tree stage in the last one only), so that a ratio can be
// taken between two stages of the same round: a shared machine drifts by more than the differences
// measured, and the median of such paired ratios is what the targets are judged by. The best time of
// each stage is shown beside it.
bool BenchDataFile(const std::string& self, const std::string& input, double megabytes, double& copySeconds,
                   double& longSeconds) {
    const std::string report = input + ".txt";
    const std::size_t stageCount = std::size(Stages);
    std::vector<std::vector<Measure>> rounds(stageCount);
    const int runs = Runs > 0 ? Runs : DataFileRuns;
    for (int run = 0; run < runs; ++run) {
        for (std::size_t i = 0; i < stageCount; ++i) {
            const Stage& stage = Stages[i];
            if (stage.Name == TreeFilterName && run + 1 != runs)
                continue;
            const std::string output = input + "." + stage.Name;
            DeleteFileQuietly(LogPathOf(output));
            DeleteFileQuietly(output);
            SettleWrites();
            Measure measure = RunInChild(self, stage, input, output, report);
            if (!measure.Ok) {
                std::fprintf(stderr, "exchange-bench: stage %s failed\n", stage.Name);
                return false;
            }
            rounds[i].push_back(measure);
        }
    }
    auto roundsOf = [&](std::string_view name) -> const std::vector<Measure>& {
        for (std::size_t i = 0; i < stageCount; ++i)
            if (Stages[i].Name == name)
                return rounds[i];
        return rounds[0];
    };
    const std::vector<Measure>& copyRounds = roundsOf(CopyName);
    copySeconds = BestOf(copyRounds).Seconds;
    // The whole-tree stage is paired with the copy of the last round, in which it ran.
    const std::vector<Measure> lastCopy(copyRounds.end() - 1, copyRounds.end());
    for (std::size_t i = 0; i < stageCount; ++i) {
        const Stage& stage = Stages[i];
        const Measure best = BestOf(rounds[i]);
        if (stage.Name == LongFilterName)
            longSeconds = best.Seconds;
        const std::vector<Measure>& pairedCopy = stage.Name == TreeFilterName ? lastCopy : copyRounds;
        PrintRow(megabytes, stage.Name, best, copySeconds, PairedMedian(rounds[i], pairedCopy));
        if (stage.Prepare != nullptr)
            std::printf("         %-12s conditions+read %.3f s, filter %.3f s, write %.3f s\n", stage.Name,
                        best.Phases[0], best.Phases[1], best.Phases[2]);
    }
    DeleteFileQuietly(report);

    const std::string shortOutput = input + "." + std::string(ShortFilterName);
    const std::string longOutput = input + "." + std::string(LongFilterName);
    PrintFilterCounts(LogPathOf(shortOutput));
    const std::string veryLongOutput = input + "." + std::string(VeryLongFilterName);
    const std::string treeOutput = input + "." + std::string(TreeFilterName);
    std::printf(
        "         filtered file %.1f MB of %.1f MB; 10, 10000 and 100000 lines and the whole tree give "
        "the same bytes: %s\n",
        Megabytes(SizeOfFile(shortOutput)), megabytes,
        SameBytes(shortOutput, longOutput) && SameBytes(shortOutput, veryLongOutput) &&
                SameBytes(shortOutput, treeOutput)
            ? "yes"
            : "NO");
    // The targets by the median of the paired ratios.
    const std::vector<Measure>& readWrite = roundsOf(ReadWriteName);
    const std::vector<Measure>& shortFilter = roundsOf(ShortFilterName);
    const std::vector<Measure>& longFilter = roundsOf(LongFilterName);
    PrintTarget("read+write / copy", PairedMedian(readWrite, copyRounds), 2.0);
    PrintTarget("read+filter+write (10 lines) / copy", PairedMedian(shortFilter, copyRounds), 2.5);
    PrintTarget("read+filter+write (10000 lines) / copy", PairedMedian(longFilter, copyRounds), 2.5);
    PrintTarget("filter 100000 lines / 10 lines", PairedMedian(roundsOf(VeryLongFilterName), shortFilter),
                1.10);
#ifndef _WIN32
    // The system's cp copies inside the kernel: the same targets against it, for comparison.
    const std::vector<Measure>& systemCopy = roundsOf(SystemCopyName);
    PrintTarget("read+write / cp", PairedMedian(readWrite, systemCopy), 2.0);
    PrintTarget("read+filter+write (10 lines) / cp", PairedMedian(shortFilter, systemCopy), 2.5);
    PrintTarget("read+filter+write (10000 lines) / cp", PairedMedian(longFilter, systemCopy), 2.5);
#endif
    for (const Stage& stage : Stages) {
        const std::string output = input + "." + stage.Name;
        DeleteFileQuietly(output);
        DeleteFileQuietly(LogPathOf(output));
    }
    return true;
}

// ---- The whole run ---------------------------------------------------------------------------------

bool WriteTextFile(const std::string& path, const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines)
        bytes += line + "\r\n";
    return WriteFileBytes(path, bytes);
}

bool MakeFolder(const std::string& path) {
    SystemError error;
    return CreateFolder(path, error) == CreateFolderResult::Created;
}

// Deletes the regular files of a folder.
void EmptyFolder(const std::string& folder) {
    for (const std::string& name : FilesIn(folder))
        DeleteFileQuietly(folder + std::string(Separator) + name);
}

struct RunFolders {
    std::string Root;
    std::string Settings;  // filters every base of the run
    std::string Untouched; // the same archives and conditions, under base names no condition names
    std::string Input;
    std::string Output;
    std::string Repacked;
};

// Three archives of generated data files holding `megabytes` MB together, and a settings folder
// whose conditions are the long list and whose base list names the three archives.
bool PrepareRun(const RunFolders& folders, unsigned long long seed, unsigned long long megabytes,
                long long& dataBytes, long long& archiveBytes) {
    const std::string sep(Separator);
    if (!MakeFolder(folders.Root) || !MakeFolder(folders.Settings) || !MakeFolder(folders.Untouched) ||
        !MakeFolder(folders.Input) || !MakeFolder(folders.Output) || !MakeFolder(folders.Repacked))
        return false;
    std::vector<std::string> baseList = {folders.Input, folders.Output};
    std::vector<std::string> untouchedList = baseList;
    dataBytes = 0;
    archiveBytes = 0;
    for (int i = 0; i < RunArchives; ++i) {
        const unsigned long long share =
            megabytes / RunArchives + (i < static_cast<int>(megabytes % RunArchives));
        const std::string base = BaseName(i + 1);
        const std::string source = folders.Root + sep + "source" + std::to_string(i) + sep;
        const std::string dataFile = source + "1CV77.DAT";
        const std::string archive = folders.Input + sep + base + ".zip";
        if (!MakeFolder(source) ||
            !GenerateDataFile(seed + static_cast<unsigned long long>(i), static_cast<std::size_t>(share),
                              GeneratorOptions{}, dataFile))
            return false;
        dataBytes += SizeOfFile(dataFile);
        if (StartArchiver({"a", {"-y", "-ibck", "-ep"}, {archive, source}}) != ArchiverSuccess)
            return false;
        RemoveFolderTree(source);
        archiveBytes += SizeOfFile(archive);
        baseList.push_back("1," + base + "," + base + ".zip");
        untouchedList.push_back("1,Other" + std::to_string(i + 1) + "," + base + ".zip");
    }
    std::vector<std::string> conditions = LongListLinesInOrder(LongListLines);
    return WriteTextFile(folders.Settings + sep + "1C_VEMA2.dat", conditions) &&
           WriteTextFile(folders.Settings + sep + "1C_BASE2.dat", baseList) &&
           WriteTextFile(folders.Untouched + sep + "1C_VEMA2.dat", conditions) &&
           WriteTextFile(folders.Untouched + sep + "1C_BASE2.dat", untouchedList);
}

// The program whose run is timed: the one named, else the one beside this program, else the one
// this benchmark was built with.
std::string FilterProgram(const std::string& named) {
    if (!named.empty())
        return named;
#ifdef _WIN32
    std::string beside = ProgramFolder() + "exchange-filter.exe";
#else
    std::string beside = ProgramFolder() + "exchange-filter";
#endif
    if (PathExists(beside))
        return beside;
#ifdef EXCHANGE_FILTER_PROGRAM
    return EXCHANGE_FILTER_PROGRAM;
#else
    return beside;
#endif
}

// One timed run of the program on the settings folder; it must end with 0 and leave every archive.
Measure RunProgram(const std::string& program, const std::string& settings, const RunFolders& folders) {
    Measure measure;
    auto start = std::chrono::steady_clock::now();
    ChildResult child = RunChildProcess(program, {settings + std::string(Separator)});
    measure.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measure.PeakKilobytes = child.PeakKilobytes;
    if (!child.Started || child.ExitCode != 0) {
        std::fprintf(stderr, "exchange-bench: %s did not complete (exit %d)\n", program.c_str(),
                     child.ExitCode);
        return measure;
    }
    measure.Ok = FilesIn(folders.Output).size() == static_cast<std::size_t>(RunArchives);
    if (!measure.Ok)
        std::fprintf(stderr, "exchange-bench: %s left %zu of %d archives\n", program.c_str(),
                     FilesIn(folders.Output).size(), RunArchives);
    return measure;
}

bool BenchWholeRun(const std::string& self, const std::string& program, const std::string& stem,
                   unsigned long long seed, unsigned long long size, double copySecondsPerMegabyte) {
    const std::string sep(Separator);
    RunFolders folders;
    folders.Root = stem + "-run";
    folders.Settings = folders.Root + sep + "settings";
    folders.Untouched = folders.Root + sep + "settings-untouched";
    folders.Input = folders.Root + sep + "in";
    folders.Output = folders.Root + sep + "out";
    folders.Repacked = folders.Root + sep + "repacked";
    RemoveFolderTree(folders.Root);

    long long dataBytes = 0;
    long long archiveBytes = 0;
    bool ok = PrepareRun(folders, seed, size, dataBytes, archiveBytes);
    if (!ok)
        std::fprintf(stderr, "exchange-bench: cannot prepare the archives in %s\n", folders.Root.c_str());
    const double megabytes = Megabytes(dataBytes);
    const double copySeconds = copySecondsPerMegabyte * megabytes;
    const std::string report = folders.Root + sep + "report.txt";

    const int runs = Runs > 0 ? Runs : WholeRunRuns;
    Measure repack;
    Measure run;
    Measure untouched;
    for (int attempt = 0; ok && attempt < runs; ++attempt) {
        Measure measure = RunInChild(self, RepackStageEntry, folders.Input, folders.Repacked, report);
        ok = measure.Ok;
        Keep(repack, measure);
        EmptyFolder(folders.Repacked);
    }
    for (int attempt = 0; ok && attempt < runs; ++attempt) {
        Measure measure = RunProgram(program, folders.Settings, folders);
        ok = measure.Ok;
        Keep(run, measure);
        EmptyFolder(folders.Output);
        DeleteFileQuietly(folders.Settings + sep + "log.txt");
    }
    for (int attempt = 0; ok && attempt < runs; ++attempt) {
        Measure measure = RunProgram(program, folders.Untouched, folders);
        ok = measure.Ok;
        Keep(untouched, measure);
        EmptyFolder(folders.Output);
        DeleteFileQuietly(folders.Untouched + sep + "log.txt");
    }
    if (ok) {
        std::printf("         whole run: %d zip archives, %.1f MB of data in %.1f MB of archives\n",
                    RunArchives, megabytes, Megabytes(archiveBytes));
        PrintRow(megabytes, RepackStageEntry.Name, repack, copySeconds);
        PrintRow(megabytes, "whole-run", run, copySeconds);
        PrintRow(megabytes, "run-keep-all", untouched, copySeconds);
        PrintTarget("whole run / extract+repack", run.Seconds / repack.Seconds, 1.2);
        PrintTarget("whole run, nothing removed / extract+repack", untouched.Seconds / repack.Seconds, 1.2);
    } else {
        std::fprintf(stderr, "exchange-bench: the whole-run stage failed\n");
    }
    if (!KeepRunFolders)
        RemoveFolderTree(folders.Root);
    return ok;
}

// ---- Entry -----------------------------------------------------------------------------------------

int Usage() {
    std::fputs("usage: exchange-bench [--dir FOLDER] [--seed N] [--program PATH] [--runs N] [--keep]\n"
               "                      [--stages-only] [SIZE_MB ...]   (default sizes: 250 500)\n"
               "       exchange-bench --stage NAME INPUT OUTPUT\n",
               stderr);
    return 2;
}

std::string TemporaryFolder() {
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return value;
    }
#ifdef _WIN32
    return ".";
#else
    return "/tmp";
#endif
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "--stage")
        return RunStage(args[1], args[2], args[3]);

    std::string folder = TemporaryFolder();
    std::string program;
    unsigned long long seed = 1;
    std::vector<unsigned long long> sizes;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--dir" && i + 1 < args.size()) {
            folder = args[++i];
        } else if (args[i] == "--seed" && i + 1 < args.size()) {
            seed = std::strtoull(args[++i].c_str(), nullptr, 10);
        } else if (args[i] == "--runs" && i + 1 < args.size()) {
            Runs = std::max(1, std::atoi(args[++i].c_str()));
        } else if (args[i] == "--keep") {
            KeepRunFolders = true;
        } else if (args[i] == "--stages-only") {
            StagesOnly = true;
        } else if (args[i] == "--program" && i + 1 < args.size()) {
            program = args[++i];
        } else {
            char* end = nullptr;
            unsigned long long size = std::strtoull(args[i].c_str(), &end, 10);
            if (end == args[i].c_str() || *end != '\0' || size == 0)
                return Usage();
            sizes.push_back(size);
        }
    }
    if (sizes.empty())
        sizes = {250, 500};
    program = FilterProgram(program);

    std::string self = argv[0];
    std::string base = folder + std::string(Separator) + "exchange-bench-" + std::to_string(seed);
    int status = 0;
    PrintHeader();
    // The best times of the 10 000-line stage and of the copy of each size and density, for the growth
    // with the size: the copy's own growth shows what the system adds (the page cache writes out a
    // large output while it is being written).
    struct Growth {
        double Megabytes = 0;
        double Seconds = 0;
        double CopySeconds = 0;
    };
    std::vector<Growth> growth[2];
    for (unsigned long long size : sizes) {
        std::string stem = base + "-" + std::to_string(size);
        double copySeconds = 0;
        for (int dense = 0; dense < 2; ++dense) {
            std::string input = stem + (dense != 0 ? "-dense" : "") + ".dat";
            GeneratorOptions options;
            options.Dense = dense != 0;
            if (!GenerateDataFile(seed, static_cast<std::size_t>(size), options, input)) {
                std::fprintf(stderr, "exchange-bench: cannot write %s\n", input.c_str());
                return 1;
            }
            double megabytes = Megabytes(SizeOfFile(input));
            std::printf("%s file, %.0f bytes per group\n", dense != 0 ? "dense" : "default",
                        static_cast<double>(SizeOfFile(input)) / static_cast<double>(GroupsIn(input)));
            double longSeconds = 0;
            double copy = 0;
            bool ok = BenchDataFile(self, input, megabytes, copy, longSeconds);
            DeleteFileQuietly(input);
            if (!ok)
                return 1;
            if (dense == 0)
                copySeconds = copy;
            growth[dense].push_back({megabytes, longSeconds, copy});
        }
        // The whole run is set against the copy of the same amount of data as well.
        if (!StagesOnly && !BenchWholeRun(self, program, stem, seed, size,
                                          copySeconds / Megabytes(static_cast<long long>(size) << 20)))
            status = 1;
    }
    for (int dense = 0; dense < 2; ++dense) {
        for (const Growth& whole : growth[dense]) {
            for (const Growth& half : growth[dense]) {
                if (half.Megabytes * 1.9 < whole.Megabytes && whole.Megabytes < half.Megabytes * 2.1)
                    std::printf("%s: filter-10000 at %.0f MB / at %.0f MB: %.2f (target at most 2.10); "
                                "the copy's: %.2f\n",
                                dense != 0 ? "dense" : "default", whole.Megabytes, half.Megabytes,
                                whole.Seconds / half.Seconds, whole.CopySeconds / half.CopySeconds);
            }
        }
    }
    return status;
}
