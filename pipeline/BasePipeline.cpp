// The base pipeline: a fresh work folder, unpacking, reading, filtering, writing back, packing and
// clean-up for one base.
//
// What the pipeline guarantees after any failure: the input archive is only ever read, the work folder
// stays as it then is (but for one into which nothing was unpacked, which goes), and OutputFolder holds
// either the old archive or the complete new one, never a partial file under any name. Every failure
// line is followed by the line with its cause. The old archive is replaced in one step by a complete
// archive that was packed beside it, in a folder of our own inside OutputFolder (same volume, and out of
// the way of anyone who collects the archives of OutputFolder by their names). Runs that share
// OutputFolder, from other settings folders or other machines, share that folder too: each packs under
// names claimed for itself alone, moves only what it packed itself, and removes the folder only when it
// is empty.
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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Work folders TEMP0 to TEMP99999 are tried; a search that finds them all taken gives up.
constexpr int WorkFolderLimit = 100000;

// The name of a work folder: "TEMP" and the number in plain digits.
constexpr std::string_view WorkFolderStem = "TEMP";

// The data file names, in the order of preference.
constexpr std::string_view DataFileNames[] = {"1CV77.DAT", "1Cv77Chs.dat"};

constexpr std::string_view DocumentsTag = "\"Documents\"";
constexpr std::string_view ReferencesTag = "\"References\"";

// The folder inside OutputFolder where the new archive is packed before it replaces the old one.
constexpr std::string_view PackFolderName = "~exchange-filter.tmp";

// A claim in the pack folder is the file "P-N.lock" (P the process, N a number), created there only
// when no file of that name exists, and locked while its run packs. Its run packs the archive
// ArchiveName there as "P-N~ArchiveName": the name ends as the archive's does, and the archiver takes
// the format from the extension.
constexpr std::string_view ClaimExtension = ".lock";
constexpr char ClaimSeparator = '~';
// Claim numbers tried by one pack before it gives up.
constexpr int ClaimLimit = 1000;

void WriteBaseLine(const Run& run, const BaseEntry& entry, std::string_view text) {
    WriteLogLine(*run.Log, {"-", entry.BaseName, text});
}

void WriteBaseLine(const Run& run, const BaseEntry& entry, std::string_view text, const std::string& path) {
    WriteLogLine(*run.Log, {"-", entry.BaseName, text, ShownPath(path), PathMessageEnd});
}

// A failure line of the base, then the line with its cause.
void WriteFailure(const Run& run, const BaseEntry& entry, std::string_view text, const std::string& cause) {
    WriteBaseLine(run, entry, text);
    WriteCauseLine(*run.Log, {cause});
}

void WriteFailure(const Run& run, const BaseEntry& entry, std::string_view text, const std::string& path,
                  const std::string& cause) {
    WriteBaseLine(run, entry, text, path);
    WriteCauseLine(*run.Log, {cause});
}

// Creates the first free work folder InputFolder\TEMPn\ and gives its path with the trailing
// backslash. Folders left by earlier runs are skipped, never reused. False after the error line.
bool CreateWorkFolder(const Run& run, const BaseEntry& entry, std::string& workFolder) {
    SystemError error;
    for (int n = 0; n < WorkFolderLimit; ++n) {
        workFolder = run.InputFolder + "\\" + std::string(WorkFolderStem) + PlainNumber(n) + "\\";
        CreateFolderResult result = CreateFolder(workFolder, error);
        if (result == CreateFolderResult::Created)
            return true;
        if (result == CreateFolderResult::Failed) {
            WriteFailure(run, entry, WorkFolderNotCreated, workFolder, DescribeSystemError(error));
            return false;
        }
    }
    WriteFailure(run, entry, WorkFolderNotCreated, workFolder,
                 std::string(WorkFolderNumbersTaken.View()) + run.InputFolder);
    return false;
}

// What an archiver result says: its exit code with the meaning, or why there is none.
std::string ArchiverCause(const Run& run, int code) {
    if (code == ArchiverTimedOut)
        return std::string(ArchiverTimedOutAfter.View()) + PlainNumber(run.ArchiverTimeLimitMinutes) +
               std::string(ArchiverTimedOutUnit.View());
    if (code == ArchiverNotFound)
        return std::string(ArchiverNotFoundAt.View()) + ArchiverSearchPlaces();
    if (code < 0)
        return std::string(ArchiverNotStartedCause.View());
    std::string_view meaning = ArchiverCodeUnknown;
    for (const ArchiverCodeText& known : ArchiverCodeTexts)
        if (known.Code == code)
            meaning = known.Meaning;
    return std::string(ArchiverExitedWith.View()) + PlainNumber(code) +
           std::string(ArchiverCodeMeaning.View()) + std::string(meaning);
}

// The exit code's cause, and then what our own archiver said of the failure, where it said anything.
std::string ArchiverCause(const Run& run, int code, const ArchiverReason& reason) {
    std::string cause = ArchiverCause(run, code);
    std::string said;
    switch (reason.Fault) {
    case ArchiverFault::None:
        break;
    case ArchiverFault::NotAFile:
        said = FaultNotAFile.View();
        break;
    case ArchiverFault::UnknownFormat:
        said = FaultUnknownFormat.View();
        break;
    case ArchiverFault::MultiVolume:
        said = FaultMultiVolume.View();
        break;
    case ArchiverFault::Damaged:
        said = FaultDamaged.View();
        break;
    case ArchiverFault::TooLarge:
        said = FaultTooLarge.View();
        break;
    case ArchiverFault::NoMemory:
        said = FaultNoMemory.View();
        break;
    case ArchiverFault::System:
        said = DescribeSystemError(reason.Error);
        break;
    }
    if (!said.empty())
        cause += std::string(ArchiverFaultSeparator.View()) + said;
    return cause;
}

// One archiver command of the pipeline, held to the run's time limit.
int RunArchiverFor(const Run& run, ArchiverCall call) {
    call.TimeLimitSeconds = run.ArchiverTimeLimitMinutes * 60;
    return RunArchiver(call);
}

// The folder without its trailing backslash, as the listing takes it.
std::string WithoutTrailingBackslash(const std::string& folder) {
    return folder.substr(0, folder.size() - 1);
}

// A work folder into which nothing was unpacked is removed; one that holds anything is kept for a look.
void RemoveIfEmpty(const std::string& workFolder) {
    SystemError ignored;
    RemoveEmptyFolder(workFolder, ignored); // the system refuses a folder that holds anything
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
    ListFolder(WithoutTrailingBackslash(workFolder), entries, error);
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
bool SyncWholeFile(const std::string& path, SystemError& error) {
    FileHandle file = OpenFileAt(path, OpenMode::ReadWriteExisting, error);
    if (file == NoFile)
        return false;
    bool synced = SyncFile(file, error);
    bool closed = CloseFile(file, error);
    if (!synced || !closed)
        error.Path = path; // the calls on the open file do not know it
    return synced && closed;
}

bool IsReadOnlyFile(const std::string& path) {
    bool readOnly = false;
    SystemError error;
    return ReadReadOnlyMark(path, readOnly, error) && readOnly;
}

// Where the data file breaks its format and what stands there.
std::string FormatErrorCause(const std::string& dataFile, std::size_t errorOffset, std::string found) {
    if (errorOffset == 0 && found.empty())
        return dataFile + std::string(DataFileEmpty.View());
    std::string cause =
        dataFile + std::string(FormatErrorAt.View()) + PlainNumber(static_cast<long long>(errorOffset));
    if (found.empty())
        return cause + std::string(EndOfFileThere.View());
    // A control byte would break the line: it shows as a blank.
    for (char& c : found)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return cause + std::string(FoundThere.View()) + found + std::string(FoundThereEnd.View());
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

// Puts the new data file in the place of the data file; false after the error line and its cause (for
// a new file not `written`, `writeError`), the new file deleted.
bool ReplaceDataFile(const Run& run, const BaseEntry& entry, bool written, const SystemError& writeError,
                     const std::string& newDataFile, const std::string& dataFile) {
    SystemError error;
    if (!written || !ReplaceFileWith(newDataFile, dataFile, error)) {
        if (!written)
            error = writeError;
        if (error.Path.empty())
            error.Path = newDataFile; // a write on the open file: the new file beside the data file
        SystemError ignored;
        DeleteFileAt(newDataFile, ignored);
        WriteFailure(run, entry, DataFileNotWritten, dataFile, DescribeSystemError(error));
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
        WriteFailure(run, entry, DataFileNotOpened, dataFile, DescribeSystemError(file.Error));
        return false;
    }
    DataNode* outermost = file.Status == DataFileStatus::Read ? CurrentNode(*file.Top) : nullptr;
    if (outermost == nullptr || outermost->Children == nullptr) {
        FreeDataFile(file);
        WriteFailure(run, entry, DataFileMalformed, dataFile,
                     FormatErrorCause(dataFile, file.ErrorOffset, file.ErrorFound));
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
    return ReplaceDataFile(run, entry, written, error, newDataFile, dataFile);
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
        WriteFailure(run, entry, DataFileNotOpened, dataFile, DescribeSystemError(error));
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
        WriteFailure(run, entry, DataFileNotOpened, dataFile, DescribeSystemError(result.Error));
        return false;
    case StreamOutcome::Malformed:
        WriteFailure(run, entry, DataFileMalformed, dataFile,
                     FormatErrorCause(dataFile, result.ErrorOffset, result.ErrorFound));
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
    return ReplaceDataFile(run, entry, result.Outcome == StreamOutcome::Written, result.Error, newDataFile,
                           dataFile);
}

// The pack folder is a folder of its own inside OutputFolder: neither a link to a folder elsewhere
// nor a file.
bool IsFolderOfOurs(const std::string& outputFolder) {
    std::vector<FolderEntry> entries;
    SystemError error;
    if (!ListFolder(outputFolder, entries, error))
        return false;
    for (const FolderEntry& found : entries)
        if (found.Name == PackFolderName)
            return found.Kind == EntryKind::Folder;
    return false;
}

bool EndsWith(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

// Removes what runs that ended without tidying up (killed, or their machine went down) left in the
// pack folder: a claim whose lock can be taken has no run behind it any more, and with it go the
// archives packed under it. A claim held by a running process, or one the system cannot lock, stays.
void RemoveAbandonedClaims(const std::string& packFolder) {
    std::vector<FolderEntry> entries;
    SystemError error;
    ListFolder(packFolder, entries, error);
    for (const FolderEntry& claim : entries) {
        // An archive packed under a claim may end as a claim does ("P-N~x.lock"); a claim's name never
        // holds the separator.
        if (claim.Kind != EntryKind::File || !EndsWith(claim.Name, ClaimExtension) ||
            claim.Name.find(ClaimSeparator) != std::string::npos)
            continue;
        std::string claimPath = packFolder + "\\" + claim.Name;
        std::string prefix = claim.Name.substr(0, claim.Name.size() - ClaimExtension.size()) + ClaimSeparator;
        FileHandle lock = NoFile;
        LockResult result = OpenLockedFile(claimPath, OpenMode::ReadWriteExisting, lock, error);
        if (result != LockResult::Locked) {
            if (lock != NoFile)
                CloseFile(lock, error);
            continue;
        }
        try {
            bool packedGone = true;
            for (const FolderEntry& packed : entries)
                if (packed.Kind == EntryKind::File && packed.Name.compare(0, prefix.size(), prefix) == 0) {
                    DeleteFileAnyway(packFolder + "\\" + packed.Name);
                    packedGone = packedGone && !PathExists(packFolder + "\\" + packed.Name);
                }
            // The claim stays while anything packed under it does, so that a later run tries again.
            if (packedGone)
                DeleteFileAt(claimPath, error);
        } catch (const std::bad_alloc&) {
            // Memory ran out part way: the claim is given up as it is, for a later run to tidy up.
            CloseFile(lock, error);
            throw;
        }
        CloseFile(lock, error);
    }
}

// A claim of this run in the pack folder: the name it packs under is its own.
struct PackClaim {
    std::string Prefix;    // "P-N~", put before the archive's name
    std::string ClaimPath; // the claim's lock file
    FileHandle Lock = NoFile;
};

// Makes the pack folder when it is missing, checks that it is ours, tidies up after runs that ended
// without doing so, and claims a name in it. False when no claim could be made.
bool ClaimPackName(const std::string& outputFolder, const std::string& packFolder, PackClaim& claim,
                   SystemError& folderError) {
    std::string process = PlainNumber(CurrentProcessId());
    bool tidied = false;
    for (int n = 1; n <= ClaimLimit; ++n) {
        SystemError error;
        if (CreateFolder(packFolder, folderError) == CreateFolderResult::Failed)
            return false;
        if (!IsFolderOfOurs(outputFolder)) {
            // Gone since it was made or found: removed by another run that had just emptied it. It is
            // made again; anything else in its place is not ours.
            if (!PathExists(packFolder))
                continue;
            return false;
        }
        if (!tidied)
            RemoveAbandonedClaims(packFolder);
        tidied = true;
        std::string token = process + "-" + PlainNumber(n);
        claim.ClaimPath = packFolder + "\\" + token + std::string(ClaimExtension);
        claim.Prefix = token + ClaimSeparator;
        // Where the system cannot lock the claim it is still this run's alone; only a tidying run could
        // take it for abandoned, and such a run cannot lock it either.
        LockResult result = OpenLockedFile(claim.ClaimPath, OpenMode::CreateNewHere, claim.Lock, error);
        if (claim.Lock != NoFile)
            return true;
        // Taken by another run, or held by a tidying run that found it abandoned a moment ago: the next
        // number. The folder may also have gone, removed by a run that had just emptied it: made again.
        if (result != LockResult::HeldElsewhere && !PathExists(claim.ClaimPath) && PathExists(packFolder))
            return false;
    }
    return false;
}

// Gives the claim up; its file stays when the archive packed under it could not be deleted, for a
// later run to tidy up.
void ReleaseClaim(PackClaim& claim, bool packedGone) {
    SystemError ignored;
    if (packedGone)
        DeleteFileAt(claim.ClaimPath, ignored);
    CloseFile(claim.Lock, ignored);
    claim.Lock = NoFile;
}

// The bare name of an archive name: what follows its last backslash.
std::string BareArchiveName(const std::string& archiveName) {
    std::size_t separator = archiveName.find_last_of("\\/");
    return separator == std::string::npos ? archiveName : archiveName.substr(separator + 1);
}

// Packs the work folder into a new archive beside OutputFolder's archives and puts it in the place of
// the old one in one step. False when no complete archive took the old one's place, with the cause;
// then the old archive is untouched and nothing of the attempt is left in OutputFolder. The work
// folder's files stay where they are: the caller removes them once the new archive is in place.
bool PackWorkFolder(const Run& run, const BaseEntry& entry, const std::string& workFolder,
                    std::string& cause) {
    std::string outputArchive = run.OutputFolder + "\\" + entry.ArchiveName;
    // A read-only archive is not ours to replace (the replacing rename of Windows refuses it anyway).
    if (IsReadOnlyFile(outputArchive)) {
        cause = DescribeSystemError({ErrorKind::ReadOnly, 0, "replace", outputArchive});
        return false;
    }

    std::string packFolder = run.OutputFolder + "\\" + std::string(PackFolderName);
    SystemError error;
    PackClaim claim;
    std::string packedArchive;
    bool replaced = false;
    try {
        SystemError folderError;
        if (!ClaimPackName(run.OutputFolder, packFolder, claim, folderError)) {
            // The folder could not be made, or it is not ours, or no name in it could be claimed.
            cause = folderError.Kind != ErrorKind::None ? DescribeSystemError(folderError)
                                                        : std::string(PackFolderNotOurs.View()) + packFolder;
            RemoveEmptyFolder(packFolder, error);
            return false;
        }
        packedArchive = packFolder + "\\" + claim.Prefix + BareArchiveName(entry.ArchiveName);
        // One left under this name by an earlier process of the same number would be added to.
        if (PathExists(packedArchive))
            DeleteFileAnyway(packedArchive);
        if (PathExists(packedArchive)) {
            DeleteFileAt(packedArchive, error);
            cause = std::string(StaleArchiveNotDeleted.View()) + DescribeSystemError(error);
        } else {
            int code = RunArchiverFor(run, {"a", {"-y", "-ibck", "-ep"}, {packedArchive, workFolder}});
            // WinRAR's warning (1) still leaves a usable archive when it made one.
            bool made = (code == ArchiverSuccess || code == ArchiverWarning) && PathExists(packedArchive);
            bool packed = made && SyncWholeFile(packedArchive, error);
            replaced = packed && ReplaceFileWith(packedArchive, outputArchive, error);
            if (code != ArchiverSuccess && code != ArchiverWarning)
                cause = ArchiverCause(run, code);
            else if (!made)
                cause = std::string(ArchiveNotMade.View()) + packedArchive;
            else if (!replaced)
                cause = DescribeSystemError(error);
        }
        if (!replaced)
            DeleteFileAnyway(packedArchive);
        ReleaseClaim(claim, !PathExists(packedArchive));
        // Stays while another run packs there, or when something in it could not be deleted.
        SystemError ignored;
        RemoveEmptyFolder(packFolder, ignored);
    } catch (const std::bad_alloc&) {
        // Memory ran out part way: nothing of this attempt stays behind, and the base ends as a whole.
        if (!replaced && !packedArchive.empty())
            DeleteFileAnyway(packedArchive);
        if (claim.Lock != NoFile)
            ReleaseClaim(claim, true);
        SystemError ignored;
        RemoveEmptyFolder(packFolder, ignored);
        throw;
    }
    return replaced;
}

// The result line of a base whose archive took its place in the output folder.
void WriteArchiveWritten(const Run& run, const BaseEntry& entry) {
    std::string outputArchive = run.OutputFolder + "\\" + entry.ArchiveName;
    SystemError error;
    long long size = -1;
    FileHandle file = OpenFileAt(outputArchive, OpenMode::ReadExisting, error);
    if (file != NoFile) {
        size = FileSizeOf(file, error);
        CloseFile(file, error);
    }
    WriteLogLine(*run.Log, {"-", entry.BaseName, ArchiveWritten, outputArchive, ArchiveWrittenSize,
                            size < 0 ? std::string("?") : PlainNumber(size), ArchiveWrittenEnd});
}

// A work folder's name: "TEMP" and its number, in plain digits or, as earlier versions wrote numbers
// from 1000 on, grouped with the byte 0xA0.
bool IsWorkFolderName(std::string_view name) {
    if (name.size() <= WorkFolderStem.size() || name.substr(0, WorkFolderStem.size()) != WorkFolderStem)
        return false;
    std::string_view number = name.substr(WorkFolderStem.size());
    if (number.front() < '0' || number.front() > '9')
        return false;
    for (char c : number)
        if ((c < '0' || c > '9') && c != '\xA0')
            return false;
    return true;
}

// The bytes of every file under the folder; links are not followed, what cannot be read counts nothing.
long long SizeOfTree(const std::string& folder) {
    std::vector<FolderEntry> entries;
    SystemError error;
    ListFolder(folder, entries, error);
    long long total = 0;
    for (const FolderEntry& found : entries) {
        std::string path = folder + "\\" + found.Name;
        if (found.Kind == EntryKind::Folder) {
            total += SizeOfTree(path);
        } else if (found.Kind == EntryKind::File) {
            FileHandle file = OpenFileAt(path, OpenMode::ReadExisting, error);
            if (file == NoFile)
                continue;
            long long size = FileSizeOf(file, error);
            CloseFile(file, error);
            if (size > 0)
                total += size;
        }
    }
    return total;
}

// What one base has come to, for the clean-up when memory runs out part way.
struct BaseProgress {
    std::string DataFile;
    std::string NewDataFile;
};

bool ProcessBaseSteps(const Run& run, const BaseEntry& entry, BaseProgress& progress) {
    WriteBaseLine(run, entry, ArchiveProcessingStarted);
    std::string inputArchive = run.InputFolder + "\\" + entry.ArchiveName;

    std::string workFolder;
    if (!CreateWorkFolder(run, entry, workFolder))
        return false;
    if (run.DryRun != nullptr)
        run.DryRun->WorkFolder = workFolder;

    // Only a complete unpacking is filtered: a data file may appear from an archive that failed later.
    // Our own archiver also says why it failed; WinRAR says nothing but its exit code.
    ArchiverReason reason;
    int code = RunArchiverFor(run, {"e", {"-y", "-ibck", "-o+"}, {inputArchive, "*.*", workFolder}, &reason});
    std::string& dataFile = progress.DataFile;
    if (code != ArchiverSuccess || !FindDataFile(workFolder, dataFile)) {
        std::string cause;
        if (code < 0)
            cause = ArchiverCause(run, code);
        else if (!PathExists(inputArchive))
            cause = std::string(InputArchiveMissing.View()) + inputArchive;
        else if (code != ArchiverSuccess)
            cause = ArchiverCause(run, code, reason);
        else
            cause = std::string(NoDataFileInArchive.View()) + inputArchive;
        WriteFailure(run, entry, UnpackFailed, cause);
        RemoveIfEmpty(workFolder);
        return false;
    }

    if (!FilterDataFile(run, entry, workFolder, dataFile, progress.NewDataFile))
        return false;
    // A dry run ends with the filters; the work folder is the dry run's to remove.
    if (run.DryRun != nullptr)
        return true;

    std::string cause;
    if (!PackWorkFolder(run, entry, workFolder, cause)) {
        WriteFailure(run, entry, PackFailed, cause);
        return false;
    }
    WriteArchiveWritten(run, entry);
    RemoveFolderTree(workFolder);
    return true;
}

} // namespace

// Memory that runs out for one base ends that base only: what the tree held went with the base's data
// file value as the failure passed, and the work folder stays as after every other failure of the
// data file, with the data file as the archive had it.
bool ProcessBase(const Run& run, const BaseEntry& entry) {
    BaseProgress progress;
    try {
        return ProcessBaseSteps(run, entry, progress);
    } catch (const std::bad_alloc&) {
        SystemError ignored;
        if (!progress.NewDataFile.empty())
            DeleteFileAt(progress.NewDataFile, ignored);
        // Before a data file is chosen, the archive is what was being processed.
        std::string path =
            progress.DataFile.empty() ? run.InputFolder + "\\" + entry.ArchiveName : progress.DataFile;
        WriteFailure(run, entry, NotEnoughMemory, path, std::string(NotEnoughMemoryCause.View()));
        return false;
    }
}

void WarnOfLeftoverWorkFolders(const Run& run) {
    std::vector<FolderEntry> entries;
    SystemError error;
    ListFolder(run.InputFolder, entries, error);
    std::vector<std::string> names;
    long long total = 0;
    for (const FolderEntry& found : entries) {
        if (found.Kind == EntryKind::Folder && IsWorkFolderName(found.Name)) {
            names.push_back(found.Name);
            total += SizeOfTree(run.InputFolder + "\\" + found.Name);
        }
    }
    if (names.empty())
        return;
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::string shown;
    for (std::size_t i = 0; i < names.size() && i < static_cast<std::size_t>(LeftoverNamesShown); ++i) {
        if (i > 0)
            shown += LeftoverNamesSeparator.View();
        shown += names[i];
    }
    if (names.size() > static_cast<std::size_t>(LeftoverNamesShown))
        shown += std::string(LeftoverMoreNames.View()) +
                 PlainNumber(static_cast<long long>(names.size()) - LeftoverNamesShown);
    WriteLogLine(*run.Log, {LeftoverWorkFolders, shown, LeftoverTotal, PlainNumber(total), LeftoverEnd,
                            run.InputFolder});
}
