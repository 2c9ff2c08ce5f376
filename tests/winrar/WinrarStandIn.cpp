// winrar.exe for the tests of the Windows build: understands exactly the two commands that the base
// pipeline sends, on zip archives with stored entries, and records what it was given.
//
//   e -y -ibck -o+ ARCHIVE *.* FOLDER\     extracts every entry under its bare name into FOLDER, overwriting
//   a -y -ibck -ep ARCHIVE FOLDER\         adds the files of FOLDER (not its subfolders) under their bare
//                                          names, stored; the files stay in FOLDER
//
// It reads its own command line from GetCommandLineW, as WinRAR does, and works on it as Windows-1251
// text, whatever the system's code page, with the wide file calls: blanks separate arguments
// outside double quotes, a double quote toggles quoting, a backslash is always an ordinary character.
// Any other command, switch or argument count ends with exit code 7, as WinRAR's command-line error.
//
// Environment (all optional):
//   WINRAR_STANDIN_LOG                 file to which every command line is appended: a line "CMDLINE " and
//                                      the raw text, a line "ARG " and the argument for each parsed
//                                      argument (the program name excluded), then a line "EXIT " and the
//                                      exit code; lines end in CR LF, texts in Windows-1251
//   WINRAR_STANDIN_FAIL                fatal: exit 2 without doing anything; crc: do the work, exit 3;
//                                      warning: do the work, exit 1; nooutput: exit 0 without doing
//                                      anything; exitN (exit4, exit255): exit N without doing anything;
//                                      hang: never end (until the process is ended from outside).
//                                      "fatal:e" or "crc:a" limit it to one command.
//   WINRAR_STANDIN_FAIL_ARCHIVE        bare name of an archive: the failure only for commands on it
//   WINRAR_STANDIN_READONLY_LEFTOVER   bare name of an added file that `a` makes read-only in FOLDER
//   WINRAR_STANDIN_PACK_DELAY_MS       milliseconds that `a` waits before it writes the archive, as a
//                                      large archive keeps WinRAR busy
//   WINRAR_STANDIN_LEFTOVER_TREE       relative paths joined by ';' ("sub\deep\x.txt"): after `a` these
//                                      files are created read-only in FOLDER, with their subfolders
//
// Exit codes: 0 success, 1 warning, 2 fatal (archive unreadable or not written), 3 CRC error,
// 7 command line, 9 create error (the archive cannot be created, or its name does not ask for zip).
//
// One more command, for the tests of a run log that another program holds open:
//   hold FILE FLAG     opens FILE for reading, sharing it for reading only, creates FLAG once it holds
//                      it, and keeps it open until FLAG is deleted (at most two minutes)
#include "platform/WindowsHeaders.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int ExitSuccess = 0;
constexpr int ExitWarning = 1;
constexpr int ExitFatal = 2;
constexpr int ExitCrc = 3;
constexpr int ExitCommandLine = 7;
constexpr int ExitCreate = 9;

// ---- Text and paths ---------------------------------------------------------------------------------

constexpr UINT Windows1251 = 1251;

std::wstring Wide(const std::string& text) {
    int size = MultiByteToWideChar(Windows1251, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(Windows1251, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string Narrow(const wchar_t* wide) {
    int size = WideCharToMultiByte(Windows1251, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string text(static_cast<std::size_t>(size - 1), '\0');
    WideCharToMultiByte(Windows1251, 0, wide, -1, text.data(), size, nullptr, nullptr);
    return text;
}

// A path as the wide calls take it; an extended one (\\?\) is taken literally by the system, so its
// doubled backslashes are made single.
std::wstring WidePath(const std::string& path) {
    std::wstring wide = Wide(path);
    if (wide.rfind(L"\\\\?\\", 0) != 0)
        return wide;
    std::wstring single = L"\\\\?\\";
    for (std::size_t i = single.size(); i < wide.size(); ++i)
        if (!(wide[i] == L'\\' && single.back() == L'\\'))
            single += wide[i];
    return single;
}

// ---- Environment and the record of calls ----------------------------------------------------------

std::string EnvironmentValue(const char* name) {
    wchar_t buffer[32768];
    DWORD length = GetEnvironmentVariableW(Wide(name).c_str(), buffer, 32768);
    if (length == 0 || length >= 32768)
        return std::string();
    return Narrow(buffer);
}

void AppendToRecord(const std::string& text) {
    std::string path = EnvironmentValue("WINRAR_STANDIN_LOG");
    if (path.empty())
        return;
    HANDLE file = CreateFileW(WidePath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// ---- Command line ---------------------------------------------------------------------------------

std::vector<std::string> SplitCommandLine(const std::string& text) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            inArgument = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inArgument)
                arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument)
        arguments.push_back(current);
    return arguments;
}

bool EndsWithBackslash(const std::string& text) {
    return !text.empty() && text.back() == '\\';
}

bool EndsWithZip(const std::string& name) {
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return tail == ".zip";
}

// ---- Files ----------------------------------------------------------------------------------------

bool ReadWhole(const std::string& path, std::string& bytes) {
    HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bytes.clear();
    char buffer[65536];
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, static_cast<DWORD>(sizeof buffer), &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    CloseHandle(file);
    return ok;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
    HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(bytes.size() - done > 1u << 20 ? 1u << 20 : bytes.size() - done);
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            ok = false;
            break;
        }
        done += written;
    }
    if (!CloseHandle(file))
        ok = false;
    return ok;
}

// ---- Zip ------------------------------------------------------------------------------------------

std::uint32_t Crc32(const std::string& bytes) {
    static std::uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        made = true;
    }
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char b : bytes)
        crc = table[(crc ^ static_cast<unsigned char>(b)) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void Put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFFu);
    out += static_cast<char>((value >> 8) & 0xFFu);
}

void Put32(std::string& out, std::uint32_t value) {
    Put16(out, value & 0xFFFFu);
    Put16(out, value >> 16);
}

std::uint32_t Get16(const std::string& in, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(in[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + 1])) << 8;
}

std::uint32_t Get32(const std::string& in, std::size_t at) {
    return Get16(in, at) | Get16(in, at + 2) << 16;
}

struct ZipMember {
    std::string Name;
    std::string Data;
};

// 1 January 2024, 00:00 in the DOS format: the time of every member we write.
constexpr std::uint32_t DosTime = 0;
constexpr std::uint32_t DosDate = ((2024 - 1980) << 9) | (1 << 5) | 1;

std::string MakeZip(const std::vector<ZipMember>& members) {
    std::string out;
    std::string directory;
    for (const ZipMember& member : members) {
        std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        std::uint32_t crc = Crc32(member.Data);
        std::uint32_t size = static_cast<std::uint32_t>(member.Data.size());
        std::uint32_t nameLength = static_cast<std::uint32_t>(member.Name.size());
        Put32(out, 0x04034B50u);
        Put16(out, 10); // version needed: 1.0, stored
        Put16(out, 0);  // flags: names are the system's ANSI bytes
        Put16(out, 0);  // stored
        Put16(out, DosTime);
        Put16(out, DosDate);
        Put32(out, crc);
        Put32(out, size);
        Put32(out, size);
        Put16(out, nameLength);
        Put16(out, 0);
        out += member.Name;
        out += member.Data;

        Put32(directory, 0x02014B50u);
        Put16(directory, 20); // made by: MS-DOS attributes, version 2.0
        Put16(directory, 10);
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, DosTime);
        Put16(directory, DosDate);
        Put32(directory, crc);
        Put32(directory, size);
        Put32(directory, size);
        Put16(directory, nameLength);
        Put16(directory, 0);     // extra
        Put16(directory, 0);     // comment
        Put16(directory, 0);     // disk
        Put16(directory, 0);     // internal attributes
        Put32(directory, 0x20u); // archive bit
        Put32(directory, offset);
        directory += member.Name;
    }
    std::uint32_t directoryOffset = static_cast<std::uint32_t>(out.size());
    out += directory;
    Put32(out, 0x06054B50u);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint32_t>(members.size()));
    Put16(out, static_cast<std::uint32_t>(members.size()));
    Put32(out, static_cast<std::uint32_t>(directory.size()));
    Put32(out, directoryOffset);
    Put16(out, 0);
    return out;
}

// Reads the members through the central directory. Only stored members are understood.
// Returns ExitSuccess, ExitFatal (not a zip we can read) or ExitCrc (a member's data is damaged).
int ReadZip(const std::string& in, std::vector<ZipMember>& members) {
    if (in.size() < 22)
        return ExitFatal;
    std::size_t end = std::string::npos;
    std::size_t lowest = in.size() > 22 + 65535 ? in.size() - 22 - 65535 : 0;
    for (std::size_t at = in.size() - 22 + 1; at-- > lowest;) {
        if (Get32(in, at) == 0x06054B50u) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos)
        return ExitFatal;
    std::uint32_t count = Get16(in, end + 10);
    std::size_t at = Get32(in, end + 16);
    int result = ExitSuccess;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + 46 > in.size() || Get32(in, at) != 0x02014B50u)
            return ExitFatal;
        std::uint32_t method = Get16(in, at + 10);
        std::uint32_t crc = Get32(in, at + 16);
        std::uint32_t packed = Get32(in, at + 20);
        std::uint32_t size = Get32(in, at + 24);
        std::size_t nameLength = Get16(in, at + 28);
        std::size_t extraLength = Get16(in, at + 30);
        std::size_t commentLength = Get16(in, at + 32);
        std::size_t local = Get32(in, at + 42);
        if (at + 46 + nameLength > in.size())
            return ExitFatal;
        std::string name = in.substr(at + 46, nameLength);
        at += 46 + nameLength + extraLength + commentLength;

        if (local + 30 > in.size() || Get32(in, local) != 0x04034B50u)
            return ExitFatal;
        std::size_t data = local + 30 + Get16(in, local + 26) + Get16(in, local + 28);
        if (method != 0 || packed != size || data + size > in.size())
            return ExitFatal;
        if (!name.empty() && (name.back() == '/' || name.back() == '\\'))
            continue; // a folder entry: `e` extracts without paths
        ZipMember member;
        std::size_t separator = name.find_last_of("/\\");
        member.Name = separator == std::string::npos ? name : name.substr(separator + 1);
        member.Data = in.substr(data, size);
        if (Crc32(member.Data) != crc)
            result = ExitCrc;
        if (member.Name.empty() || member.Name == "." || member.Name == "..")
            continue;
        members.push_back(member);
    }
    return result;
}

// ---- Commands -------------------------------------------------------------------------------------

// The files of a folder, not its subfolders, in the order the listing gives them.
bool ListFiles(const std::string& folder, std::vector<std::string>& names) {
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileW(WidePath(folder + "*.*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE)
        return false;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            names.push_back(Narrow(found.cFileName));
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
    return true;
}

int Extract(const std::string& archive, const std::string& folder, bool doWork) {
    if (!doWork)
        return ExitSuccess;
    std::string bytes;
    if (!ReadWhole(archive, bytes))
        return ExitFatal;
    std::vector<ZipMember> members;
    int result = ReadZip(bytes, members);
    if (result == ExitFatal)
        return result;
    for (const ZipMember& member : members) {
        std::string target = folder + member.Name;
        SetFileAttributesW(WidePath(target).c_str(),
                           FILE_ATTRIBUTE_NORMAL); // -o+ overwrites read-only files too
        if (!WriteWhole(target, member.Data))
            return ExitFatal;
    }
    return result;
}

void CreateLeftoverTree(const std::string& folder, const std::string& list) {
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t stop = list.find(';', start);
        if (stop == std::string::npos)
            stop = list.size();
        std::string relative = list.substr(start, stop - start);
        start = stop + 1;
        if (relative.empty())
            continue;
        for (std::size_t at = relative.find('\\'); at != std::string::npos; at = relative.find('\\', at + 1))
            CreateDirectoryW(WidePath(folder + relative.substr(0, at)).c_str(), nullptr);
        std::string path = folder + relative;
        WriteWhole(path, "left behind by the archiver\r\n");
        SetFileAttributesW(WidePath(path).c_str(), FILE_ATTRIBUTE_READONLY);
    }
}

int Add(const std::string& archive, const std::string& folder, bool doWork) {
    if (!doWork)
        return ExitSuccess;
    if (!EndsWithZip(archive))
        return ExitCreate; // WinRAR would write a RAR archive here; the tests expect zip throughout
    std::vector<std::string> names;
    if (!ListFiles(folder, names))
        return ExitFatal;
    std::vector<ZipMember> members;
    for (const std::string& name : names) {
        ZipMember member;
        member.Name = name;
        if (!ReadWhole(folder + name, member.Data))
            return ExitFatal;
        members.push_back(member);
    }
    std::string delay = EnvironmentValue("WINRAR_STANDIN_PACK_DELAY_MS");
    if (!delay.empty())
        Sleep(static_cast<DWORD>(std::stoul(delay)));
    if (!WriteWhole(archive, MakeZip(members))) {
        DeleteFileW(WidePath(archive).c_str());
        return ExitCreate;
    }
    std::string readOnly = EnvironmentValue("WINRAR_STANDIN_READONLY_LEFTOVER");
    if (!readOnly.empty()) {
        std::string path = folder + readOnly;
        SetFileAttributesW(WidePath(path).c_str(),
                           GetFileAttributesW(WidePath(path).c_str()) | FILE_ATTRIBUTE_READONLY);
    }
    CreateLeftoverTree(folder, EnvironmentValue("WINRAR_STANDIN_LEFTOVER_TREE"));
    return ExitSuccess;
}

// The failure asked for by WINRAR_STANDIN_FAIL for this command on this archive, or "" for none.
std::string FailureFor(const std::string& command, const std::string& archive) {
    std::string only = EnvironmentValue("WINRAR_STANDIN_FAIL_ARCHIVE");
    if (!only.empty() &&
        (archive.size() < only.size() + 1 ||
         archive.compare(archive.size() - only.size() - 1, std::string::npos, "\\" + only) != 0))
        return std::string();
    std::string fail = EnvironmentValue("WINRAR_STANDIN_FAIL");
    std::size_t colon = fail.find(':');
    if (colon != std::string::npos) {
        if (fail.substr(colon + 1) != command)
            return std::string();
        fail = fail.substr(0, colon);
    }
    return fail;
}

bool IsSwitch(const std::string& argument) {
    return !argument.empty() && argument[0] == '-';
}

// Checks the arguments against the two commands; the switches must be exactly those the pipeline sends.
int Run(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        return ExitCommandLine;
    const std::string& command = arguments[0];
    std::vector<std::string> switches;
    std::vector<std::string> names;
    for (std::size_t i = 1; i < arguments.size(); ++i)
        (IsSwitch(arguments[i]) && names.empty() ? switches : names).push_back(arguments[i]);

    std::string fail = FailureFor(command, names.empty() ? std::string() : names[0]);
    if (fail == "hang") {
        for (;;)
            Sleep(INFINITE);
    }
    // exitN: the code WinRAR would give for a failure we cannot make happen here.
    if (fail.size() > 4 && fail.compare(0, 4, "exit") == 0 &&
        fail.find_first_not_of("0123456789", 4) == std::string::npos)
        return std::atoi(fail.c_str() + 4);
    if (!fail.empty() && fail != "fatal" && fail != "crc" && fail != "warning" && fail != "nooutput")
        return ExitCommandLine;
    bool doWork = fail != "fatal" && fail != "nooutput";
    int result = ExitCommandLine;
    if (command == "e") {
        if (switches != std::vector<std::string>{"-y", "-ibck", "-o+"} || names.size() != 3 ||
            names[1] != "*.*" || !EndsWithBackslash(names[2]))
            return ExitCommandLine;
        result = Extract(names[0], names[2], doWork);
    } else if (command == "a") {
        if (switches != std::vector<std::string>{"-y", "-ibck", "-ep"} || names.size() != 2 ||
            !EndsWithBackslash(names[1]))
            return ExitCommandLine;
        result = Add(names[0], names[1], doWork);
    } else {
        return ExitCommandLine;
    }
    if (fail == "fatal")
        return ExitFatal;
    if (result == ExitSuccess && fail == "crc")
        return ExitCrc;
    if (result == ExitSuccess && fail == "warning")
        return ExitWarning;
    return result;
}

// Holds `path` open as a program that only reads it and lets others only read it too.
int Hold(const std::string& path, const std::string& flag) {
    HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return ExitFatal;
    WriteWhole(flag, "held\r\n");
    for (int waited = 0; waited < 1200 && GetFileAttributesA(flag.c_str()) != INVALID_FILE_ATTRIBUTES;
         ++waited)
        Sleep(100);
    CloseHandle(held);
    return ExitSuccess;
}

} // namespace

int main() {
    std::string raw = Narrow(GetCommandLineW());
    std::vector<std::string> arguments = SplitCommandLine(raw);
    if (!arguments.empty())
        arguments.erase(arguments.begin()); // the program's own name
    if (arguments.size() == 3 && arguments[0] == "hold")
        return Hold(arguments[1], arguments[2]);
    std::string record = "CMDLINE " + raw + "\r\n";
    for (const std::string& argument : arguments)
        record += "ARG " + argument + "\r\n";
    int result = Run(arguments);
    record += "EXIT " + std::to_string(result) + "\r\n";
    AppendToRecord(record);
    return result;
}
