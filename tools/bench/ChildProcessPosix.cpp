// The child process of the benchmark on POSIX: fork, exec, and wait4 for the child's own peak.
#include "tools/bench/ChildProcess.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

ChildResult RunChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> texts;
    texts.push_back(program);
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of texts, so texts must be complete before this loop; a
    // later push_back could move them.
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    ChildResult result;
    pid_t child = ::fork();
    if (child < 0)
        return result;
    if (child == 0) {
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    pid_t waited = -1;
    // A signal can interrupt the wait with EINTR; without the retry the function would return
    // early and leave the child unreaped.
    do {
        waited = ::wait4(child, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    if (waited != child)
        return result;
    result.Started = true;
    // A child ended by a signal has no exit status, so ExitCode stays -1 while Started and the
    // peak are still filled in.
    if (WIFEXITED(status))
        result.ExitCode = WEXITSTATUS(status);
    result.PeakKilobytes = usage.ru_maxrss; // kB on Linux
    return result;
}

long long OwnPeakKilobytes() {
    struct rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
    return usage.ru_maxrss;
}

void SettleWrites() {
    sync();
}
