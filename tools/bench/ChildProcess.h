#pragma once
// Starting another program for the benchmark and waiting for it: the whole run is timed as the
// administrator's scheduler starts it, as a process of its own.

#include <string>
#include <vector>

// How one child process ended.
struct ChildResult {
    bool Started = false;
    int ExitCode = -1;            // the exit status; -1 when it did not end normally
    long long PeakKilobytes = -1; // the child's peak resident memory; -1 where the system does not say
};

// Runs `program` with `arguments` (no command interpreter), waits for it to end and gives its result.
ChildResult RunChildProcess(const std::string& program, const std::vector<std::string>& arguments);

// The peak resident memory of this process in kB; -1 where the system does not say.
long long OwnPeakKilobytes();

// Waits until what the stages before wrote is on the disk, so that writing it out does not fall into
// the time of the next stage; where the system offers no such call, returns at once.
void SettleWrites();
