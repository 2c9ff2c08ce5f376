// The platform layer on POSIX (Linux).
// Divisions, in this order: paths, process set-up, failures, clock, files, folders and listings,
// archiver.
//
// Paths arrive with backslashes, as the system composes them, in Windows-1251; where a path reaches the
// file system each backslash becomes a slash and the text its UTF-8 form, so "D:\in" style composition
// works on "/srv/in" and a folder named in the settings in Windows-1251 is found under its UTF-8 name.
#include "platform/Archiver.h"
#include "platform/Cp1251.h"
#include "platform/Platform.h"
#include "platform/PlatformInternal.h"
#include "platform/SystemCalls.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// ---- Paths ----------------------------------------------------------------------------------------

std::string SystemPath(const std::string& path) {
    return SystemBytesOf(path, true);
}

// The argument comes in the system's UTF-8; a backslash in it separates folders, as in the settings.
std::string SettingsFolderArgument(const char* argument) {
    return ProgramPathOf(argument, true);
}

long long CurrentProcessId() {
    return static_cast<long long>(::getpid());
}

std::string ProgramFolder() {
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return "./";
    std::string path(buffer, static_cast<std::size_t>(length));
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : ProgramPathOf(path.substr(0, slash + 1), false);
}

// ---- Process set-up -------------------------------------------------------------------------------

// The C runtime keeps its "C" locale: bytes pass through unchanged and no system locale is needed.
void InstallProcessLocale() {}

// ---- Clock ----------------------------------------------------------------------------------------

// ---- Failures -------------------------------------------------------------------------------------

ErrorKind KindOfSystemCode(long code) {
    switch (code) {
    case 0:
        return ErrorKind::None;
    case ENOSPC:
    case EDQUOT:
        return ErrorKind::NoSpace;
    case EACCES:
    case EPERM:
        return ErrorKind::AccessDenied;
    case ETXTBSY:
    case EBUSY:
        return ErrorKind::InUse;
    case ENOENT:
    case ENOTDIR:
        return ErrorKind::NotFound;
    case ENAMETOOLONG:
        return ErrorKind::TooLong;
    case EROFS:
        return ErrorKind::ReadOnly;
    case EFBIG:
        return ErrorKind::TooLarge;
    default:
        return ErrorKind::Other;
    }
}

bool IsInterruption(long code) {
    return code == EINTR;
}

namespace {

// ---- Helpers of the entries -----------------------------------------------------------------------

// The entry's failure: errno as it stands.
template <typename Result> Result Failed(long& error, Result result) {
    error = errno;
    return result;
}

// A path with a NUL byte in it cannot reach the system whole; cut short at the NUL it would name
// another file, so it names none.
bool Nameable(const std::string& path) {
    if (path.find('\0') == std::string::npos)
        return true;
    errno = EINVAL;
    return false;
}

// The path as the system takes it and what lstat says of it; false with errno in `error`.
bool LookAt(const std::string& path, std::string& target, struct stat& info, long& error) {
    if (!Nameable(path))
        return Failed(error, false);
    target = SystemPath(path);
    return ::lstat(target.c_str(), &info) == 0 || Failed(error, false);
}

bool IsReadOnly(const struct stat& info) {
    return !S_ISLNK(info.st_mode) && (info.st_mode & S_IWUSR) == 0;
}

EntryKind KindOf(const struct stat& info) {
    if (S_ISLNK(info.st_mode))
        return EntryKind::Link;
    if (S_ISDIR(info.st_mode))
        return EntryKind::Folder;
    if (S_ISREG(info.st_mode))
        return EntryKind::File;
    return EntryKind::Other;
}

// A listing remembers its folder so that each entry's kind can be read with lstat.
struct PosixListing {
    DIR* Folder;
    std::string FolderPath;
};

// False at the end of the folder (errno 0) or on a failure.
bool NextEntry(PosixListing& listing, FolderEntry& entry) {
    errno = 0;
    dirent* item = ::readdir(listing.Folder);
    if (item == nullptr)
        return false;
    entry.Name = ProgramPathOf(item->d_name, false);
    // An entry that vanished between readdir and lstat is still yielded, as a plain file.
    struct stat info;
    std::string entryPath = listing.FolderPath + "/" + item->d_name;
    if (::lstat(entryPath.c_str(), &info) == 0) {
        entry.Kind = KindOf(info);
        entry.ReadOnly = IsReadOnly(info);
    } else {
        entry.Kind = EntryKind::File;
        entry.ReadOnly = false;
    }
    return true;
}

} // namespace

// ---- Clock ----------------------------------------------------------------------------------------

LocalTime native::ReadLocalClock() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

// ---- Files ----------------------------------------------------------------------------------------

bool native::PathExists(const std::string& path) {
    if (!Nameable(path))
        return false;
    struct stat info;
    return ::stat(SystemPath(path).c_str(), &info) == 0;
}

FileHandle native::OpenFileAt(const std::string& path, OpenMode mode, long& error) {
    if (!Nameable(path))
        return Failed(error, NoFile);
    // WriteNew truncates only after the read-only check below: root could otherwise empty a
    // read-only file before the open is refused.
    int flags = O_CLOEXEC;
    switch (mode) {
    case OpenMode::ReadWriteExisting:
        flags |= O_RDWR;
        break;
    case OpenMode::ReadExisting:
        flags |= O_RDONLY;
        break;
    case OpenMode::ReadExistingHere:
        flags |= O_RDONLY | O_NOFOLLOW;
        break;
    case OpenMode::ReadRegularFile:
        // Opening a pipe for reading would wait for a writer, and a device may do anything on open.
        flags |= O_RDONLY | O_NONBLOCK | O_NOCTTY;
        break;
    case OpenMode::WriteNew:
        flags |= O_RDWR | O_CREAT;
        break;
    case OpenMode::WriteNewHere:
        flags |= O_RDWR | O_CREAT | O_NOFOLLOW;
        break;
    case OpenMode::AppendOrCreate:
        flags |= O_RDWR | O_CREAT | O_APPEND;
        break;
    case OpenMode::CreateNewHere:
        // O_EXCL also refuses a symbolic link of that name, even one that points nowhere.
        flags |= O_RDWR | O_CREAT | O_EXCL;
        break;
    }
    int fd = ::open(SystemPath(path).c_str(), flags, 0666);
    if (fd < 0)
        return Failed(error, NoFile);
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        error = EISDIR;
        return NoFile;
    }
    if (mode == OpenMode::ReadRegularFile) {
        if (!S_ISREG(info.st_mode)) {
            ::close(fd);
            error = EINVAL;
            return NoFile;
        }
        // Reads of a regular file never wait anyway; the flag goes so that nothing can depend on it.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    // Root may open any file for writing; a file without write permission for its owner is
    // read-only all the same, as the read-only attribute is on Windows, where every opening for
    // writing fails on it.
    bool reading = mode == OpenMode::ReadExisting || mode == OpenMode::ReadExistingHere ||
                   mode == OpenMode::ReadRegularFile;
    if (!reading && (info.st_mode & S_IWUSR) == 0) {
        ::close(fd);
        error = EACCES;
        return NoFile;
    }
    bool truncating = mode == OpenMode::WriteNew || mode == OpenMode::WriteNewHere;
    if (truncating && info.st_size != 0 && ::ftruncate(fd, 0) != 0) {
        error = errno;
        ::close(fd);
        return NoFile;
    }
    return fd;
}

long long native::ReadFromFile(FileHandle file, char* buffer, std::size_t size, long& error) {
    ssize_t got = ::read(static_cast<int>(file), buffer, size);
    return got >= 0 ? got : Failed(error, -1LL);
}

long long native::WriteToFile(FileHandle file, const char* data, std::size_t size, long& error) {
    ssize_t put = ::write(static_cast<int>(file), data, size);
    return put >= 0 ? put : Failed(error, -1LL);
}

bool native::CloseFileHandle(FileHandle file, long& error) {
    return ::close(static_cast<int>(file)) == 0 || Failed(error, false);
}

long long native::FileSizeOf(FileHandle file, long& error) {
    struct stat info;
    if (::fstat(static_cast<int>(file), &info) != 0)
        return Failed(error, -1LL);
    return static_cast<long long>(info.st_size);
}

bool native::DescribeFile(FileHandle file, FileFacts& facts, long& error) {
    struct stat info;
    if (::fstat(static_cast<int>(file), &info) != 0)
        return Failed(error, false);
    facts.Size = static_cast<long long>(info.st_size);
    facts.ModifiedSeconds = static_cast<long long>(info.st_mtim.tv_sec);
    facts.Nanoseconds = static_cast<long>(info.st_mtim.tv_nsec);
    facts.Regular = S_ISREG(info.st_mode);
    facts.Volume = static_cast<unsigned long long>(info.st_dev);
    facts.Index = static_cast<unsigned long long>(info.st_ino);
    return true;
}

bool native::SyncFile(FileHandle file, long& error) {
    return ::fsync(static_cast<int>(file)) == 0 || Failed(error, false);
}

// The room is taken with the file's size kept (FALLOC_FL_KEEP_SIZE): the file grows only as it is
// written, so what stands in it is always what was written.
bool native::ReserveFileRoom(FileHandle file, long long bytes, long& error) {
#if defined(__linux__)
    return ::fallocate(static_cast<int>(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0 ||
           Failed(error, false);
#else
    (void)file;
    (void)bytes;
    error = ENOTSUP;
    return false;
#endif
}

bool native::SetFileEnd(FileHandle file, long long size, long& error) {
    return ::ftruncate(static_cast<int>(file), static_cast<off_t>(size)) == 0 || Failed(error, false);
}

// flock, not fcntl: an fcntl lock would go when any other handle of the process on the file closes.
LockResult native::LockFile(FileHandle file, long& error) {
    for (;;) {
        if (::flock(static_cast<int>(file), LOCK_EX | LOCK_NB) == 0)
            return LockResult::Locked;
        if (errno == EWOULDBLOCK)
            return LockResult::HeldElsewhere;
        if (errno != EINTR)
            return Failed(error, LockResult::Failed);
    }
}

bool native::ReplaceFileWith(const std::string& from, const std::string& to, long& error) {
    if (!Nameable(from) || !Nameable(to))
        return Failed(error, false);
    return ::rename(SystemPath(from).c_str(), SystemPath(to).c_str()) == 0 || Failed(error, false);
}

bool native::DeleteFileAt(const std::string& path, long& error) {
    // DeleteFileA refuses a read-only file; unlink would not, so the read-only bit is honoured here.
    std::string target;
    struct stat info;
    if (!LookAt(path, target, info, error))
        return false;
    if (S_ISDIR(info.st_mode)) {
        error = EISDIR;
        return false;
    }
    if (IsReadOnly(info)) {
        error = EACCES;
        return false;
    }
    return ::unlink(target.c_str()) == 0 || Failed(error, false);
}

// ---- Folders and listings -------------------------------------------------------------------------

CreateFolderResult native::CreateFolderAt(const std::string& path, long& error) {
    if (!Nameable(path))
        return Failed(error, CreateFolderResult::Failed);
    if (::mkdir(SystemPath(path).c_str(), 0777) == 0)
        return CreateFolderResult::Created;
    return errno == EEXIST ? CreateFolderResult::AlreadyExists : Failed(error, CreateFolderResult::Failed);
}

bool native::RemoveFolderAt(const std::string& path, long& error) {
    if (!Nameable(path))
        return Failed(error, false);
    return ::rmdir(SystemPath(path).c_str()) == 0 || Failed(error, false);
}

ListingHandle native::ListFirst(const std::string& folder, FolderEntry& entry, long& error) {
    if (!Nameable(folder))
        return Failed(error, NoListing);
    // The record first: memory that runs out leaves no folder open.
    auto listing = std::make_unique<PosixListing>(PosixListing{nullptr, SystemPath(folder)});
    const std::string& target = listing->FolderPath;
    listing->Folder = ::opendir(target.empty() ? "." : target.c_str());
    if (listing->Folder == nullptr)
        return Failed(error, NoListing);
    bool first = false;
    try {
        first = NextEntry(*listing, entry);
    } catch (...) {
        ::closedir(listing->Folder);
        throw;
    }
    if (!first) {
        error = errno != 0 ? errno : ENOENT;
        ::closedir(listing->Folder);
        return NoListing;
    }
    return reinterpret_cast<ListingHandle>(listing.release());
}

bool native::ListNext(ListingHandle handle, FolderEntry& entry, long& error) {
    if (NextEntry(*reinterpret_cast<PosixListing*>(handle), entry))
        return true;
    error = errno;
    return false;
}

void native::ListClose(ListingHandle handle) {
    auto* listing = reinterpret_cast<PosixListing*>(handle);
    ::closedir(listing->Folder);
    delete listing;
}

bool native::ReadReadOnly(const std::string& path, bool& readOnly, long& error) {
    std::string target;
    struct stat info;
    if (!LookAt(path, target, info, error))
        return false;
    readOnly = IsReadOnly(info);
    return true;
}

bool native::WriteReadOnly(const std::string& path, bool readOnly, long& error) {
    std::string target;
    struct stat info;
    if (!LookAt(path, target, info, error))
        return false;
    if (S_ISLNK(info.st_mode)) {
        error = EPERM;
        return false;
    }
    mode_t mode = info.st_mode & 07777;
    if (readOnly)
        mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
    else
        mode |= S_IWUSR;
    return ::chmod(target.c_str(), mode) == 0 || Failed(error, false);
}

bool native::FreeSpaceAt(const std::string& folder, unsigned long long& bytes, long& error) {
    if (!Nameable(folder))
        return Failed(error, false);
    struct statvfs volume;
    if (::statvfs(SystemPath(folder).c_str(), &volume) != 0)
        return Failed(error, false);
    // The blocks free to a program without root's privileges: the reserve of root is not ours to fill.
    bytes =
        static_cast<unsigned long long>(volume.f_bavail) * static_cast<unsigned long long>(volume.f_frsize);
    return true;
}

// ---- Archiver -------------------------------------------------------------------------------------

namespace {

// How long the wait for the archiver's child sleeps between looks, at most.
constexpr long LongestNap = 100'000'000; // nanoseconds

void Nap(long nanoseconds) {
    timespec pause{0, nanoseconds};
    nanosleep(&pause, nullptr);
}

long long NowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

// Our archiver is part of the program: it is never missing.
std::string ArchiverSearchPlaces() {
    return std::string(Cp1251("встроенный архиватор программы").View());
}

// Our archiver works inside the program, where nothing could end it part way; with a time limit it
// works in a child process of its own, which can be ended. The child shares nothing with the program
// but the files, and dies with it: a killed program leaves no archiver working on in its folders.
namespace {

// The child's reason goes back through a pipe: the fault, the kind and code of a system error, then
// its operation and path, each text after its length. A reason that does not arrive whole stays unsaid.
void SendReason(int pipe, const ArchiverReason& reason) {
    std::string bytes;
    auto put = [&bytes](long long value) {
        char raw[sizeof value];
        std::memcpy(raw, &value, sizeof value);
        bytes.append(raw, sizeof raw);
    };
    put(static_cast<long long>(reason.Fault));
    put(static_cast<long long>(reason.Error.Kind));
    put(reason.Error.Code);
    for (const std::string* text : {&reason.Error.Operation, &reason.Error.Path}) {
        put(static_cast<long long>(text->size()));
        bytes += *text;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = ::write(pipe, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

void ReceiveReason(int pipe, ArchiverReason& reason) {
    std::string bytes;
    char block[4096];
    for (;;) {
        ssize_t got = ::read(pipe, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(block, static_cast<std::size_t>(got));
    }
    std::size_t at = 0;
    auto take = [&bytes, &at](long long& value) {
        if (bytes.size() - at < sizeof value)
            return false;
        std::memcpy(&value, bytes.data() + at, sizeof value);
        at += sizeof value;
        return true;
    };
    long long fault = 0, kind = 0, code = 0, length = 0;
    ArchiverReason said;
    if (!take(fault) || !take(kind) || !take(code))
        return;
    said.Fault = static_cast<ArchiverFault>(fault);
    said.Error.Kind = static_cast<ErrorKind>(kind);
    said.Error.Code = static_cast<long>(code);
    for (std::string* text : {&said.Error.Operation, &said.Error.Path}) {
        if (!take(length) || length < 0 || bytes.size() - at < static_cast<std::size_t>(length))
            return;
        text->assign(bytes, at, static_cast<std::size_t>(length));
        at += static_cast<std::size_t>(length);
    }
    reason = said;
}

} // namespace

// Our archiver works inside the program, where nothing could end it part way; with a time limit it
// works in a child process of its own, which can be ended. The child shares nothing with the program
// but the files and the reason it sends back, and dies with it: a killed program leaves no archiver
// working on in its folders.
int native::RunArchiver(const ArchiverCall& call) {
    if (call.TimeLimitSeconds <= 0)
        return StartArchiver(call);
    int reasonPipe[2] = {-1, -1};
    if (call.Reason != nullptr && ::pipe(reasonPipe) != 0)
        reasonPipe[0] = reasonPipe[1] = -1;
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        for (int end : reasonPipe)
            if (end >= 0)
                ::close(end);
        return StartArchiver(call); // no process to spare: the work is done all the same, unlimited
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(ArchiverFatalError); // the program is already gone
        // The files the program holds open stay the program's: above all the run's lock and the claims
        // of the pack folder, which a child outliving a killed program would otherwise keep locked.
        // The child keeps the standard streams and the pipe of its reason.
        const unsigned keep = reasonPipe[1] >= 0 ? static_cast<unsigned>(reasonPipe[1]) : 2u;
        if (keep > 3)
            ::close_range(3, keep - 1, 0);
        ::close_range(keep + 1, ~0u, 0);
        int code = StartArchiver(call);
        if (reasonPipe[1] >= 0 && call.Reason != nullptr)
            SendReason(reasonPipe[1], *call.Reason);
        // _exit: the child's copy of the program's state is left as it is, nothing flushed or freed.
        _exit(code & 0xFF);
    }
    if (reasonPipe[1] >= 0)
        ::close(reasonPipe[1]);
    int result = ArchiverFatalError;
    const long long deadline = NowNanoseconds() + call.TimeLimitSeconds * 1'000'000'000;
    long nap = 1'000'000;
    for (;;) {
        int status = 0;
        pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            result = WIFEXITED(status) ? WEXITSTATUS(status) : ArchiverFatalError;
            if (reasonPipe[0] >= 0 && result != ArchiverSuccess) {
                try {
                    ReceiveReason(reasonPipe[0], *call.Reason);
                } catch (const std::bad_alloc&) {
                    ::close(reasonPipe[0]); // memory ran out for the reason: the pipe does not outlive it
                    throw;
                }
            }
            break;
        }
        if (ended < 0 && errno != EINTR)
            break;
        if (NowNanoseconds() >= deadline) {
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            result = ArchiverTimedOut;
            break;
        }
        Nap(nap);
        nap = nap * 2 > LongestNap ? LongestNap : nap * 2;
    }
    if (reasonPipe[0] >= 0)
        ::close(reasonPipe[0]);
    return result;
}
