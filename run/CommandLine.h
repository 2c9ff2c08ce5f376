#pragma once
// The program's command line: the settings folder for a run, or one of the options that answer on the
// console (the usage, the version, the settings check, the dry run). Reading it touches nothing.

#include <string>
#include <string_view>
#include <vector>

enum class CommandMode {
    Run,        // the job itself, on the settings folder (or the complaint of a run without one)
    Check,      // the settings check on the console
    DryRun,     // every enabled base up to its filters, the counts on the console, nothing written
    Help,       // the usage on the console
    Version,    // the program's version on the console
    UsageError, // an option that is not ours, or one without what it needs: ErrorText says which
};

// How the system's own command lines look: options begin with "-" everywhere, and on Windows also
// with "/" (where a path never begins with "/" and a separator alone).
enum class OptionRules {
    Posix,
    Windows,
};

// The rules of the system the program was built for.
#ifdef _WIN32
inline constexpr OptionRules SystemOptionRules = OptionRules::Windows;
#else
inline constexpr OptionRules SystemOptionRules = OptionRules::Posix;
#endif

// How long an archiver may run before it is ended, when the command line does not say.
inline constexpr long long DefaultArchiverTimeoutMinutes = 120;

// The most minutes --archiver-timeout takes: about 19 years.
inline constexpr long long LongestArchiverTimeoutMinutes = 9999999;

struct CommandLine {
    CommandMode Mode = CommandMode::Run;
    bool HasSettings = false; // a settings argument was given (it may be empty text)
    std::string Settings;     // the first argument that is not an option, as received
    std::string ErrorText;    // with UsageError: one line, Windows-1251, without a line end
    // --archiver-timeout=MINUTES: an archiver still running after so many minutes is ended; 0: never.
    long long ArchiverTimeoutMinutes = DefaultArchiverTimeoutMinutes;

    bool operator==(const CommandLine&) const = default;
};

// The arguments after the program's name. The first argument that is not an option is the settings
// folder; later ones are ignored, as they always have been. Any option that is not ours makes the whole
// command line a usage error, wherever it stands; so does an archiver timeout that is not a whole
// number of minutes from 0 to LongestArchiverTimeoutMinutes.
CommandLine ParseCommandLine(const std::vector<std::string_view>& arguments, OptionRules rules);

// The same from the entry point's argc and argv.
CommandLine ParseCommandLine(int argc, const char* const* argv, OptionRules rules);
