// One run of the program, from the top. In this order:
//  1. the process set-up, then the argument: without one, a complaint in "log.txt" of the current
//     folder and exit status 1;
//  2. the run log, argument + "log.txt", opened for appending, and the start line;
//  3. the unload conditions, argument + "1C_VEMA2.dat", into the run's condition list;
//  4. the base list, argument + "1C_BASE2.dat": the run's input and output folders and the entries;
//  5. every enabled entry, in file order, handed to the base pipeline with the run;
//  6. the conditions emptied, the summary and the stop line, the log closed, and the exit status:
//     0 when every enabled base was done, 2 when one failed, 3 when the log could not be written.
// Steps 2 to 6 run under the lock of "exchange-filter.lock" in the settings folder; a run that finds it
// held by another writes one line to the log and ends with exit status 4.
// A settings file that is missing or cannot be opened ends the run after its log line and its cause
// with exit status 1. The log is made first and goes last: on those early exits it is closed when it
// goes. The statuses are named in run/ExitStatus.h.
#include "run/RunDriver.h"

#include "filters/StreamFilter.h"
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

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

// The settings files are opened as existing files for reading and writing, although they are only
// read: a read-only settings file is refused, as it always has been.
bool ReadSettingsFile(const std::string& path, std::string& bytes, SystemError& error) {
    return ReadWholeFile(path, OpenMode::ReadWriteExisting, bytes, error);
}

// The cause of a settings file that is not there: its full path.
std::string MissingFileCause(const std::string& path) {
    return DescribeSystemError({ErrorKind::NotFound, 0, "exists", path});
}

// The cause of a settings file that could not be read: its full path and the system's reason, which
// for a file with the read-only mark is that mark.
std::string UnreadableFileCause(const std::string& path, SystemError error) {
    bool readOnly = false;
    SystemError ignored;
    if (ReadReadOnlyMark(path, readOnly, ignored) && readOnly)
        error.Kind = ErrorKind::ReadOnly;
    error.Path = path;
    return DescribeSystemError(error);
}

// A duration as hours:minutes:seconds, the minutes and seconds with two digits.
std::string Duration(std::chrono::steady_clock::duration elapsed) {
    long long seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    std::string text = PlainNumber(seconds / 3600);
    for (long long part : {seconds / 60 % 60, seconds % 60}) {
        text += part < 10 ? ":0" : ":";
        text += PlainNumber(part);
    }
    return text;
}

// The summary line: how many bases were enabled, done and failed, the failed ones by name, and how
// long the run took.
void WriteSummary(RunLog& log, int enabled, const std::vector<std::string>& failed,
                  std::chrono::steady_clock::duration elapsed) {
    std::string names;
    if (!failed.empty()) {
        names = SummaryFailedNames.View();
        for (std::size_t i = 0; i < failed.size(); ++i) {
            if (i > 0)
                names += SummaryNamesSeparator.View();
            names += failed[i];
        }
        names += SummaryFailedNamesEnd.View();
    }
    const long long failures = static_cast<long long>(failed.size());
    WriteLogLine(log, {RunSummary, PlainNumber(enabled), SummaryDone, PlainNumber(enabled - failures),
                       SummaryFailed, PlainNumber(failures), names, SummaryDuration, Duration(elapsed)});
}

// Without an argument the complaint goes to "log.txt" of the current folder, with a stamp of its own.
int ComplainAboutMissingArgument() {
    RunLog log;
    OpenRunLog(log, RunLogFileName);
    WriteLogLine(log, {TooFewParameters});
    return ExitNotStarted;
}

// A run refused for the run still going on its settings folder: one line, stamp and text, in the log.
int RefuseRun(const std::string& settingsFolder) {
    RunLog log;
    OpenRunLog(log, settingsFolder + RunLogFileName);
    WriteLogLine(log, {RunRefused});
    CloseRunLog(log);
    return ExitStillGoing;
}

// Steps 2 to 6, under the lock; `started` is when the run began, for the summary's duration.
int RunWithSettings(const std::string& settingsFolder, const CommandLine& command,
                    std::chrono::steady_clock::time_point started);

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
    const auto started = std::chrono::steady_clock::now();

    // One run at a time on a settings folder: the lock, taken before anything else is done, is given up
    // only after the stop line. It lives on an open handle, so a killed run leaves nothing that stops
    // the next one; the file itself stays and means nothing. Where the system cannot lock the file (a
    // settings folder that cannot be written, a file system without locks) the run goes on without it.
    FileHandle lock = NoFile;
    SystemError error;
    if (OpenLockedFile(settingsFolder + RunLockFileName, OpenMode::AppendOrCreate, lock, error) ==
        LockResult::HeldElsewhere)
        return RefuseRun(settingsFolder);
    const int status = RunWithSettings(settingsFolder, command, started);
    if (lock != NoFile)
        CloseFile(lock, error);
    return status;
}

namespace {

int RunWithSettings(const std::string& settingsFolder, const CommandLine& command,
                    std::chrono::steady_clock::time_point started) {
    // A log that cannot be opened leaves the run going; its lines are then lost.
    RunLog log;
    OpenRunLog(log, settingsFolder + RunLogFileName);
    WriteLogLine(log, {RunStarted});

    Run run;
    run.Log = &log;
    StreamScratch scratch;
    run.Scratch = &scratch;
    run.ArchiverTimeLimitMinutes = command.ArchiverTimeoutMinutes;

    // On the early exits below the log stays open until it goes at the end of this routine; every
    // line written has already reached the file.
    std::string conditionsBytes;
    std::string bytes;
    SystemError error;
    const std::string conditionsPath = settingsFolder + ConditionsFileName;
    if (!PathExists(conditionsPath)) {
        WriteLogLine(log, {NoAccessToConditionsFile});
        WriteCauseLine(log, {MissingFileCause(conditionsPath)});
        return ExitNotStarted;
    }
    if (!ReadSettingsFile(conditionsPath, conditionsBytes, error)) {
        WriteLogLine(log, {CannotOpenConditionsFile});
        WriteCauseLine(log, {UnreadableFileCause(conditionsPath, error)});
        return ExitNotStarted;
    }
    WriteLogLine(log, {LoadingConditionsFile});

    const std::string baseListPath = settingsFolder + BaseListFileName;
    if (!PathExists(baseListPath)) {
        WriteLogLine(log, {NoAccessToBaseList});
        WriteCauseLine(log, {MissingFileCause(baseListPath)});
        return ExitNotStarted;
    }
    if (!ReadSettingsFile(baseListPath, bytes, error)) {
        WriteLogLine(log, {CannotOpenBaseList});
        WriteCauseLine(log, {UnreadableFileCause(baseListPath, error)});
        return ExitNotStarted;
    }
    WriteLogLine(log, {LoadingBaseList});
    // What in the settings cannot mean what was meant; the run itself goes on unchanged.
    for (const SettingsFinding& finding :
         CheckSettings(conditionsBytes, bytes, {ConditionsFileName, BaseListFileName}).Findings)
        WriteLogLine(log, {FindingLine(finding)});
    // The list keeps the bytes read: its lines become records as the bases ask for them.
    LoadConditions(run.Conditions, std::move(conditionsBytes));
    BaseList bases = LoadBaseList(bytes);
    bytes.clear();
    run.InputFolder = std::move(bases.InputFolder);
    run.OutputFolder = std::move(bases.OutputFolder);

    WarnOfLeftoverWorkFolders(run);

    // One base at a time; whatever happens inside a base does not stop the loop.
    int enabled = 0;
    std::vector<std::string> failed;
    for (const BaseEntry& entry : bases.Entries) {
        if (!entry.Enabled)
            continue;
        ++enabled;
        if (!ProcessBase(run, entry))
            failed.push_back(entry.BaseName);
    }

    bases.Entries.clear();
    ClearConditions(run.Conditions);

    WriteSummary(log, enabled, failed, std::chrono::steady_clock::now() - started);
    WriteLogLine(log, {RunStopped});
    CloseRunLog(log);
    if (log.Failed)
        return ExitLogUnusable;
    return failed.empty() ? ExitDone : ExitBaseFailed;
}

} // namespace
