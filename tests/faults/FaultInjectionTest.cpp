// The whole job, run in this process on the bundled example, with the n-th call of the system-call
// table made to fail, for every n of a clean run. Whatever fails, the run ends normally, the log names
// the failure (or the failure is one the design ignores), every output archive is the old one or a
// complete new one with the filtered data file, the input archives are unchanged, and no partial file
// is left in the output folder.
#include "log/LogMessages.h"
#include "pipeline/PipelineMessages.h"
#include "platform/Archiver.h"
#include "platform/Platform.h"
#include "platform/SystemCalls.h"
#include "run/ExitStatus.h"
#include "run/RunDriver.h"
#include "run/RunMessages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define FAULTS_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAULTS_LEAK_CHECKS 1
#endif
#endif
#if defined(FAULTS_LEAK_CHECKS)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// True when memory is allocated now that nothing points to any more: a run that ended early left a
// data file's tree, a condition index or anything else behind. Only a build with LeakSanitizer sees it.
bool LeaksNow() {
#if defined(FAULTS_LEAK_CHECKS)
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

namespace fs = std::filesystem;

// ---- The injected faults --------------------------------------------------------------------------

// Counts every call that touches the disk or runs the archiver, and fails the one numbered FailAt.
struct FaultPlan {
    long long Calls = 0;
    long long FailAt = 0; // 0: nothing fails
    std::string FailedKind;
    std::string FailedPath;
    bool FailedOnLog = false; // the failed call was about the run log itself
    std::set<FileHandle> LogHandles;
    std::map<std::string, long long> CallsByKind;
    long long RoomsTaken = 0;          // reservations of room the system took
    bool InsideArchiver = false;       // the archiver is running: its own calls are being made
    bool FailedInsideArchiver = false; // the failed call was one of the archiver's own
    long long ArchiverCalls = 0;       // calls made by the archiver itself
};

FaultPlan Plan;
SystemCallTable Real;

bool IsLogPath(const std::string& path) {
    return path.size() >= 7 && path.compare(path.size() - 7, 7, "log.txt") == 0;
}

bool Fails(const char* kind, const std::string& path) {
    ++Plan.Calls;
    ++Plan.CallsByKind[kind];
    if (Plan.InsideArchiver)
        ++Plan.ArchiverCalls;
    if (Plan.Calls != Plan.FailAt)
        return false;
    Plan.FailedKind = kind;
    Plan.FailedPath = path;
    Plan.FailedInsideArchiver = Plan.InsideArchiver;
    return true;
}

bool Fails(const char* kind, FileHandle file) {
    if (!Fails(kind, std::string()))
        return false;
    if (Plan.LogHandles.count(file) != 0)
        Plan.FailedOnLog = true;
    return true;
}

// The code of a failing call: a full disk, the failure the system must tell apart from every other.
#ifdef _WIN32
constexpr long InjectedCode = 112; // ERROR_DISK_FULL
#else
constexpr long InjectedCode = 28; // ENOSPC
#endif

bool FaultyPathExists(const std::string& path) {
    return Fails("path exists", path) ? false : Real.PathExists(path);
}

CreateFolderResult FaultyCreateFolder(const std::string& path, long& error) {
    if (Fails("create folder", path)) {
        error = InjectedCode;
        return CreateFolderResult::Failed;
    }
    return Real.CreateFolderAt(path, error);
}

FileHandle FaultyOpen(const std::string& path, OpenMode mode, long& error) {
    if (Fails("open", path)) {
        Plan.FailedOnLog = IsLogPath(path);
        error = InjectedCode;
        return NoFile;
    }
    FileHandle file = Real.OpenFileAt(path, mode, error);
    if (file != NoFile && IsLogPath(path))
        Plan.LogHandles.insert(file);
    return file;
}

long long FaultyRead(FileHandle file, char* buffer, std::size_t size, long& error) {
    if (Fails("read", file)) {
        error = InjectedCode;
        return -1;
    }
    return Real.ReadFromFile(file, buffer, size, error);
}

// A write that fails has written part of its bytes, as a full disk leaves it.
long long FaultyWrite(FileHandle file, const char* data, std::size_t size, long& error) {
    if (!Fails("write", file))
        return Real.WriteToFile(file, data, size, error);
    Real.WriteToFile(file, data, size / 2, error);
    error = InjectedCode;
    return -1;
}

// The handle is closed all the same: only the report of the data reaching the disk fails.
bool FaultyClose(FileHandle file, long& error) {
    const bool fails = Fails("close", file);
    Plan.LogHandles.erase(file);
    const bool closed = Real.CloseFileHandle(file, error);
    if (fails)
        error = InjectedCode;
    return fails ? false : closed;
}

long long FaultyFileSize(FileHandle file, long& error) {
    if (Fails("file size", file)) {
        error = InjectedCode;
        return -1;
    }
    return Real.FileSizeOf(file, error);
}

bool FaultyDescribe(FileHandle file, FileFacts& facts, long& error) {
    if (Fails("describe file", file)) {
        error = InjectedCode;
        return false;
    }
    return Real.DescribeFile(file, facts, error);
}

bool FaultySync(FileHandle file, long& error) {
    if (Fails("sync", file)) {
        error = InjectedCode;
        return false;
    }
    return Real.SyncFile(file, error);
}

bool FaultyReserve(FileHandle file, long long bytes, long& error) {
    if (Fails("reserve room", file)) {
        error = InjectedCode;
        return false;
    }
    const bool taken = Real.ReserveFileRoom(file, bytes, error);
    Plan.RoomsTaken += taken ? 1 : 0;
    return taken;
}

bool FaultySetEnd(FileHandle file, long long size, long& error) {
    if (Fails("set file end", file)) {
        error = InjectedCode;
        return false;
    }
    return Real.SetFileEnd(file, size, error);
}

LockResult FaultyLock(FileHandle file, long& error) {
    if (Fails("lock", file)) {
        error = InjectedCode;
        return LockResult::Failed;
    }
    return Real.LockFile(file, error);
}

bool FaultyReplace(const std::string& from, const std::string& to, long& error) {
    if (Fails("replace", to)) {
        error = InjectedCode;
        return false;
    }
    return Real.ReplaceFileWith(from, to, error);
}

bool FaultyDelete(const std::string& path, long& error) {
    if (Fails("delete", path)) {
        error = InjectedCode;
        return false;
    }
    return Real.DeleteFileAt(path, error);
}

bool FaultyRemoveFolder(const std::string& path, long& error) {
    if (Fails("remove folder", path)) {
        error = InjectedCode;
        return false;
    }
    return Real.RemoveFolderAt(path, error);
}

ListingHandle FaultyListFirst(const std::string& folder, FolderEntry& entry, long& error) {
    if (Fails("list first", folder)) {
        error = InjectedCode;
        return NoListing;
    }
    return Real.ListFirst(folder, entry, error);
}

bool FaultyListNext(ListingHandle listing, FolderEntry& entry, long& error) {
    if (Fails("list next", std::string())) {
        error = InjectedCode;
        return false;
    }
    return Real.ListNext(listing, entry, error);
}

void FaultyListClose(ListingHandle listing) {
    Fails("list close", std::string());
    Real.ListClose(listing);
}

bool FaultyReadReadOnly(const std::string& path, bool& readOnly, long& error) {
    if (Fails("read attributes", path)) {
        error = InjectedCode;
        return false;
    }
    return Real.ReadReadOnly(path, readOnly, error);
}

bool FaultyWriteReadOnly(const std::string& path, bool readOnly, long& error) {
    if (Fails("write attributes", path)) {
        error = InjectedCode;
        return false;
    }
    return Real.WriteReadOnly(path, readOnly, error);
}

bool FaultyFreeSpace(const std::string& folder, unsigned long long& bytes, long& error) {
    if (Fails("free space", folder)) {
        error = InjectedCode;
        return false;
    }
    return Real.FreeSpaceAt(folder, bytes, error);
}

// A failing archiver has done its work in part: an extraction leaves its files, a pack leaves half an
// archive behind. The archiver's own file calls go through the table too, so they count and fail
// like every other call.
int FaultyArchiver(const ArchiverCall& call) {
    const std::string target = call.Arguments.empty() ? std::string() : call.Arguments[0];
    const bool fails = Fails(call.Command == "a" ? "archiver a" : "archiver e", target);
    Plan.InsideArchiver = true;
    const int code = Real.RunArchiver(call);
    Plan.InsideArchiver = false;
    if (!fails)
        return code;
    if (call.Command == "a") {
        std::error_code error;
        const fs::path archive = SystemPath(target);
        if (fs::is_regular_file(archive, error))
            fs::resize_file(archive, fs::file_size(archive, error) / 2, error);
    }
    return ArchiverFatalError;
}

SystemCallTable FaultyTable() {
    SystemCallTable table = Real;
    table.PathExists = FaultyPathExists;
    table.CreateFolderAt = FaultyCreateFolder;
    table.OpenFileAt = FaultyOpen;
    table.ReadFromFile = FaultyRead;
    table.WriteToFile = FaultyWrite;
    table.CloseFileHandle = FaultyClose;
    table.FileSizeOf = FaultyFileSize;
    table.DescribeFile = FaultyDescribe;
    table.SyncFile = FaultySync;
    table.ReserveFileRoom = FaultyReserve;
    table.SetFileEnd = FaultySetEnd;
    table.LockFile = FaultyLock;
    table.ReplaceFileWith = FaultyReplace;
    table.DeleteFileAt = FaultyDelete;
    table.RemoveFolderAt = FaultyRemoveFolder;
    table.ListFirst = FaultyListFirst;
    table.ListNext = FaultyListNext;
    table.ListClose = FaultyListClose;
    table.ReadReadOnly = FaultyReadReadOnly;
    table.WriteReadOnly = FaultyWriteReadOnly;
    table.FreeSpaceAt = FaultyFreeSpace;
    table.RunArchiver = FaultyArchiver;
    return table;
}

// ---- The example and its checks -------------------------------------------------------------------

using FileSet = std::map<std::string, std::string>; // bare name -> bytes

std::string ReadBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t Little(std::string_view bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// A zip is complete when it ends with its end record and the central directory stands right before
// it: a pack cut short has neither.
bool ZipIsComplete(std::string_view zip) {
    if (zip.size() < 22)
        return false;
    for (std::size_t at = zip.size() - 22;; --at) {
        if (zip.substr(at, 4) == "PK\x05\x06") {
            const std::uint32_t size = Little(zip, at + 12, 4);
            const std::uint32_t offset = Little(zip, at + 16, 4);
            const std::uint32_t comment = Little(zip, at + 20, 2);
            return std::size_t{offset} + size == at && at + 22 + comment == zip.size();
        }
        if (at == 0 || zip.size() - at > 22 + 0xFFFF)
            return false;
    }
}

struct BaseOfExample {
    const char* Name;
    const char* Archive;
    bool HasOldOutput;
};

constexpr BaseOfExample Bases[] = {{"B1", "b1.zip", true}, {"B2", "b2.zip", false}};

// The failure lines that the run and the pipeline can write.
bool NamesAFailure(std::string_view log) {
    const std::string_view lines[] = {
        UnpackFailed,       PackFailed,           DataFileNotOpened,        DataFileNotWritten,
        DataFileMalformed,  WorkFolderNotCreated, NoAccessToConditionsFile, CannotOpenConditionsFile,
        NoAccessToBaseList, CannotOpenBaseList};
    for (std::string_view line : lines)
        if (log.find(line) != std::string_view::npos)
            return true;
    return false;
}

// Every failure line is followed by the line with its cause.
bool EveryFailureHasItsCause(std::string_view log) {
    const std::string_view failures[] = {
        UnpackFailed,       PackFailed,           DataFileNotOpened,        DataFileNotWritten,
        DataFileMalformed,  WorkFolderNotCreated, NoAccessToConditionsFile, CannotOpenConditionsFile,
        NoAccessToBaseList, CannotOpenBaseList};
    for (std::string_view failure : failures) {
        for (std::size_t at = log.find(failure); at != std::string_view::npos;
             at = log.find(failure, at + 1)) {
            std::size_t next = log.find("\r\n", at);
            if (next == std::string_view::npos)
                return false;
            std::size_t after = log.find("\r\n", next + 2);
            std::string_view line =
                log.substr(next + 2, after == std::string_view::npos ? after : after - next - 2);
            if (line.find(CauseLineStart.View()) == std::string_view::npos)
                return false;
        }
    }
    return true;
}

std::size_t Occurrences(std::string_view text, std::string_view piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

// Calls that only tidy up after the work is done: their failure leaves a folder or a file behind
// and need not be named.
bool IsCleanUp(const std::string& kind) {
    return kind == "delete" || kind == "remove folder" || kind == "read attributes" ||
           kind == "write attributes" || kind == "list first" || kind == "list next" || kind == "list close";
}

struct Example {
    fs::path Root;
    fs::path Source = FAULTS_EXAMPLE_FOLDER;
    std::map<std::string, std::string> InputArchives; // name -> bytes
    std::string OldOutput;

    Example() {
        std::random_device seed;
        auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
        Root = fs::temp_directory_path() /
               ("exchange-filter-faults-" + std::to_string(seed()) + "-" + std::to_string(tick));
        for (const BaseOfExample& base : Bases)
            InputArchives[base.Archive] = ReadBytes(Source / base.Archive);
        OldOutput = ReadBytes(Source / "old-b1.zip");
    }
    ~Example() {
        std::error_code error;
        fs::remove_all(Root, error);
    }

    fs::path In() const { return Root / "in"; }
    fs::path Out() const { return Root / "out"; }
    fs::path Settings() const { return Root / "settings"; }

    // A fresh copy: settings, input archives, and the old output archive of B1.
    void Reset() const {
        std::error_code error;
        fs::remove_all(Root, error);
        fs::create_directories(In());
        fs::create_directories(Out());
        fs::create_directories(Settings());
        fs::copy_file(Source / "1C_VEMA2.dat", Settings() / "1C_VEMA2.dat");
        for (const auto& [name, bytes] : InputArchives)
            WriteBytes(In() / name, bytes);
        WriteBytes(Out() / "b1.zip", OldOutput);
        WriteBytes(Settings() / "1C_BASE2.dat", In().string() + "\r\n" + Out().string() +
                                                    "\r\n1,B1,b1.zip\r\n0,B3,b3.zip\r\n1,B2,b2.zip\r\n");
    }

    // Runs the job in this process and puts the real system calls back. Without a time limit the
    // archiver works in this process too, so that its calls go through the table of this test.
    int Run() const {
        std::string program = "exchange-filter";
        std::string noLimit = "--archiver-timeout=0";
        std::string argument = Settings().string() + "\\";
        char* argv[] = {program.data(), noLimit.data(), argument.data(), nullptr};
        const int status = RunExchangeFilter(3, argv);
        System = Real;
        return status;
    }

    // The files of an archive, extracted by this system's archiver with the real calls.
    FileSet Extract(const fs::path& archive) const {
        const fs::path folder = Root / "check";
        std::error_code error;
        fs::remove_all(folder, error);
        fs::create_directories(folder);
        FileSet files;
        if (StartArchiver({"e", {"-y", "-ibck", "-o+"}, {archive.string(), "*.*", folder.string() + "\\"}}) !=
            ArchiverSuccess)
            return files;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            files[entry.path().filename().string()] = ReadBytes(entry.path());
        fs::remove_all(folder, error);
        return files;
    }
};

// What one run left behind, judged against the clean run.
struct Verdict {
    bool Safe = true;
    std::string Why;
    int NewArchives = 0;
};

Verdict Judge(const Example& example, const std::map<std::string, FileSet>& clean, bool cleanUpFailed) {
    Verdict verdict;
    auto unsafe = [&verdict](const std::string& why) {
        verdict.Safe = false;
        verdict.Why += why + "; ";
    };
    for (const auto& [name, bytes] : example.InputArchives)
        if (ReadBytes(example.In() / name) != bytes)
            unsafe("input archive " + name + " changed");

    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(example.Out())) {
        const fs::path relative = fs::relative(entry.path(), example.Out());
        const bool topLevel = relative.parent_path().empty();
        if (entry.is_directory())
            continue;
        bool known = false;
        for (const BaseOfExample& base : Bases)
            known = known || (topLevel && relative == base.Archive);
        if (!known && !(cleanUpFailed && !topLevel))
            unsafe("left in the output folder: " + relative.string());
    }

    for (const BaseOfExample& base : Bases) {
        const fs::path archive = example.Out() / base.Archive;
        if (!fs::exists(archive)) {
            if (base.HasOldOutput)
                unsafe(std::string("old output archive lost: ") + base.Archive);
            continue;
        }
        const std::string bytes = ReadBytes(archive);
        if (base.HasOldOutput && bytes == example.OldOutput)
            continue;
        if (!ZipIsComplete(bytes)) {
            unsafe(std::string("incomplete output archive: ") + base.Archive);
            continue;
        }
        if (example.Extract(archive) != clean.at(base.Archive))
            unsafe(std::string("output archive differs from the clean run: ") + base.Archive);
        else
            ++verdict.NewArchives;
    }
    return verdict;
}

} // namespace

TEST(FaultInjection, EveryFailingCallOfARunIsSafe) {
    Real = DefaultSystemCalls();
    Example example;

    // The clean run: its number of calls, its log and its output archives are the reference.
    example.Reset();
    Plan = FaultPlan{};
    System = FaultyTable();
    ASSERT_EQ(example.Run(), ExitDone);
    const long long calls = Plan.Calls;
    const long long archiverCalls = Plan.ArchiverCalls;
    const std::map<std::string, long long> callsByKind = Plan.CallsByKind;
    const std::string cleanLog = ReadBytes(example.Settings() / "log.txt");
    ASSERT_FALSE(NamesAFailure(cleanLog)) << cleanLog;
    ASSERT_EQ(Occurrences(cleanLog, UnloadFinished), 2u) << cleanLog;
    std::map<std::string, FileSet> clean;
    for (const BaseOfExample& base : Bases) {
        const fs::path archive = example.Out() / base.Archive;
        ASSERT_TRUE(ZipIsComplete(ReadBytes(archive))) << base.Archive;
        clean[base.Archive] = example.Extract(archive);
        FileSet input = example.Extract(example.In() / base.Archive);
        ASSERT_EQ(clean[base.Archive].size(), input.size()) << base.Archive;
        EXPECT_NE(clean[base.Archive], input) << "the example filters nothing in " << base.Archive;
    }
    ASSERT_GT(calls, 20);
    // Unpacking and packing open, read, write, list, sync, close and delete through the table.
    ASSERT_GT(archiverCalls, 20);
    for (const char* kind : {"open", "write", "read", "describe file", "sync", "list first", "delete"})
        EXPECT_GT(callsByKind.count(kind), 0u) << kind;
    // The new data file is asked its room first, and where the system took it (Linux, on a file
    // system that sets room aside), what was not written is given back.
    EXPECT_GT(callsByKind.count("reserve room"), 0u);
    const long long setEnds = callsByKind.count("set file end") != 0 ? callsByKind.at("set file end") : 0;
    EXPECT_EQ(setEnds, Plan.RoomsTaken);

    std::map<std::string, int> outcomes;
    std::map<std::string, int> outcomesInsideArchiver;
    std::map<std::string, std::map<std::string, int>> outcomesByKind;
    int unsafeRuns = 0;
    for (long long n = 1; n <= calls; ++n) {
        example.Reset();
        Plan = FaultPlan{};
        Plan.FailAt = n;
        System = FaultyTable();
        const int status = example.Run();
        EXPECT_FALSE(LeaksNow()) << "call " << n << " (" << Plan.FailedKind << ")";

        const std::string log = ReadBytes(example.Settings() / "log.txt");
        const Verdict verdict = Judge(example, clean, IsCleanUp(Plan.FailedKind));
        std::string outcome;
        if (!verdict.Safe) {
            outcome = "UNSAFE";
        } else if (NamesAFailure(log)) {
            outcome = "failure named in the log";
        } else if (Plan.FailedOnLog) {
            outcome = "the log itself failed";
        } else if (verdict.NewArchives == 2) {
            outcome = "no effect on the result";
        } else {
            outcome = "SILENT";
        }
        // The exit status tells the scheduler what the log tells a person.
        if (outcome == "the log itself failed")
            EXPECT_EQ(status, ExitLogUnusable) << "call " << n;
        else if (outcome == "no effect on the result")
            EXPECT_EQ(status, Plan.FailedOnLog ? ExitLogUnusable : ExitDone) << "call " << n;
        else
            EXPECT_TRUE(status == ExitNotStarted || status == ExitBaseFailed || status == ExitLogUnusable)
                << "call " << n << ": " << status;
        EXPECT_TRUE(EveryFailureHasItsCause(log)) << "call " << n << "\n" << log;
        ++outcomes[outcome];
        ++outcomesByKind[Plan.FailedKind][outcome];
        if (Plan.FailedInsideArchiver)
            ++outcomesInsideArchiver[outcome];
        if (outcome == "UNSAFE" || outcome == "SILENT") {
            ++unsafeRuns;
            ADD_FAILURE() << outcome << " at call " << n << " (" << Plan.FailedKind << " " << Plan.FailedPath
                          << (Plan.FailedInsideArchiver ? ", inside the archiver" : "")
                          << "): " << verdict.Why << "\nlog:\n"
                          << log;
        }
    }

    std::printf("Injected faults: %lld (one per call of a clean run)\n", calls);
    std::printf("Calls of a clean run by kind, and the outcomes of failing them:\n");
    for (const auto& [kind, count] : callsByKind) {
        std::printf("  %-18s %3lld:", kind.c_str(), count);
        for (const auto& [outcome, times] : outcomesByKind[kind])
            std::printf("  %s %d", outcome.c_str(), times);
        std::printf("\n");
    }
    std::printf("Outcomes:\n");
    for (const auto& [outcome, count] : outcomes)
        std::printf("  %-28s %d\n", outcome.c_str(), count);
    std::printf("Outcomes of the %lld faults inside the archiver:\n", archiverCalls);
    for (const auto& [outcome, count] : outcomesInsideArchiver)
        std::printf("  %-28s %d\n", outcome.c_str(), count);
    EXPECT_EQ(unsafeRuns, 0);
}
