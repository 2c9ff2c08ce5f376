// The child process of the benchmark on Windows: CreateProcess, wait, and the peak working set.
#include "tools/bench/ChildProcess.h"

#include <windows.h>

// After windows.h, which it needs.
#include <psapi.h>

namespace {

// One argument as the C runtime of the child splits its command line: quoted when it holds a blank,
// a tab or a quote, with backslashes before a quote (and before the closing quote) doubled.
void AppendArgument(std::string& line, const std::string& argument) {
    if (!line.empty())
        line += ' ';
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
        line += argument;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            line.append(backslashes * 2 + 1, '\\');
        else
            line.append(backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

} // namespace

ChildResult RunChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
    std::string line;
    AppendArgument(line, program);
    for (const std::string& argument : arguments)
        AppendArgument(line, argument);

    ChildResult result;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return result;
    WaitForSingleObject(process.hProcess, INFINITE);
    result.Started = true;
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code))
        result.ExitCode = static_cast<int>(code);
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(process.hProcess, &counters, sizeof counters))
        result.PeakKilobytes = static_cast<long long>(counters.PeakWorkingSetSize / 1024);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

long long OwnPeakKilobytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return static_cast<long long>(counters.PeakWorkingSetSize / 1024);
}

void SettleWrites() {}
