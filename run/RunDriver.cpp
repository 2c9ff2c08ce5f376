// One run of the program, from the top. In this order:
//  1. the process set-up, then the argument: without one, a complaint in "log.txt" of the current
//     folder and exit status 1;
//  2. the run log, argument + "log.txt", opened for appending, and the start line;
//  3. the unload conditions, argument + "1C_VEMA2.dat", into the run's condition list;
//  4. the base list, argument + "1C_BASE2.dat": the run's input and output folders and the entries;
//  5. every enabled entry, in file order, handed to the base pipeline with the run;
//  6. the conditions emptied, the stop line, the log closed, exit status 0.
// Steps 2 to 6 run under the lock of "exchange-filter.lock" in the settings folder; a run that finds it
// held by another writes one line to the log and ends with exit status 4.
// A settings file that is missing or cannot be opened ends the run after its log line with exit
// status 1. The log is made first and goes last: on those early exits it is closed when it goes.
#include "run/RunDriver.h"

#include "log/RunLog.h"
#include "pipeline/BasePipeline.h"
#include "pipeline/Run.h"
#include "platform/Platform.h"
#include "run/CommandLine.h"
#include "run/ConsoleModes.h"
#include "run/ExitStatus.h"
#include "run/RunMessages.h"
#include "settings/BaseList.h"
#include "settings/SettingsCheck.h"
#include "settings/UnloadConditions.h"

#include <string>
#include <utility>

namespace {

constexpr int RunCompleted = ExitDone;
constexpr int RunNotStarted = ExitNotStarted;
constexpr int RunStillGoing = ExitStillGoing; // another run on the same settings folder has not ended yet

// The settings files are opened as existing files for reading and writing, although they are only
// read: a read-only settings file is refused, as it always has been.
bool ReadSettingsFile(const std::string& path, std::string& bytes) {
    return ReadWholeFile(path, OpenMode::ReadWriteExisting, bytes);
}

// Without an argument the complaint goes to "log.txt" of the current folder, with a stamp of its own.
int ComplainAboutMissingArgument() {
    RunLog log;
    OpenRunLog(log, RunLogFileName);
    WriteLogLine(log, {TooFewParameters});
    return RunNotStarted;
}

// A run refused for the run still going on its settings folder: one line, stamp and text, in the log.
int RefuseRun(const std::string& settingsFolder) {
    RunLog log;
    OpenRunLog(log, settingsFolder + RunLogFileName);
    WriteLogLine(log, {RunRefused});
    CloseRunLog(log);
    return RunStillGoing;
}

// Steps 2 to 6, under the lock.
int RunWithSettings(const std::string& settingsFolder);

} // namespace

int RunExchangeFilter(int argc, char** argv) {
    InstallProcessLocale();
    // The usage, the version, a usage error and the settings check answer on the console and create
    // no log file.
    const CommandLine command = ParseCommandLine(argc, argv, SystemOptionRules);
    if (command.Mode != CommandMode::Run)
        return AnswerOnConsole(command);
    if (!command.HasSettings)
        return ComplainAboutMissingArgument();

    // The argument is the prefix of the settings files' names: the settings folder with its trailing
    // backslash (added when the argument names the folder without it).
    const std::string settingsFolder = SettingsFolderOf(command.Settings);

    // One run at a time on a settings folder: the lock, taken before anything else is done, is given up
    // only after the stop line. It lives on an open handle, so a killed run leaves nothing that stops
    // the next one; the file itself stays and means nothing. Where the system cannot lock the file (a
    // settings folder that cannot be written, a file system without locks) the run goes on without it.
    FileHandle lock = NoFile;
    SystemError error;
    if (OpenLockedFile(settingsFolder + RunLockFileName, OpenMode::AppendOrCreate, lock, error) ==
        LockResult::HeldElsewhere)
        return RefuseRun(settingsFolder);
    const int status = RunWithSettings(settingsFolder);
    if (lock != NoFile)
        CloseFile(lock, error);
    return status;
}

namespace {

int RunWithSettings(const std::string& settingsFolder) {
    // A log that cannot be opened leaves the run going; its lines are then lost.
    RunLog log;
    OpenRunLog(log, settingsFolder + RunLogFileName);
    WriteLogLine(log, {RunStarted});

    Run run;
    run.Log = &log;

    // On the early exits below the log stays open until it goes at the end of this routine; every
    // line written has already reached the file.
    std::string conditionsBytes;
    std::string bytes;
    const std::string conditionsPath = settingsFolder + ConditionsFileName;
    if (!PathExists(conditionsPath)) {
        WriteLogLine(log, {NoAccessToConditionsFile});
        return RunNotStarted;
    }
    if (!ReadSettingsFile(conditionsPath, conditionsBytes)) {
        WriteLogLine(log, {CannotOpenConditionsFile});
        return RunNotStarted;
    }
    WriteLogLine(log, {LoadingConditionsFile});
    LoadConditions(run.Conditions, conditionsBytes);

    const std::string baseListPath = settingsFolder + BaseListFileName;
    if (!PathExists(baseListPath)) {
        WriteLogLine(log, {NoAccessToBaseList});
        return RunNotStarted;
    }
    if (!ReadSettingsFile(baseListPath, bytes)) {
        WriteLogLine(log, {CannotOpenBaseList});
        return RunNotStarted;
    }
    WriteLogLine(log, {LoadingBaseList});
    // What in the settings cannot mean what was meant; the run itself goes on unchanged.
    for (const SettingsFinding& finding :
         CheckSettings(conditionsBytes, bytes, {ConditionsFileName, BaseListFileName}).Findings)
        WriteLogLine(log, {FindingLine(finding)});
    conditionsBytes.clear();
    BaseList bases = LoadBaseList(bytes);
    bytes.clear();
    run.InputFolder = std::move(bases.InputFolder);
    run.OutputFolder = std::move(bases.OutputFolder);

    // One base at a time; whatever happens inside a base does not stop the loop.
    for (const BaseEntry& entry : bases.Entries)
        if (entry.Enabled)
            ProcessBase(run, entry);

    bases.Entries.clear();
    ClearConditions(run.Conditions);

    WriteLogLine(log, {RunStopped});
    CloseRunLog(log);
    return RunCompleted;
}

} // namespace
