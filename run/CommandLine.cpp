#include "run/CommandLine.h"

#include "run/CommandLineMessages.h"
#include "settings/SettingsCheck.h"

namespace {

// The options, one row each: the spelling on every system, the one on Windows only (empty when there
// is none), and the mode it asks for. Every mode but the usage and the version works on the settings
// folder.
struct Option {
    std::string_view Everywhere;
    std::string_view WindowsOnly;
    CommandMode Mode;
};

constexpr Option Options[] = {
    {"--check", "/check", CommandMode::Check}, {"--dry-run", "/dry-run", CommandMode::DryRun},
    {"--help", "/?", CommandMode::Help},       {"-h", "", CommandMode::Help},
    {"--version", "", CommandMode::Version},
};

// The option with a value: the spelling up to and with its "=", then the minutes.
constexpr std::string_view ArchiverTimeoutOption = "--archiver-timeout=";
constexpr std::string_view ArchiverTimeoutWindowsOption = "/archiver-timeout=";

// The minutes of an archiver timeout: decimal digits only, at most LongestArchiverTimeoutMinutes.
bool ReadMinutes(std::string_view digits, long long& minutes) {
    if (digits.empty() || digits.size() > 7)
        return false;
    minutes = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        minutes = minutes * 10 + (c - '0');
    }
    return minutes <= LongestArchiverTimeoutMinutes;
}

// Whether `argument` is the archiver timeout option, and then the text after its "=".
bool IsArchiverTimeout(std::string_view argument, OptionRules rules, std::string_view& value) {
    for (std::string_view spelling : {ArchiverTimeoutOption, ArchiverTimeoutWindowsOption}) {
        if (spelling == ArchiverTimeoutWindowsOption && rules != OptionRules::Windows)
            continue;
        if (argument.substr(0, spelling.size()) == spelling) {
            value = argument.substr(spelling.size());
            return true;
        }
    }
    return false;
}

// "--" ends the options: what follows is taken as it is, so a folder whose name begins with "-" can
// be given.
constexpr std::string_view EndOfOptions = "--";

// An argument that asks for an option rather than naming a path. A Windows path that begins with "/"
// has a further separator or a drive colon in it ("/srv/x" is no Windows option, "/x\y" neither).
bool IsOptionLike(std::string_view argument, OptionRules rules) {
    if (argument.empty())
        return false;
    if (argument.front() == '-')
        return true;
    std::string_view value;
    if (IsArchiverTimeout(argument, rules, value))
        return true;
    if (rules == OptionRules::Windows && argument.front() == '/')
        return argument.find_first_of("/\\:", 1) == std::string_view::npos;
    return false;
}

const Option* FindOption(std::string_view argument, OptionRules rules) {
    for (const Option& option : Options) {
        if (argument == option.Everywhere)
            return &option;
        if (rules == OptionRules::Windows && !option.WindowsOnly.empty() && argument == option.WindowsOnly)
            return &option;
    }
    return nullptr;
}

CommandLine UsageError(std::string_view what, std::string_view argument) {
    CommandLine command;
    command.Mode = CommandMode::UsageError;
    command.ErrorText = std::string(ProgramName) + ": ";
    command.ErrorText += what;
    command.ErrorText += Quoted(argument);
    command.ErrorText += UsagePointer.View();
    return command;
}

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string_view>& arguments, OptionRules rules) {
    CommandLine command;
    bool help = false;
    bool version = false;
    const Option* folderMode = nullptr; // the option of a mode that works on the settings folder
    bool optionsEnded = false;
    for (std::string_view argument : arguments) {
        if (!optionsEnded && argument == EndOfOptions) {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || !IsOptionLike(argument, rules)) {
            if (!command.HasSettings) {
                command.HasSettings = true;
                command.Settings = std::string(argument);
            }
            continue;
        }
        std::string_view minutes;
        if (IsArchiverTimeout(argument, rules, minutes)) {
            if (!ReadMinutes(minutes, command.ArchiverTimeoutMinutes))
                return UsageError(BadArchiverTimeout, argument);
            continue;
        }
        const Option* option = FindOption(argument, rules);
        if (option == nullptr)
            return UsageError(UnknownOption, argument);
        if (option->Mode == CommandMode::Help)
            help = true;
        else if (option->Mode == CommandMode::Version)
            version = true;
        else if (folderMode != nullptr && folderMode->Mode != option->Mode)
            return UsageError(ModesTogether, argument);
        else
            folderMode = option;
    }
    if (help || version) {
        CommandLine answer;
        answer.Mode = help ? CommandMode::Help : CommandMode::Version;
        return answer;
    }
    if (folderMode != nullptr) {
        if (!command.HasSettings)
            return UsageError(SettingsMissing, folderMode->Everywhere);
        command.Mode = folderMode->Mode;
    }
    return command;
}

CommandLine ParseCommandLine(int argc, const char* const* argv, OptionRules rules) {
    std::vector<std::string_view> arguments;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i)
        arguments.emplace_back(argv[i]);
    return ParseCommandLine(arguments, rules);
}
