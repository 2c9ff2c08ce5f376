// The base pipeline: a fresh work folder, unpacking, reading, filtering, writing back, packing and
// clean-up for one base.
//
// What the pipeline guarantees after any failure: the input archive is only ever read, the work folder
// stays as it then is, and OutputFolder holds either the old archive or the complete new one, never a
// partial file under any name. The old archive is replaced in one step by a complete archive that was
// packed beside it, in a folder of our own inside OutputFolder (same volume, and out of the way of
// anyone who collects the archives of OutputFolder by their names).
#include "pipeline/BasePipeline.h"

#include "datafile/DataFileReader.h"
#include "datafile/DataFileWriter.h"
#include "datafile/NodeTree.h"
#include "filters/CatalogFilter.h"
#include "filters/DocumentFilter.h"
#include "filters/StreamFilter.h"
#include "pipeline/PipelineMessages.h"
#include "pipeline/WorkFolderRemoval.h"
#include "platform/Platform.h"
#include "settings/BaseList.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Work folders TEMP0 to TEMP99 999 are tried; a search that finds them all taken gives up.
constexpr int WorkFolderLimit = 100000;

// The data file names, in the order of preference.
constexpr std::string_view DataFileNames[] = {"1CV77.DAT", "1Cv77Chs.dat"};

constexpr std::string_view DocumentsTag = "\"Documents\"";
constexpr std::string_view ReferencesTag = "\"References\"";

// The folder inside OutputFolder where the new archive is packed before it replaces the old one.
constexpr std::string_view PackFolderName = "~exchange-filter.tmp";

void WriteBaseLine(const Run& run, const BaseEntry& entry, std::string_view text) {
    WriteLogLine(*run.Log, {"-", entry.BaseName, text});
}

void WriteBaseLine(const Run& run, const BaseEntry& entry, std::string_view text, const std::string& path) {
    WriteLogLine(*run.Log, {"-", entry.BaseName, text, ShownPath(path), PathMessageEnd});
}

// Creates the first free work folder InputFolder\TEMPn\ and gives its path with the trailing
// backslash. Folders left by earlier runs are skipped, never reused. False after the error line.
bool CreateWorkFolder(const Run& run, const BaseEntry& entry, std::string& workFolder) {
    for (int n = 0; n < WorkFolderLimit; ++n) {
        workFolder = run.InputFolder + "\\TEMP" + FormatNumber(n) + "\\";
        SystemError error;
        CreateFolderResult result = CreateFolder(workFolder, error);
        if (result == CreateFolderResult::Created)
            return true;
        if (result == CreateFolderResult::Failed)
            break;
    }
    WriteBaseLine(run, entry, WorkFolderNotCreated, workFolder);
    return false;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

// The name of a file (not a folder or a link) in `workFolder` that equals `name` but for the case of
// its ASCII letters; empty when there is none. Windows file systems ignore case, so an archive made
// there may hold "1cv77.dat"; on Linux the listing finds it.
std::string FindNameIgnoringCase(const std::string& workFolder, std::string_view name) {
    std::vector<FolderEntry> entries;
    SystemError error;
    ListFolder(workFolder.substr(0, workFolder.size() - 1), entries, error);
    for (const FolderEntry& found : entries)
        if (found.Kind != EntryKind::Folder && found.Kind != EntryKind::Link &&
            EqualIgnoringAsciiCase(found.Name, name))
            return found.Name;
    return {};
}

// The data file the archive brought: "1CV77.DAT", else "1Cv77Chs.dat", each under its exact name
// first and then in any letter case. False when there is none.
bool FindDataFile(const std::string& workFolder, std::string& dataFile) {
    for (std::string_view name : DataFileNames) {
        dataFile = workFolder + std::string(name);
        if (PathExists(dataFile))
            return true;
        std::string other = FindNameIgnoringCase(workFolder, name);
        if (!other.empty()) {
            dataFile = workFolder + other;
            return true;
        }
    }
    return false;
}

// A path in `folder` that no file of the archive has taken: `stem`, then a number when needed.
std::string UnusedPath(const std::string& folder, std::string_view stem) {
    std::string path = folder + std::string(stem);
    for (long long n = 1; PathExists(path); ++n)
        path = folder + std::string(stem) + PlainNumber(n);
    return path;
}

// The file's data has reached the disk, so that the archive which replaces the old one is complete
// there too. Opened for writing: Windows flushes only a handle that may write.
bool SyncWholeFile(const std::string& path) {
    SystemError error;
    FileHandle file = OpenFileAt(path, OpenMode::ReadWriteExisting, error);
    if (file == NoFile)
        return false;
    bool synced = SyncFile(file, error);
    return CloseFile(file, error) && synced;
}

bool IsReadOnlyFile(const std::string& path) {
    bool readOnly = false;
    SystemError error;
    return ReadReadOnlyMark(path, readOnly, error) && readOnly;
}

// Filters the tree of `file` whose outermost group has the content list `content`.
void FilterTree(const Run& run, const BaseEntry& entry, DataFile& file, NodeList& content,
                FilterCounts& counts) {
    WriteBaseLine(run, entry, DocumentsProcessing);
    DataNode* documents = FindByTag(content, DocumentsTag);
    if (documents != nullptr && documents->Children != nullptr)
        FilterDocuments(file.Pool, *documents->Children, entry.BaseName, run.Conditions, *run.Log, counts);

    WriteBaseLine(run, entry, CatalogsProcessing);
    DataNode* references = FindByTag(content, ReferencesTag);
    if (references != nullptr && references->Children != nullptr)
        FilterCatalogItems(file.Pool, *references->Children, entry.BaseName, run.Conditions, *run.Log,
                           counts);
}

// Puts the new data file in the place of the data file; false after the error line, the new file
// deleted.
bool ReplaceDataFile(const Run& run, const BaseEntry& entry, bool written, const std::string& newDataFile,
                     const std::string& dataFile) {
    SystemError error;
    if (!written || !ReplaceFileWith(newDataFile, dataFile, error)) {
        SystemError ignored;
        DeleteFileAt(newDataFile, ignored);
        WriteBaseLine(run, entry, DataFileNotWritten, dataFile);
        return false;
    }
    WriteBaseLine(run, entry, UnloadFinished);
    return true;
}

// A dry run's base ends with its filters: what they counted is the dry run's.
void EndDryRun(const Run& run, const FilterCounts& counts) {
    run.DryRun->Counts = counts;
    run.DryRun->Filtered = true;
}

// The whole-tree stage: the file read into one tree, filtered, and written to the new file (in a dry
// run, not written).
bool FilterWholeTree(const Run& run, const BaseEntry& entry, const std::string& dataFile,
                     const std::string& newDataFile) {
    DataFile file = ReadDataFile(dataFile);
    if (file.Status == DataFileStatus::CannotOpen || file.Status == DataFileStatus::ReadFailed) {
        WriteBaseLine(run, entry, DataFileNotOpened, dataFile);
        return false;
    }
    DataNode* outermost = file.Status == DataFileStatus::Read ? CurrentNode(*file.Top) : nullptr;
    if (outermost == nullptr || outermost->Children == nullptr) {
        FreeDataFile(file);
        WriteBaseLine(run, entry, DataFileMalformed, dataFile);
        return false;
    }
    NodeList& content = *outermost->Children;

    FilterCounts counts;
    FilterTree(run, entry, file, content, counts);
    if (run.DryRun != nullptr) {
        FreeDataFile(file);
        EndDryRun(run, counts);
        return true;
    }

    WriteBaseLine(run, entry, UnloadStarted);
    SystemError error;
    bool written = WriteDataFile(newDataFile, content, error);
    FreeDataFile(file);
    return ReplaceDataFile(run, entry, written, newDataFile, dataFile);
}

// Reads, filters and writes back the data file. The filtered file is written to a new file beside it
// (its path in `newDataFile` as soon as it is chosen), which replaces the data file only once it is
// complete: a failed write leaves the data file as the archive had it, and the base is not packed. The
// file is streamed: what stays goes to the new file while the file is read, and the lines that tell
// of the filtering are written once the whole file has been read and found well-formed, in the same
// order as the whole-tree stage writes them. A file that streaming leaves to the whole-tree stage is
// read again whole. A dry run reads and judges the same way, stops after the filters and writes
// nothing. False after the error line.
bool FilterDataFile(const Run& run, const BaseEntry& entry, const std::string& workFolder,
                    const std::string& dataFile, std::string& newDataFile) {
    SystemError error;
    FileHandle probe = OpenFileAt(dataFile, OpenMode::ReadWriteExisting, error);
    if (probe == NoFile) {
        WriteBaseLine(run, entry, DataFileNotOpened, dataFile);
        return false;
    }
    CloseFile(probe, error);

    WriteBaseLine(run, entry, DataFileLoading);
    if (run.DryRun == nullptr)
        newDataFile = UnusedPath(workFolder, "~1CV77.new");
    std::optional<StreamScratch> ownScratch;
    if (run.Scratch == nullptr)
        ownScratch.emplace();
    StreamScratch& scratch = run.Scratch != nullptr ? *run.Scratch : *ownScratch;
    StreamFilterResult result =
        StreamFilterDataFile(scratch, dataFile, newDataFile, entry.BaseName, run.Conditions);
    if (result.Outcome != StreamOutcome::Written && result.Outcome != StreamOutcome::WriteFailed &&
        !newDataFile.empty()) {
        SystemError ignored;
        DeleteFileAt(newDataFile, ignored);
    }
    switch (result.Outcome) {
    case StreamOutcome::CannotOpen:
    case StreamOutcome::ReadFailed:
        WriteBaseLine(run, entry, DataFileNotOpened, dataFile);
        return false;
    case StreamOutcome::Malformed:
        WriteBaseLine(run, entry, DataFileMalformed, dataFile);
        return false;
    case StreamOutcome::NeedsTree:
        return FilterWholeTree(run, entry, dataFile, newDataFile);
    case StreamOutcome::Written:
    case StreamOutcome::WriteFailed:
        break;
    }
    WriteBaseLine(run, entry, DocumentsProcessing);
    WriteDocumentCountLines(*run.Log, result.Counts);
    WriteBaseLine(run, entry, CatalogsProcessing);
    WriteCatalogCountLines(*run.Log, result.Counts);
    if (run.DryRun != nullptr) {
        EndDryRun(run, result.Counts);
        return true;
    }
    WriteBaseLine(run, entry, UnloadStarted);
    return ReplaceDataFile(run, entry, result.Outcome == StreamOutcome::Written, newDataFile, dataFile);
}

// Packs the work folder into a new archive beside OutputFolder's archives and puts it in the place of
// the old one in one step. False when no complete archive took the old one's place; then the old
// archive is untouched and nothing of the attempt is left in OutputFolder.
bool PackWorkFolder(const Run& run, const BaseEntry& entry, const std::string& workFolder) {
    std::string outputArchive = run.OutputFolder + "\\" + entry.ArchiveName;
    // A read-only archive is not ours to replace (the replacing rename of Windows refuses it anyway).
    if (IsReadOnlyFile(outputArchive))
        return false;

    std::string packFolder = run.OutputFolder + "\\" + std::string(PackFolderName);
    SystemError error;
    if (CreateFolder(packFolder, error) == CreateFolderResult::Failed)
        return false;
    // The archive name keeps its extension: the archiver chooses the format by it.
    std::string packedArchive = packFolder + "\\" + entry.ArchiveName;
    // One left by an interrupted run would be added to rather than replaced.
    if (PathExists(packedArchive)) {
        DeleteFileAnyway(packedArchive);
        if (PathExists(packedArchive)) {
            RemoveEmptyFolder(packFolder, error);
            return false;
        }
    }

    int code = RunArchiver({"a", {"-y", "-ibck", "-ep", "-df"}, {packedArchive, workFolder}});
    // WinRAR's warning (1) still leaves a usable archive when it made one.
    bool packed = (code == ArchiverSuccess || code == ArchiverWarning) && PathExists(packedArchive) &&
                  SyncWholeFile(packedArchive);
    bool replaced = packed && ReplaceFileWith(packedArchive, outputArchive, error);
    if (!replaced)
        DeleteFileAnyway(packedArchive);
    // Stays only when something in it could not be deleted.
    SystemError ignored;
    RemoveEmptyFolder(packFolder, ignored);
    return replaced;
}

// What one base has come to, for the clean-up when memory runs out part way.
struct BaseProgress {
    std::string DataFile;
    std::string NewDataFile;
};

void ProcessBaseSteps(const Run& run, const BaseEntry& entry, BaseProgress& progress) {
    WriteBaseLine(run, entry, ArchiveProcessingStarted);
    std::string inputArchive = run.InputFolder + "\\" + entry.ArchiveName;

    std::string workFolder;
    if (!CreateWorkFolder(run, entry, workFolder))
        return;
    if (run.DryRun != nullptr)
        run.DryRun->WorkFolder = workFolder;

    // Only a complete unpacking is filtered: a data file may appear from an archive that failed later.
    // The reason is what the archiver can say of a failure (WinRAR says nothing but its exit code).
    ArchiverReason reason;
    int code = RunArchiver({"e", {"-y", "-ibck", "-o+"}, {inputArchive, "*.*", workFolder}, &reason});
    std::string& dataFile = progress.DataFile;
    if (code != ArchiverSuccess || !FindDataFile(workFolder, dataFile)) {
        WriteBaseLine(run, entry, UnpackFailed);
        return;
    }

    if (!FilterDataFile(run, entry, workFolder, dataFile, progress.NewDataFile))
        return;
    // A dry run ends with the filters; the work folder is the dry run's to remove.
    if (run.DryRun != nullptr)
        return;

    if (!PackWorkFolder(run, entry, workFolder)) {
        WriteBaseLine(run, entry, PackFailed);
        return;
    }
    RemoveFolderTree(workFolder);
}

} // namespace

// Memory that runs out for one base ends that base only: what the tree held went with the base's data
// file value as the failure passed, and the work folder stays as after every other failure of the
// data file, with the data file as the archive had it.
void ProcessBase(const Run& run, const BaseEntry& entry) {
    BaseProgress progress;
    try {
        ProcessBaseSteps(run, entry, progress);
    } catch (const std::bad_alloc&) {
        SystemError ignored;
        if (!progress.NewDataFile.empty())
            DeleteFileAt(progress.NewDataFile, ignored);
        // Before a data file is chosen, the archive is what was being processed.
        std::string path =
            progress.DataFile.empty() ? run.InputFolder + "\\" + entry.ArchiveName : progress.DataFile;
        WriteBaseLine(run, entry, NotEnoughMemory, path);
    }
}
