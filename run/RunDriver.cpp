// One run of the program: the process locale, the argument, the run log, the unload conditions, the
// base list, and every enabled base handed to the pipeline in file order.
#include "run/RunDriver.h"

#include "pipeline/BasePipeline.h"
#include "platform/Platform.h"
#include "run/CommandLine.h"
#include "run/ConsoleModes.h"
#include "run/RunLog.h"
#include "run/RunMessages.h"
#include "settings/BaseList.h"
#include "settings/SettingsCheck.h"
#include "settings/UnloadConditions.h"

#include <string>
#include <vector>

namespace {

constexpr int RunCompleted = 0;
constexpr int RunNotStarted = 1;

// The settings files are opened as existing files for reading and writing, although they are only
// read: a read-only settings file is refused, as it always has been.
bool ReadSettingsFile(const std::string& path, std::string& bytes) {
    return ReadWholeFile(path, OpenMode::ReadWriteExisting, bytes);
}

// Without an argument the complaint goes to "log.txt" of the current folder, with a stamp of its own.
int ComplainAboutMissingArgument() {
    OpenRunLog(RunLog, RunLogFileName);
    std::string stamp;
    MakeLogStamp(stamp);
    WriteStampedLine(RunLog, stamp, {TooFewParameters});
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
    OpenRunLog(RunLog, settingsFolder + RunLogFileName);
    WriteLogLine({RunStarted});

    // On the early exits below the log stays open until it is destroyed at process end; every line
    // written has already reached the file.
    std::string conditionsBytes;
    std::string bytes;
    const std::string conditionsPath = settingsFolder + ConditionsFileName;
    if (!PathExists(conditionsPath)) {
        WriteLogLine({NoAccessToConditionsFile});
        return RunNotStarted;
    }
    if (!ReadSettingsFile(conditionsPath, conditionsBytes)) {
        WriteLogLine({CannotOpenConditionsFile});
        return RunNotStarted;
    }
    WriteLogLine({LoadingConditionsFile});
    LoadConditions(ConditionList, conditionsBytes);

    const std::string baseListPath = settingsFolder + BaseListFileName;
    if (!PathExists(baseListPath)) {
        WriteLogLine({NoAccessToBaseList});
        return RunNotStarted;
    }
    if (!ReadSettingsFile(baseListPath, bytes)) {
        WriteLogLine({CannotOpenBaseList});
        return RunNotStarted;
    }
    WriteLogLine({LoadingBaseList});
    // What in the settings cannot mean what was meant; the run itself goes on unchanged.
    for (const SettingsFinding& finding :
         CheckSettings(conditionsBytes, bytes, {ConditionsFileName, BaseListFileName}).Findings)
        WriteLogLine({FindingLine(finding)});
    conditionsBytes.clear();
    std::vector<BaseEntry> entries = LoadBaseList(bytes);
    bytes.clear();

    // One base at a time; whatever happens inside a base does not stop the loop.
    for (const BaseEntry& entry : entries)
        if (entry.Enabled)
            ProcessBase(entry);

    entries.clear();
    ClearConditions(ConditionList);

    WriteLogLine({RunStopped});
    CloseRunLog(RunLog);
    return RunCompleted;
}
