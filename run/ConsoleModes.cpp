/*
 * Turns a parsed command line into console output and an exit status. AnswerOnConsole chooses by
 * mode; the settings check finds its folder, reads both settings files, has them examined and
 * writes one report. Reports go to the output stream, errors to the error stream. The dry run
 * shares the reading and folder helpers, and a real run also uses SettingsFolderOf, so an argument
 * names the same files in every mode.
 */
#include "run/ConsoleModes.h"

#include "platform/Console.h"
#include "platform/Platform.h"
#include "run/CommandLineMessages.h"
#include "run/DryRun.h"
#include "run/ExitStatus.h"
#include "run/RunMessages.h"
#include "run/Version.h"
#include "settings/SettingsCheck.h"

void Say(ConsoleStream stream, std::string text) {
    text += '\n';
    WriteConsoleText(stream, text);
}

// Existence is asked first only to choose between the two messages. The caller picks the mode: the
// check opens for reading alone, so it accepts a read-only file that the dry run, opening for
// writing too, refuses. Use `bytes` only after true.
bool ReadSettingsForConsole(const std::string& path, OpenMode mode, std::string_view missing,
                            std::string_view unreadable, std::string& bytes) {
    if (!PathExists(path)) {
        Say(ConsoleStream::Error, std::string(missing) + " (" + ShownPath(path) + ")");
        return false;
    }
    if (!ReadWholeFile(path, mode, bytes)) {
        Say(ConsoleStream::Error, std::string(unreadable) + " (" + ShownPath(path) + ")");
        return false;
    }
    return true;
}

namespace {

// Base A with archive a.zip and counts 2, 1 and 5 gives "  A, архив a.zip: документы - 2, элементы
// справочников - 1, строки документов - 5".
std::string CountsLine(const BaseConditionCounts& base) {
    std::string line = "  ";
    line += base.BaseName;
    line += BaseCountsArchive.View();
    line += base.ArchiveName;
    line += BaseCountsDocuments.View();
    line += std::to_string(base.Documents);
    line += BaseCountsCatalogItems.View();
    line += std::to_string(base.CatalogItems);
    line += BaseCountsDocumentRows.View();
    line += std::to_string(base.DocumentRows);
    return line;
}

// The conditions file is read first, and a failure there ends the check before the base list is
// looked at, so at most one file is complained about.
int CheckSettingsFolder(const std::string& argument) {
    const std::string folder = SettingsFolderOf(argument);
    std::string conditions;
    std::string baseList;
    // Only for reading: the check leaves every file as it was.
    if (!ReadSettingsForConsole(folder + ConditionsFileName, OpenMode::ReadExisting, NoAccessToConditionsFile,
                                CannotOpenConditionsFile, conditions) ||
        !ReadSettingsForConsole(folder + BaseListFileName, OpenMode::ReadExisting, NoAccessToBaseList,
                                CannotOpenBaseList, baseList))
        return ExitNotStarted;

    const SettingsCheckResult result =
        CheckSettings(conditions, baseList, {ConditionsFileName, BaseListFileName});
    std::string text;
    for (const SettingsFinding& finding : result.Findings)
        text += FindingLine(finding) + "\n";
    text += ConditionsPerBase.View();
    text += '\n';
    for (const BaseConditionCounts& base : result.Bases)
        text += CountsLine(base) + "\n";
    if (result.Bases.empty())
        text += std::string(NoEnabledBase.View()) + "\n";
    // This last line gets no "\n" of its own, because Say adds it.
    if (result.Findings.empty())
        text += NoFindings.View();
    else
        text += std::string(FindingsCount.View()) + std::to_string(result.Findings.size()) + ".";
    Say(ConsoleStream::Output, text);
    // Only findings decide the status; an empty list of bases does not by itself change it.
    return result.Findings.empty() ? ExitDone : ExitFindings;
}

} // namespace

int AnswerOnConsole(const CommandLine& command) {
    switch (command.Mode) {
    case CommandMode::Help:
        WriteConsoleText(ConsoleStream::Output, UsageText);
        return ExitDone;
    case CommandMode::Version:
        Say(ConsoleStream::Output, std::string(ProgramName) + " " + ProgramVersion);
        return ExitDone;
    case CommandMode::Check:
        return CheckSettingsFolder(command.Settings);
    case CommandMode::DryRun:
        return DryRunSettingsFolder(command.Settings);
    // RunExchangeFilter keeps Run away from here; were it passed, it would end like a usage error,
    // with ExitNotStarted.
    case CommandMode::UsageError:
    case CommandMode::Run:
        break;
    }
    Say(ConsoleStream::Error, command.ErrorText);
    return ExitNotStarted;
}

std::string SettingsFolderOf(std::string_view argument) {
    // An argument of blanks alone becomes empty, which is why emptiness is tested below before
    // back() is called.
    while (!argument.empty() && (argument.back() == ' ' || argument.back() == '\t'))
        argument.remove_suffix(1);
    // The copy supplies the terminating zero that a shortened view lacks.
    std::string folder = SettingsFolderArgument(std::string(argument).c_str());
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/')
        return folder;
    // Tested before the folder is, so a true prefix wins: "D:\set\x" stays as it is when
    // "D:\set\x1C_VEMA2.dat" exists.
    if (PathExists(folder + ConditionsFileName))
        return folder;
    // Only a folder that can be listed is taken as the settings folder.
    std::vector<FolderEntry> entries;
    SystemError error;
    // Only success matters here; the entries are not used.
    if (!ListFolder(folder, entries, error))
        return folder;
    // The separator the argument itself uses; a backslash when it has none.
    const bool slashes = folder.find('/') != std::string::npos && folder.find('\\') == std::string::npos;
    // "D:/set" becomes "D:/set/", while the mixed "D:\a/b" gets a backslash.
    folder += slashes ? '/' : '\\';
    return folder;
}
