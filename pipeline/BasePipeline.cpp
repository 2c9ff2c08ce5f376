// The base pipeline: a fresh work folder, unpacking, reading, filtering, writing back, packing and
// clean-up for one base.
//
// What the pipeline guarantees after any failure: the input archive is only ever read, the work folder
// stays as it then is (but for one into which nothing was unpacked, which goes), and OutputFolder holds
// either the old archive or the complete new one, never a partial file under any name. Every failure
// line is followed by the line with its cause. The old archive is replaced in one step by a complete
// archive that was packed beside it, in a folder of our own inside OutputFolder (same volume, and out of
// the way of anyone who collects the archives of OutputFolder by their names).
#include "pipeline/BasePipeline.h"

#include "datafile/DataFileReader.h"
#include "datafile/DataFileWriter.h"
#include "datafile/NodeTree.h"
#include "filters/CatalogFilter.h"
#include "filters/DocumentFilter.h"
#include "pipeline/PipelineMessages.h"
#include "pipeline/WorkFolderRemoval.h"
#include "platform/Platform.h"
#include "settings/BaseList.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

void WriteBaseLine(const Run& run, const BaseEntry& entry, std::string_view text) {
    WriteLogLine(*run.Log, {"-", entry.BaseName, text});
}

void WriteBaseLine(const Run& run, const BaseEntry& entry, std::string_view text, const std::string& path) {
    WriteLogLine(*run.Log, {"-", entry.BaseName, text, path, PathMessageEnd});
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
    std::vector<FolderEntry> entries;
    SystemError error;
    if (ListFolder(WithoutTrailingBackslash(workFolder), entries, error) && entries.empty())
        RemoveEmptyFolder(workFolder, error);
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
std::string FormatErrorCause(const std::string& dataFile, const DataFile& file) {
    if (file.ErrorOffset == 0 && file.ErrorFound.empty())
        return dataFile + std::string(DataFileEmpty.View());
    std::string cause =
        dataFile + std::string(FormatErrorAt.View()) + PlainNumber(static_cast<long long>(file.ErrorOffset));
    if (file.ErrorFound.empty())
        return cause + std::string(EndOfFileThere.View());
    std::string found = file.ErrorFound;
    // A control byte would break the line: it shows as a blank.
    for (char& c : found)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return cause + std::string(FoundThere.View()) + found + std::string(FoundThereEnd.View());
}

// Filters the tree of `file` whose outermost group has the content list `content`.
void FilterTree(const Run& run, const BaseEntry& entry, DataFile& file, NodeList& content) {
    WriteBaseLine(run, entry, DocumentsProcessing);
    DataNode* documents = FindByTag(content, DocumentsTag);
    if (documents != nullptr && documents->Children != nullptr)
        FilterDocuments(file.Pool, *documents->Children, entry.BaseName, run.Conditions, *run.Log);

    WriteBaseLine(run, entry, CatalogsProcessing);
    DataNode* references = FindByTag(content, ReferencesTag);
    if (references != nullptr && references->Children != nullptr)
        FilterCatalogItems(file.Pool, *references->Children, entry.BaseName, run.Conditions, *run.Log);
}

// Reads, filters and writes back the data file. The filtered tree is written to a new file beside it,
// which replaces the data file only once it is complete: a failed write leaves the data file as the
// archive had it, and the base is not packed. False after the error line.
bool FilterDataFile(const Run& run, const BaseEntry& entry, const std::string& workFolder,
                    const std::string& dataFile) {
    SystemError error;
    FileHandle probe = OpenFileAt(dataFile, OpenMode::ReadWriteExisting, error);
    if (probe == NoFile) {
        WriteFailure(run, entry, DataFileNotOpened, dataFile, DescribeSystemError(error));
        return false;
    }
    CloseFile(probe, error);

    WriteBaseLine(run, entry, DataFileLoading);
    DataFile file = ReadDataFile(dataFile);
    if (file.Status == DataFileStatus::CannotOpen || file.Status == DataFileStatus::ReadFailed) {
        WriteFailure(run, entry, DataFileNotOpened, dataFile, DescribeSystemError(file.Error));
        return false;
    }
    DataNode* outermost = file.Status == DataFileStatus::Read ? CurrentNode(*file.Top) : nullptr;
    if (outermost == nullptr || outermost->Children == nullptr) {
        FreeDataFile(file);
        WriteFailure(run, entry, DataFileMalformed, dataFile, FormatErrorCause(dataFile, file));
        return false;
    }
    NodeList& content = *outermost->Children;

    FilterTree(run, entry, file, content);

    WriteBaseLine(run, entry, UnloadStarted);
    std::string newDataFile = UnusedPath(workFolder, "~1CV77.new");
    bool written = WriteDataFile(newDataFile, content, error);
    FreeDataFile(file);
    if (!written || !ReplaceFileWith(newDataFile, dataFile, error)) {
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

// Packs the work folder into a new archive beside OutputFolder's archives and puts it in the place of
// the old one in one step. False when no complete archive took the old one's place, with the cause;
// then the old archive is untouched and nothing of the attempt is left in OutputFolder.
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
    if (CreateFolder(packFolder, error) == CreateFolderResult::Failed) {
        cause = DescribeSystemError(error);
        return false;
    }
    // The archive name keeps its extension: the archiver chooses the format by it.
    std::string packedArchive = packFolder + "\\" + entry.ArchiveName;
    // One left by an interrupted run would be added to rather than replaced.
    if (PathExists(packedArchive)) {
        DeleteFileAnyway(packedArchive);
        if (PathExists(packedArchive)) {
            DeleteFileAt(packedArchive, error);
            cause = std::string(StaleArchiveNotDeleted.View()) + DescribeSystemError(error);
            RemoveEmptyFolder(packFolder, error);
            return false;
        }
    }

    int code = RunArchiverFor(run, {"a", {"-y", "-ibck", "-ep", "-df"}, {packedArchive, workFolder}});
    // WinRAR's warning (1) still leaves a usable archive when it made one.
    bool made = (code == ArchiverSuccess || code == ArchiverWarning) && PathExists(packedArchive);
    bool packed = made && SyncWholeFile(packedArchive, error);
    bool replaced = packed && ReplaceFileWith(packedArchive, outputArchive, error);
    if (code != ArchiverSuccess && code != ArchiverWarning)
        cause = ArchiverCause(run, code);
    else if (!made)
        cause = std::string(ArchiveNotMade.View()) + packedArchive;
    else if (!replaced)
        cause = DescribeSystemError(error);
    if (!replaced)
        DeleteFileAnyway(packedArchive);
    // Stays only when something in it could not be deleted.
    SystemError ignored;
    RemoveEmptyFolder(packFolder, ignored);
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

} // namespace

bool ProcessBase(const Run& run, const BaseEntry& entry) {
    WriteBaseLine(run, entry, ArchiveProcessingStarted);
    std::string inputArchive = run.InputFolder + "\\" + entry.ArchiveName;

    std::string workFolder;
    if (!CreateWorkFolder(run, entry, workFolder))
        return false;

    // Only a complete unpacking is filtered: a data file may appear from an archive that failed later.
    int code = RunArchiverFor(run, {"e", {"-y", "-ibck", "-o+"}, {inputArchive, "*.*", workFolder}});
    std::string dataFile;
    if (code != ArchiverSuccess || !FindDataFile(workFolder, dataFile)) {
        std::string cause;
        if (code < 0)
            cause = ArchiverCause(run, code);
        else if (!PathExists(inputArchive))
            cause = std::string(InputArchiveMissing.View()) + inputArchive;
        else if (code != ArchiverSuccess)
            cause = ArchiverCause(run, code);
        else
            cause = std::string(NoDataFileInArchive.View()) + inputArchive;
        WriteFailure(run, entry, UnpackFailed, cause);
        RemoveIfEmpty(workFolder);
        return false;
    }

    if (!FilterDataFile(run, entry, workFolder, dataFile))
        return false;

    std::string cause;
    if (!PackWorkFolder(run, entry, workFolder, cause)) {
        WriteFailure(run, entry, PackFailed, cause);
        return false;
    }
    WriteArchiveWritten(run, entry);
    RemoveFolderTree(workFolder);
    return true;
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
