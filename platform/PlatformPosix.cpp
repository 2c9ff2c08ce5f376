// The platform layer on POSIX (Linux).
// Divisions, in this order: paths, process set-up, failures, clock, files, folders and listings,
// archiver.
//
// Paths arrive with backslashes, as the system composes them; each backslash becomes a slash here,
// where the path reaches the file system, so "D:\in" style composition works on "/srv/in".
#include "platform/Archiver.h"
#include "platform/Cp1251.h"
#include "platform/Platform.h"
#include "platform/SystemCalls.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// ---- Paths ----------------------------------------------------------------------------------------

std::string SystemPath(const std::string& path) {
    std::string result = path;
    for (char& c : result)
        if (c == '\\')
            c = '/';
    return result;
}

std::string SettingsFolderArgument(const char* argument) {
    return argument;
}

std::string ProgramFolder() {
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return "./";
    std::string path(buffer, static_cast<std::size_t>(length));
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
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
    entry.Name = item->d_name;
    // An entry that vanished between readdir and lstat is still yielded, as a plain file.
    struct stat info;
    std::string entryPath = listing.FolderPath + "/" + entry.Name;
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
    case OpenMode::WriteNew:
        flags |= O_RDWR | O_CREAT;
        break;
    case OpenMode::WriteNewHere:
        flags |= O_RDWR | O_CREAT | O_NOFOLLOW;
        break;
    case OpenMode::AppendOrCreate:
        flags |= O_RDWR | O_CREAT | O_APPEND;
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
    // Root may open any file for writing; a file without write permission for its owner is
    // read-only all the same, as the read-only attribute is on Windows, where every opening for
    // writing fails on it.
    bool reading = mode == OpenMode::ReadExisting || mode == OpenMode::ReadExistingHere;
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
    std::string target = SystemPath(folder);
    DIR* handle = ::opendir(target.empty() ? "." : target.c_str());
    if (handle == nullptr)
        return Failed(error, NoListing);
    auto* listing = new PosixListing{handle, target};
    if (!NextEntry(*listing, entry)) {
        error = errno != 0 ? errno : ENOENT;
        ::closedir(handle);
        delete listing;
        return NoListing;
    }
    return reinterpret_cast<ListingHandle>(listing);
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
int native::RunArchiver(const ArchiverCall& call) {
    if (call.TimeLimitSeconds <= 0)
        return StartArchiver(call);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0)
        return StartArchiver(call); // no process to spare: the work is done all the same, unlimited
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(ArchiverFatalError); // the program is already gone
        // _exit: the child's copy of the program's state is left as it is, nothing flushed or freed.
        _exit(StartArchiver(call) & 0xFF);
    }
    const long long deadline = NowNanoseconds() + call.TimeLimitSeconds * 1'000'000'000;
    long nap = 1'000'000;
    for (;;) {
        int status = 0;
        pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : ArchiverFatalError;
        if (ended < 0 && errno != EINTR)
            return ArchiverFatalError;
        if (NowNanoseconds() >= deadline) {
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return ArchiverTimedOut;
        }
        Nap(nap);
        nap = nap * 2 > LongestNap ? LongestNap : nap * 2;
    }
}
