// The command line, as a table: the arguments after the program's name in, the parsed record out, under
// the Linux rules and the Windows rules alike.
#include "run/CommandLine.h"

#include "platform/Cp1251.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Feeds lists of arguments to ParseCommandLine and compares the returned CommandLine with what
// each row or test expects: its mode, settings argument, error text and archiver timeout. The
// option rules are passed in as an argument, so Posix and Windows rows stand side by side in one
// table. NameOf and Shown only turn modes and rows into text for comparisons and failure messages.
// Separate tests fix the complete error lines, the argc/argv form and the timeout's range. The
// tests share nothing but these constants and helpers, so their order does not matter.
constexpr OptionRules Posix = OptionRules::Posix;
constexpr OptionRules Windows = OptionRules::Windows;

// One row of the main table. Arguments holds views, not copies; the rows build them from string
// literals, which outlive every use.
struct CommandLineCase {
    OptionRules Rules;
    std::vector<std::string_view> Arguments;
    CommandMode Mode;
    // A null pointer and "" are different expectations: the row with one empty argument expects a
    // settings argument that is present but empty.
    const char* Settings;       // nullptr: no settings argument
    // An option that lacks its settings folder is quoted in the "--" spelling even when "/check"
    // was typed, while an unknown or conflicting one is quoted as typed. Of two conflicting
    // options the later is quoted: "/check" "/dry-run" gives "/dry-run".
    const char* Offending = ""; // with UsageError: the argument the error text quotes
};

// Lets a failed comparison print "Check" instead of a bare number. A new mode needs its own case
// here, since modes without one all become "?" and would compare equal.
const char* NameOf(CommandMode mode) {
    switch (mode) {
    case CommandMode::Run:
        return "Run";
    case CommandMode::Check:
        return "Check";
    case CommandMode::DryRun:
        return "DryRun";
    case CommandMode::Help:
        return "Help";
    case CommandMode::Version:
        return "Version";
    case CommandMode::UsageError:
        return "UsageError";
    }
    return "?";
}

// The brackets keep an empty argument visible: no arguments give "posix:", one empty argument
// gives "posix: []".
std::string Shown(const CommandLineCase& c) {
    std::string text = c.Rules == Windows ? "windows:" : "posix:";
    for (std::string_view argument : c.Arguments)
        text += " [" + std::string(argument) + "]";
    return text;
}

} // namespace

// The rows also fix which option wins when several are given: an unknown option beats help, help
// beats the version, and both beat the check.
TEST(ParseCommandLine, ArgumentListsIntoModesAndTheSettingsArgument) {
    const CommandLineCase cases[] = {
        // A run: the first argument that is no option; later ones are ignored as they always were.
        {Posix, {}, CommandMode::Run, nullptr},
        {Posix, {"/srv/settings/"}, CommandMode::Run, "/srv/settings/"},
        {Posix, {"/srv/settings/", "ignored"}, CommandMode::Run, "/srv/settings/"},
        {Posix, {""}, CommandMode::Run, ""},
        {Windows, {"D:\\Exchange\\Settings\\"}, CommandMode::Run, "D:\\Exchange\\Settings\\"},
        {Windows, {"settings\\"}, CommandMode::Run, "settings\\"},
        {Windows, {"\\\\server\\share\\"}, CommandMode::Run, "\\\\server\\share\\"},
        // A Windows path may begin with "/": a further separator or a drive colon makes it one.
        {Windows, {"/srv/settings/"}, CommandMode::Run, "/srv/settings/"},
        {Windows, {"/settings\\"}, CommandMode::Run, "/settings\\"},
        {Windows, {"/D:settings"}, CommandMode::Run, "/D:settings"},
        // "/" begins no option on Linux: every such argument is an absolute path.
        {Posix, {"/check"}, CommandMode::Run, "/check"},
        {Posix, {"/?"}, CommandMode::Run, "/?"},
        {Posix, {"/test"}, CommandMode::Run, "/test"},

        // The settings check.
        {Posix, {"--check", "/srv/s/"}, CommandMode::Check, "/srv/s/"},
        {Posix, {"/srv/s/", "--check"}, CommandMode::Check, "/srv/s/"},
        {Posix, {"--check", "--check", "s"}, CommandMode::Check, "s"},
        {Windows, {"/check", "D:\\S\\"}, CommandMode::Check, "D:\\S\\"},
        {Windows, {"--check", "D:\\S"}, CommandMode::Check, "D:\\S"},
        {Posix, {"--check"}, CommandMode::UsageError, nullptr, "--check"},
        {Windows, {"/check"}, CommandMode::UsageError, nullptr, "--check"},

        // The dry run, which cannot go with the check.
        {Posix, {"--dry-run", "/srv/s/"}, CommandMode::DryRun, "/srv/s/"},
        {Windows, {"/dry-run", "D:\\S\\"}, CommandMode::DryRun, "D:\\S\\"},
        {Windows, {"D:\\S", "--dry-run"}, CommandMode::DryRun, "D:\\S"},
        {Posix, {"/dry-run"}, CommandMode::Run, "/dry-run"},
        {Posix, {"--dry-run"}, CommandMode::UsageError, nullptr, "--dry-run"},
        {Windows, {"/dry-run"}, CommandMode::UsageError, nullptr, "--dry-run"},
        {Posix, {"--dry-run", "--check", "s"}, CommandMode::UsageError, nullptr, "--check"},
        {Windows, {"/check", "/dry-run", "s"}, CommandMode::UsageError, nullptr, "/dry-run"},

        // The usage and the version answer whatever else stands beside them (but an option not ours).
        {Posix, {"--help"}, CommandMode::Help, nullptr},
        {Posix, {"-h"}, CommandMode::Help, nullptr},
        {Windows, {"/?"}, CommandMode::Help, nullptr},
        {Windows, {"-h"}, CommandMode::Help, nullptr},
        {Posix, {"/srv/s/", "--help"}, CommandMode::Help, nullptr},
        {Posix, {"--check", "s", "-h"}, CommandMode::Help, nullptr},
        {Posix, {"--version"}, CommandMode::Version, nullptr},
        {Windows, {"--version", "D:\\S\\"}, CommandMode::Version, nullptr},
        {Posix, {"--version", "--help"}, CommandMode::Help, nullptr},

        // Options not ours: never a run, wherever they stand.
        {Posix, {"--dry"}, CommandMode::UsageError, nullptr, "--dry"},
        {Posix, {"--dryrun", "/srv/s/"}, CommandMode::UsageError, nullptr, "--dryrun"},
        {Posix, {"-n"}, CommandMode::UsageError, nullptr, "-n"},
        {Posix, {"-"}, CommandMode::UsageError, nullptr, "-"},
        {Posix, {"/srv/s/", "-x"}, CommandMode::UsageError, nullptr, "-x"},
        {Posix, {"--help", "--bogus"}, CommandMode::UsageError, nullptr, "--bogus"},
        {Posix, {"--CHECK", "s"}, CommandMode::UsageError, nullptr, "--CHECK"},
        {Posix, {"--check=s"}, CommandMode::UsageError, nullptr, "--check=s"},
        {Windows, {"/test"}, CommandMode::UsageError, nullptr, "/test"},
        {Windows, {"/dry", "D:\\S\\"}, CommandMode::UsageError, nullptr, "/dry"},
        {Windows, {"/h"}, CommandMode::UsageError, nullptr, "/h"},
        {Windows, {"/version"}, CommandMode::UsageError, nullptr, "/version"},
        {Windows, {"-?"}, CommandMode::UsageError, nullptr, "-?"},
        {Posix, {"-?"}, CommandMode::UsageError, nullptr, "-?"},

        // After "--" nothing is an option: a folder whose name begins with "-".
        {Posix, {"--", "-settings/"}, CommandMode::Run, "-settings/"},
        {Posix, {"--check", "--", "--help"}, CommandMode::Check, "--help"},
    };
    for (const CommandLineCase& c : cases) {
        // All rows fail at the same source lines, so the trace is what tells which row it was.
        SCOPED_TRACE(Shown(c));
        const CommandLine command = ParseCommandLine(c.Arguments, c.Rules);
        EXPECT_STREQ(NameOf(command.Mode), NameOf(c.Mode));
        // Checked apart from the text, because an empty Settings alone cannot tell a missing
        // argument from an empty one.
        EXPECT_EQ(command.HasSettings, c.Settings != nullptr);
        // Without an expected argument the text must be empty too. That covers help and version
        // rows where a folder was typed but is not reported, such as "/srv/s/" with "--help".
        EXPECT_EQ(command.Settings, c.Settings != nullptr ? c.Settings : "");
        if (c.Mode == CommandMode::UsageError) {
            // Both quotation marks belong to the searched text, so an expected "--dry" is not
            // satisfied by a quoted "--dry-run". They pass through Cp1251 to match the bytes of
            // the error text.
            const std::string quoted =
                std::string(Cp1251("«").View()) + c.Offending + std::string(Cp1251("»").View());
            EXPECT_NE(command.ErrorText.find(quoted), std::string::npos) << command.ErrorText;
            EXPECT_EQ(command.ErrorText.find('\n'), std::string::npos);
        } else {
            EXPECT_EQ(command.ErrorText, "");
        }
    }
}

TEST(ParseCommandLine, TheUsageErrorIsOneLineThatPointsToTheUsage) {
    // "--dry" is not taken as a short form of "--dry-run"; options must be spelled out in full.
    EXPECT_EQ(
        ParseCommandLine({"--dry"}, Posix).ErrorText,
        std::string(Cp1251("exchange-filter: неизвестный параметр «--dry» (unknown or incomplete option); "
                           "справка / help: exchange-filter --help")));
    // A known option without its folder gets a different Russian text from an unknown one, but the
    // same ending.
    EXPECT_EQ(
        ParseCommandLine({"/check"}, Windows).ErrorText,
        std::string(Cp1251("exchange-filter: не указана папка настроек для «--check» (unknown or incomplete "
                           "option); справка / help: exchange-filter --help")));
}

TEST(ParseCommandLine, TakesTheEntryPointsArguments) {
    const char* argv[] = {"exchange-filter", "--check", "/srv/s/", "more", nullptr};
    // The count of 4 leaves out the closing nullptr. The program's name is skipped, and "more" is
    // ignored as a second argument that is no option.
    const CommandLine command = ParseCommandLine(4, argv, Posix);
    EXPECT_EQ(command, (CommandLine{CommandMode::Check, true, "/srv/s/", ""}));
    const char* alone[] = {"exchange-filter", nullptr};
    // With the program's name alone the result equals a default CommandLine, so changing a default
    // member value also changes what an empty command line means.
    EXPECT_EQ(ParseCommandLine(1, alone, Posix), CommandLine{});
}

// The accepted range runs from 0 to 9999999, and one more is refused. Leading zeros do not make
// the number octal: "007" is 7. The long row of nines exceeds 64 bits and must be refused rather
// than wrap round to some small number.
TEST(ParseCommandLine, TheArchiverTimeoutIsWholeMinutesBesideAnyMode) {
    // Cannot be mistaken for an expected timeout, since "-1" is itself refused and 0 is an
    // accepted value.
    constexpr long long Refused = -1;
    const struct {
        OptionRules Rules;
        std::vector<std::string_view> Arguments;
        long long Minutes; // Refused: a usage error that quotes the option
        CommandMode Mode;
    } cases[] = {
        {Posix, {"/srv/s/"}, DefaultArchiverTimeoutMinutes, CommandMode::Run},
        {Posix, {"--archiver-timeout=5", "/srv/s/"}, 5, CommandMode::Run},
        {Posix, {"/srv/s/", "--archiver-timeout=0"}, 0, CommandMode::Run},
        {Posix, {"--archiver-timeout=9999999", "/srv/s/"}, 9999999, CommandMode::Run},
        {Posix, {"--archiver-timeout=007", "--check", "/srv/s/"}, 7, CommandMode::Check},
        // The last one given counts.
        {Posix, {"--archiver-timeout=1", "--archiver-timeout=2", "/srv/s/"}, 2, CommandMode::Run},
        {Windows, {"/archiver-timeout=30", "D:\\S\\"}, 30, CommandMode::Run},
        {Windows, {"--archiver-timeout=30", "D:\\S\\"}, 30, CommandMode::Run},
        {Posix, {"--archiver-timeout=", "/srv/s/"}, Refused, CommandMode::UsageError},
        {Posix, {"--archiver-timeout=-1", "/srv/s/"}, Refused, CommandMode::UsageError},
        {Posix, {"--archiver-timeout=1.5", "/srv/s/"}, Refused, CommandMode::UsageError},
        {Posix, {"--archiver-timeout=10000000", "/srv/s/"}, Refused, CommandMode::UsageError},
        {Posix, {"--archiver-timeout=99999999999999999999", "/srv/s/"}, Refused, CommandMode::UsageError},
        {Posix, {"--archiver-timeout=5m", "/srv/s/"}, Refused, CommandMode::UsageError},
        {Posix, {"--archiver-timeout", "5", "/srv/s/"}, Refused, CommandMode::UsageError},
        // On Linux a path may begin with the Windows spelling: it is the settings folder.
        {Posix, {"/archiver-timeout=5"}, DefaultArchiverTimeoutMinutes, CommandMode::Run},
    };
    for (const auto& c : cases) {
        // Borrows the main table's row type just to print the arguments; the null settings are not
        // looked at.
        SCOPED_TRACE(Shown({c.Rules, c.Arguments, c.Mode, nullptr}));
        const CommandLine command = ParseCommandLine(c.Arguments, c.Rules);
        EXPECT_STREQ(NameOf(command.Mode), NameOf(c.Mode));
        if (c.Minutes == Refused) {
            std::string quoted(Cp1251("«").View());
            // A refused row must have the timeout option as its first argument, because that is
            // the one looked for. No closing mark is added, so only the start of the quotation is
            // compared.
            quoted += c.Arguments[0];
            EXPECT_NE(command.ErrorText.find(quoted), std::string::npos) << command.ErrorText;
            // The minutes are not compared after a usage error, as Refused is a marker and not a
            // value the parser returns.
            continue;
        }
        // Rows without the option reach this line as well and expect the default.
        EXPECT_EQ(command.ArchiverTimeoutMinutes, c.Minutes);
    }
}
