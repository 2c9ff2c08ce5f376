// The platform layer on POSIX (Linux).
// Divisions, in this order: paths, process set-up, clock, files, folders and listings, the table.
//
// Paths arrive with backslashes, as the system composes them; each backslash becomes a slash here,
// where the path reaches the file system, so "D:\in" style composition works on "/srv/in".
#include "platform/Archiver.h"
#include "platform/Platform.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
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

namespace {

LocalTime PosixLocalClock() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    LocalTime time;
    time.Year = parts.tm_year + 1900;
    time.Month = parts.tm_mon + 1;
    time.Day = parts.tm_mday;
    time.Hour = parts.tm_hour;
    time.Minute = parts.tm_min;
    time.Second = parts.tm_sec;
    return time;
}

// ---- Files ----------------------------------------------------------------------------------------

// A path with a NUL byte in it cannot reach the system whole; cut short at the NUL it would name
// another file, so it names none.
bool Nameable(const std::string& path) {
    if (path.find('\0') == std::string::npos)
        return true;
    errno = EINVAL;
    return false;
}

bool PosixPathExists(const std::string& path) {
    if (!Nameable(path))
        return false;
    struct stat info;
    return ::stat(SystemPath(path).c_str(), &info) == 0;
}

FileHandle PosixOpenFile(const std::string& path, OpenMode mode) {
    if (!Nameable(path))
        return NoFile;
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
    case OpenMode::WriteNew:
        flags |= O_RDWR | O_CREAT;
        break;
    case OpenMode::AppendOrCreate:
        flags |= O_RDWR | O_CREAT | O_APPEND;
        break;
    }
    int fd = ::open(SystemPath(path).c_str(), flags, 0666);
    if (fd < 0)
        return NoFile;
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return NoFile;
    }
    // Root may open any file for writing; a file without write permission for its owner is
    // read-only all the same, as the read-only attribute is on Windows, where every opening for
    // writing fails on it.
    if (mode != OpenMode::ReadExisting && (info.st_mode & S_IWUSR) == 0) {
        ::close(fd);
        errno = EACCES;
        return NoFile;
    }
    if (mode == OpenMode::WriteNew && info.st_size != 0 && ::ftruncate(fd, 0) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return NoFile;
    }
    return fd;
}

long long PosixRead(FileHandle file, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t got = ::read(static_cast<int>(file), buffer, size);
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return -1;
    }
}

bool PosixWrite(FileHandle file, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t put = ::write(static_cast<int>(file), data, size);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool PosixClose(FileHandle file) {
    return ::close(static_cast<int>(file)) == 0;
}

long long PosixFileSize(FileHandle file) {
    struct stat info;
    if (::fstat(static_cast<int>(file), &info) != 0)
        return -1;
    return static_cast<long long>(info.st_size);
}

bool PosixSync(FileHandle file) {
    return ::fsync(static_cast<int>(file)) == 0;
}

bool PosixReplace(const std::string& from, const std::string& to) {
    if (!Nameable(from) || !Nameable(to))
        return false;
    return ::rename(SystemPath(from).c_str(), SystemPath(to).c_str()) == 0;
}

bool PosixDelete(const std::string& path) {
    if (!Nameable(path))
        return false;
    // DeleteFileA refuses a read-only file; unlink would not, so the read-only bit is honoured here.
    std::string target = SystemPath(path);
    struct stat info;
    if (::lstat(target.c_str(), &info) != 0)
        return false;
    if (S_ISDIR(info.st_mode))
        return false;
    if (!S_ISLNK(info.st_mode) && (info.st_mode & S_IWUSR) == 0) {
        errno = EACCES;
        return false;
    }
    return ::unlink(target.c_str()) == 0;
}

// ---- Folders and listings -------------------------------------------------------------------------

CreateFolderResult PosixCreateFolder(const std::string& path) {
    if (!Nameable(path))
        return CreateFolderResult::Failed;
    if (::mkdir(SystemPath(path).c_str(), 0777) == 0)
        return CreateFolderResult::Created;
    return errno == EEXIST ? CreateFolderResult::AlreadyExists : CreateFolderResult::Failed;
}

bool PosixRemoveFolder(const std::string& path) {
    if (!Nameable(path))
        return false;
    return ::rmdir(SystemPath(path).c_str()) == 0;
}

// A listing remembers its folder so that each entry's attributes can be read with lstat.
struct PosixListing {
    DIR* Folder;
    std::string FolderPath;
};

std::uint32_t AttributesOf(const struct stat& info) {
    std::uint32_t attributes = 0;
    if (S_ISLNK(info.st_mode))
        attributes |= AttributeLink;
    else if (S_ISDIR(info.st_mode))
        attributes |= AttributeFolder;
    if (!S_ISLNK(info.st_mode) && (info.st_mode & S_IWUSR) == 0)
        attributes |= AttributeReadOnly;
    return attributes;
}

bool PosixNextEntry(PosixListing& listing, FoundEntry& entry) {
    dirent* item = ::readdir(listing.Folder);
    if (item == nullptr)
        return false;
    entry.Name = item->d_name;
    // An entry that vanished between readdir and lstat is still yielded, with no attributes.
    struct stat info;
    std::string entryPath = listing.FolderPath + "/" + entry.Name;
    entry.Attributes = ::lstat(entryPath.c_str(), &info) == 0 ? AttributesOf(info) : 0;
    return true;
}

ListingHandle PosixListFirst(const std::string& pattern, FoundEntry& entry) {
    if (!Nameable(pattern))
        return NoListing;
    // The system lists a folder with the pattern folder + "\*.*", which matches every entry.
    std::string folder = pattern;
    if (folder.size() >= 4 && folder.compare(folder.size() - 4, 4, "\\*.*") == 0)
        folder.resize(folder.size() - 4);
    std::string target = SystemPath(folder);
    DIR* handle = ::opendir(target.empty() ? "." : target.c_str());
    if (handle == nullptr)
        return NoListing;
    auto* listing = new PosixListing{handle, target};
    if (!PosixNextEntry(*listing, entry)) {
        ::closedir(handle);
        delete listing;
        return NoListing;
    }
    return reinterpret_cast<ListingHandle>(listing);
}

bool PosixListNext(ListingHandle handle, FoundEntry& entry) {
    return PosixNextEntry(*reinterpret_cast<PosixListing*>(handle), entry);
}

void PosixListClose(ListingHandle handle) {
    auto* listing = reinterpret_cast<PosixListing*>(handle);
    ::closedir(listing->Folder);
    delete listing;
}

std::uint32_t PosixReadAttributes(const std::string& path) {
    if (!Nameable(path))
        return InvalidAttributes;
    struct stat info;
    if (::lstat(SystemPath(path).c_str(), &info) != 0)
        return InvalidAttributes;
    return AttributesOf(info);
}

bool PosixWriteAttributes(const std::string& path, std::uint32_t attributes) {
    if (!Nameable(path))
        return false;
    std::string target = SystemPath(path);
    struct stat info;
    if (::lstat(target.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
        return false;
    mode_t mode = info.st_mode & 07777;
    if (attributes & AttributeReadOnly)
        mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
    else
        mode |= S_IWUSR;
    return ::chmod(target.c_str(), mode) == 0;
}

// ---- The table ------------------------------------------------------------------------------------

constexpr SystemCallTable PosixCalls = {
    PosixPathExists,      PosixCreateFolder, PosixOpenFile, PosixRead,      PosixWrite,
    PosixClose,           PosixFileSize,     PosixSync,     PosixReplace,   PosixDelete,
    PosixRemoveFolder,    PosixListFirst,    PosixListNext, PosixListClose, PosixReadAttributes,
    PosixWriteAttributes, PosixLocalClock,   StartArchiver,
};

} // namespace

const SystemCallTable& DefaultSystemCalls() {
    return PosixCalls;
}
