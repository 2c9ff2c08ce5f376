#include "platform/Cp1251.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <sstream>

TEST(Cp1251, CyrillicLettersBecomeTheirWindows1251Bytes) {
    EXPECT_EQ(Cp1251("Старт.").View(), "\xD1\xF2\xE0\xF0\xF2.");
    EXPECT_EQ(Cp1251("Стоп.").View(), "\xD1\xF2\xEE\xEF.");
    EXPECT_EQ(Cp1251("АЯаяЁё").View(), "\xC0\xDF\xE0\xFF\xA8\xB8");
    EXPECT_EQ(Cp1251("plain ASCII, 1C_VEMA2.dat").View(), "plain ASCII, 1C_VEMA2.dat");
    EXPECT_EQ(Cp1251("").View().size(), 0u);
}

TEST(ProcessLocale, NumbersGetTheNoBreakSpaceBetweenGroupsOfThree) {
    // The C runtime's locale is put back afterwards (Windows sets it): other tests expect "C".
    struct RestoreLocale {
        ~RestoreLocale() { std::setlocale(LC_ALL, "C"); }
    } restore;
    InstallProcessLocale();
    struct Case {
        long long Value;
        const char* Text;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1\xA0"
               "000"},
        {2026, "2\xA0"
               "026"},
        {1234567, "1\xA0"
                  "234\xA0"
                  "567"},
        {-1000, "-1\xA0"
                "000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatNumber(c.Value), c.Text) << c.Value;
}

// The run-time conversions use the same table as Cp1251: every byte goes to UTF-8 and back unchanged.
TEST(Cp1251, RunTimeConversionsAgreeWithTheCompileTimeOne) {
    struct Case {
        std::string Bytes;
        std::string_view Utf8;
    } cases[] = {
        {std::string(Cp1251("Список №1.txt")), "Список №1.txt"},
        {std::string(Cp1251("Ёлка ё «в» — –")), "Ёлка ё «в» — –"},
        {"plain.dat", "plain.dat"},
        {"\x98", "\xC2\x98"}, // the one byte without a character keeps its own code point
        {"\x88", "€"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Cp1251ToUtf8(c.Bytes), c.Utf8);
        EXPECT_EQ(Utf8ToCp1251(c.Utf8), c.Bytes);
    }
    std::string every;
    for (int byte = 1; byte < 256; ++byte)
        every += static_cast<char>(byte);
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(every)), every);
    // Not UTF-8, or a character Windows-1251 lacks: the text stays as it was.
    for (std::string_view text : {std::string_view("\xC3"), std::string_view("\xE2\x82"),
                                  std::string_view("日本"), std::string_view("\xF0\x9F\x98\x80")})
        EXPECT_EQ(Utf8ToCp1251(text), text);
}

TEST(ProcessLocale, OnlyOurOwnNumbersAreGrouped) {
    struct RestoreLocale {
        ~RestoreLocale() { std::setlocale(LC_ALL, "C"); }
    } restore;
    EXPECT_EQ(FormatNumber(2026), "2\xA0"
                                  "026"); // before the set-up as after it
    InstallProcessLocale();
    EXPECT_EQ(std::locale().name(), std::locale::classic().name());
    std::ostringstream other; // any other stream, such as the test framework's
    other << 1234567;
    EXPECT_EQ(other.str(), "1234567");
}
