// One run of the program, from the top. In this order:
//  1. the process set-up, then the argument: without one, a complaint in "log.txt" of the current
//     folder and exit status 1;
//  2. the run log, argument + "log.txt", opened for appending, and the start line;
//  3. the unload conditions, argument + "1C_VEMA2.dat", into the run's condition list;
//  4. the base list, argument + "1C_BASE2.dat": the run's input and output folders and the entries;
//  5. every enabled entry, in file order, handed to the base pipeline with the run;
//  6. the conditions emptied, the stop line, the log closed, exit status 0.
// A settings file that is missing or cannot be opened ends the run after its log line with exit
// status 1. The log is made first and goes last: on those early exits it is closed when it goes.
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

#include <string>
#include <utility>

namespace {

constexpr int RunCompleted = ExitDone;
constexpr int RunNotStarted = ExitNotStarted;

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

    // A log that cannot be opened leaves the run going; its lines are then lost.
    RunLog log;
    OpenRunLog(log, settingsFolder + RunLogFileName);
    WriteLogLine(log, {RunStarted});

    Run run;
    run.Log = &log;
    StreamScratch scratch;
    run.Scratch = &scratch;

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
