// The parameter text handed to WinRAR, which splits it by its own rules: blanks separate pieces outside
// double quotes, a double quote toggles quoting, a backslash is an ordinary character.
#include "platform/Archiver.h"

#include <gtest/gtest.h>

namespace {

struct QuotingCase {
    ArchiverCall Call;
    const char* Expected;
};

TEST(ArchiverQuoting, PiecesAreJoinedByBlanksAndQuotedOnlyWhenTheyHoldOne) {
    const QuotingCase cases[] = {
        // The two commands of the base pipeline, as they go out for plain paths.
        {{"e", {"-y", "-ibck", "-o+"}, {"D:\\in\\b1.rar", "*.*", "D:\\in\\TEMP0\\"}},
         "e -y -ibck -o+ D:\\in\\b1.rar *.* D:\\in\\TEMP0\\"},
        {{"a", {"-y", "-ibck", "-ep"}, {"D:\\out\\b1.rar", "D:\\in\\TEMP0\\"}},
         "a -y -ibck -ep D:\\out\\b1.rar D:\\in\\TEMP0\\"},
        // A quoted folder keeps its single trailing backslash: WinRAR has no escapes.
        {{"e", {"-y"}, {"D:\\my in\\b1.zip", "*.*", "D:\\my in\\TEMP12\\"}},
         "e -y \"D:\\my in\\b1.zip\" *.* \"D:\\my in\\TEMP12\\\""},
        {{"a", {}, {"D:\\out\\a b.zip", "C:\\x\\"}}, "a \"D:\\out\\a b.zip\" C:\\x\\"},
        // Blanks at the edges and in runs are kept inside the quotes.
        {{"a", {}, {" lead", "trail ", "two  blanks"}}, "a \" lead\" \"trail \" \"two  blanks\""},
        // Windows-1251 letters, the no-break space 0xA0 (not a blank) and shell characters go as
        // they are: no command interpreter reads the text.
        {{"e",
          {},
          {"D:\\\xCE\xE1\xEC\xE5\xED\\b.zip", "*.*",
           "D:\\1\xA0"
           "000\\"}},
         "e D:\\\xCE\xE1\xEC\xE5\xED\\b.zip *.* D:\\1\xA0"
         "000\\"},
        {{"e", {}, {"D:\\a&b^c%d%!(x);,=\\f.zip", "\\\\server\\share\\"}},
         "e D:\\a&b^c%d%!(x);,=\\f.zip \\\\server\\share\\"},
        {{"e", {}, {}}, "e"},
    };
    for (const QuotingCase& c : cases) {
        bool refused = true;
        EXPECT_EQ(ComposeArchiverParameters(c.Call, refused), c.Expected) << c.Expected;
        EXPECT_FALSE(refused) << c.Expected;
    }
}

TEST(ArchiverQuoting, PiecesThatWinRarWouldReadBackDifferentlyAreRefused) {
    const ArchiverCall cases[] = {
        {"e", {"-y"}, {"D:\\in\\a\"b.zip", "*.*", "D:\\in\\TEMP0\\"}}, // a quote would toggle quoting
        {"e", {"-y"}, {"D:\\in\\\"quoted\".zip", "D:\\x\\"}},
        {"e", {"-y"}, {"D:\\in\\a\tb.zip", "D:\\x\\"}}, // control characters
        {"e", {"-y"}, {"D:\\in\\a\nb.zip", "D:\\x\\"}},
        {"e",
         {"-y"},
         {"D:\\in\\a\x01"
          "b.zip",
          "D:\\x\\"}},
        {"e", {"-y"}, {std::string("D:\\in\\a\0b.zip", 12), "D:\\x\\"}},
        {"e", {"-y"}, {"", "D:\\x\\"}},        // an empty piece would vanish
        {"e", {"-y"}, {"-x.zip", "D:\\x\\"}},  // read as a switch
        {"a", {"-y"}, {"a.zip", "@list"}},     // read as a list of names
        {"", {"-y"}, {"a.zip", "D:\\x\\"}},    // no command
        {"a", {"-y\""}, {"a.zip", "D:\\x\\"}}, // switches are checked too
        {"a", {""}, {"a.zip", "D:\\x\\"}},
    };
    for (const ArchiverCall& call : cases) {
        bool refused = false;
        EXPECT_EQ(ComposeArchiverParameters(call, refused), "");
        EXPECT_TRUE(refused) << (call.Arguments.empty() ? call.Command : call.Arguments.front());
    }
}

TEST(ArchiverQuoting, ARefusalIsClearedByTheNextCall) {
    bool refused = false;
    ComposeArchiverParameters({"e", {}, {"a\"b"}}, refused);
    ASSERT_TRUE(refused);
    EXPECT_EQ(ComposeArchiverParameters({"e", {}, {"ab"}}, refused), "e ab");
    EXPECT_FALSE(refused);
}

} // namespace
