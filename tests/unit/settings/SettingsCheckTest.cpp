// The settings check: which lines of the conditions file and the base list give which findings, with
// the exact Windows-1251 texts, and the per-base class counts.
#include "settings/SettingsCheck.h"

#include "platform/Cp1251.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Runs CheckSettings on the contents of both settings files, given as strings, and compares what
// it returns with hand-written expectations. Tables of CheckCase go through RunCases, which
// matches whole finding lists, so file name, line number, text and order must all agree. Expected
// messages are Cyrillic literals turned into the program's bytes by Cp1251, and InConditions or
// InBaseList puts the file name in front. The last two tests call CheckSettings themselves, one
// for the counts per base and one for the printed form of a finding.
std::string Text(std::string_view bytes) {
    // The copy must be spelled out: a string_view does not convert to std::string by itself, and
    // the table cases need owned strings to fill their fields and to join with other bytes.
    return std::string(bytes);
}

// The conditions file's name comes first, the base list's second. InConditions and InBaseList
// repeat these two literals, so a change here has to be made there too, or the cases that expect
// findings fail.
constexpr SettingsFileNames Names{"1C_VEMA2.dat", "1C_BASE2.dat"};

SettingsFinding InConditions(std::size_t line, std::string_view text) {
    return {"1C_VEMA2.dat", line, std::string(text)};
}
SettingsFinding InBaseList(std::size_t line, std::string_view text) {
    return {"1C_BASE2.dat", line, std::string(text)};
}

// Both inputs are raw file bytes, line ends included. Findings holds the full expected list in
// order, and an empty one asserts that the check stays silent.
struct CheckCase {
    const char* Name;
    std::string Conditions;
    std::string BaseList;
    std::vector<SettingsFinding> Findings;
};

void RunCases(const std::vector<CheckCase>& cases) {
    for (const CheckCase& c : cases) {
        // Adds the case name to a failure message, since the comparison below is the same source
        // line for the whole table.
        SCOPED_TRACE(c.Name);
        const SettingsCheckResult result = CheckSettings(c.Conditions, c.BaseList, Names);
        // EXPECT rather than ASSERT, so one failing case does not hide the ones after it. The
        // vectors are compared element by element: an extra, missing or reordered finding fails
        // the case.
        EXPECT_EQ(result.Findings, c.Findings);
    }
}

const std::string TwoBases = "D:\\in\r\nD:\\out\r\n1,B1,b1.zip\r\n1,B2,b2.zip\r\n";

} // namespace

// Lets GoogleTest print findings readably when a comparison fails. It stands outside the unnamed
// namespace because the lookup by argument type would not find it in there. The brackets around
// the text make blanks at its ends visible.
std::ostream& operator<<(std::ostream& out, const SettingsFinding& finding) {
    return out << "{" << finding.FileName << ", " << finding.LineNumber << ", [" << finding.Text << "]}";
}

// The rule meant to drop every document of one kind, in the nine forms that filter nothing; the
// correct form gives no finding. The rule stands on line 2, after a correct one.
TEST(CheckSettings, EveryFormOfARuleThatFiltersNothingIsFound) {
    // Differs from the tested rules in base and kind, so it adds no finding of its own, neither
    // for an unknown base nor for a repeated line.
    const std::string before = "B2,1,\"Invoice\",1\r\n";
    // The base name is stored here in Windows-1251. The UTF-8 case writes the same name without
    // Cp1251, so its bytes differ; the byte order mark case does convert it, so the name matches
    // and only the mark is reported.
    const std::string cyrillicBases = Text(Cp1251("D:\\in\r\nD:\\out\r\n1,Филиал 1,f1.zip\r\n"));
    // One mistake can show in both files: with "B1 " in the base list, the rule for "B1" is
    // reported as unknown, with the near name as a hint, and the entry itself is reported for its
    // blank.
    RunCases({
        {"the correct rule", before + "B1,1,\"Order\",1\r\n", TwoBases, {}},
        {"the kind without its quotes",
         before + "B1,1,Order,1\r\n",
         TwoBases,
         {InConditions(2, Cp1251("вид «Order» - без кавычек, а в файле данных вид записан в кавычках: "
                                 "«\"Order\"»"))}},
        {"the base name in another letter case",
         before + "b1,1,\"Order\",1\r\n",
         TwoBases,
         {InConditions(2, Cp1251("база «b1» не найдена в списке баз (есть «B1»)"))}},
        {"a blank after the kind",
         before + "B1,1,\"Order\" ,1\r\n",
         TwoBases,
         {InConditions(2,
                       Cp1251("вид «\"Order\" » - с пробелом в начале или в конце; пробел - часть текста"))}},
        {"class 4",
         before + "B1,4,\"Order\",1\r\n",
         TwoBases,
         {InConditions(2, Cp1251("класс 4 - не 1 (документы), 2 (элементы справочников) или 3 (строки "
                                 "документов); условие не действует"))}},
        {"type 7",
         before + "B1,1,\"Order\",7\r\n",
         TwoBases,
         {InConditions(2, Cp1251("тип 7 - не от 1 до 6; условие не действует"))}},
        // Saved as UTF-8: told once, at the first line that shows it; the base names are not compared
        // (they match once the file is saved as Windows-1251).
        {"the conditions file saved as UTF-8",
         "B9,1,\"Order\",1\r\nФилиал 1,1,\"Order\",1\r\nФилиал 1,1,\"Invoice\",1\r\n",
         cyrillicBases,
         {InConditions(1, Cp1251("база «B9» не найдена в списке баз")),
          InConditions(2, Cp1251("текст в кодировке UTF-8, а не Windows-1251 - сохраните файл в кодировке "
                                 "Windows-1251"))}},
        {"the conditions file with a byte order mark",
         "\xEF\xBB\xBF" + Text(Cp1251("Филиал 1,1,\"Order\",1\r\n")),
         cyrillicBases,
         {InConditions(1, Cp1251("файл начинается с метки UTF-8 (BOM) - сохраните файл в кодировке "
                                 "Windows-1251"))}},
        {"a blank before the comma in the base list",
         "B1,1,\"Order\",1\r\n",
         "D:\\in\r\nD:\\out\r\n1,B1 ,b1.zip\r\n",
         {InConditions(1, Cp1251("база «B1» не найдена в списке баз (есть «B1 »)")),
          InBaseList(3, Cp1251("имя базы «B1 » - с пробелом в начале или в конце; пробел - часть текста"))}},
        {"a base missing from the base list",
         before + "B3,1,\"Order\",1\r\n",
         TwoBases,
         {InConditions(2, Cp1251("база «B3» не найдена в списке баз"))}},
    });
}

// The check is stricter than the line parser, which reads class "2x" as 2 and "x1" as 0; here both
// are reported as no numbers. Blanks around a number and a leading plus sign stay accepted.
TEST(CheckSettings, ConditionLinesThatAreIncompleteOrOutOfRange) {
    // Ends with the comma before the type, so a case appends only the rest: adding "4,3" gives
    // type 4 with field number 3 and no value, which is still incomplete.
    const std::string rule = "B1,1,\"Order\",";
    RunCases({
        {"too few fields",
         "B1,1,\"Order\"\r\nB1\r\n",
         TwoBases,
         {InConditions(1,
                       Cp1251("условие неполное: нужны поля база,класс,вид,тип[,номер поля,значение] через "
                              "запятую")),
          InConditions(2,
                       Cp1251("условие неполное: нужны поля база,класс,вид,тип[,номер поля,значение] через "
                              "запятую"))}},
        {"number fields that are no numbers",
         "B1,x1,\"Order\",1\r\nB1,2x,\"Order\",1\r\nB1,1,\"Order\",\r\n",
         TwoBases,
         {InConditions(1, Cp1251("класс «x1» - не число")), InConditions(2, Cp1251("класс «2x» - не число")),
          InConditions(3, Cp1251("тип «» - не число"))}},
        {"a type that needs a field number and a value without them",
         rule + "2\r\n" + rule + "4,3\r\n",
         TwoBases,
         {InConditions(1,
                       Cp1251("тип 2 требует номер поля и значение: база,класс,вид,тип,номер поля,значение")),
          InConditions(
              2, Cp1251("тип 4 требует номер поля и значение: база,класс,вид,тип,номер поля,значение"))}},
        {"a field number that is missing, no number or below 1, and an empty value",
         rule + "2,,\"A\"\r\n" + rule + "3,3a,\"A\"\r\n" + rule + "2,0,\"A\"\r\n" + rule + "2,3,\r\n",
         TwoBases,
         {InConditions(1, Cp1251("номер поля «» - не число")),
          InConditions(2, Cp1251("номер поля «3a» - не число")),
          InConditions(3, Cp1251("номер поля 0 - поля нумеруются с 1")),
          InConditions(4, Cp1251("тип 2 требует значение после номера поля"))}},
        {"a field number and a value after type 1",
         rule + "1,3,\"A\"\r\n",
         TwoBases,
         {InConditions(1, Cp1251("для типа 1 номер поля и значение не читаются и не действуют"))}},
        {"blanks around a value, and around one item of a list",
         rule + "2,3,\"A\" \r\n" + rule + "4,3,\"A\", \"B\"\r\n" + rule + "2,3,\"A, B\"\r\n",
         TwoBases,
         {InConditions(1,
                       Cp1251("значение «\"A\" » - с пробелом в начале или в конце; пробел - часть текста")),
          InConditions(
              2, Cp1251("значение « \"B\"» - с пробелом в начале или в конце; пробел - часть текста"))}},
        {"an empty kind, and a kind with one quote",
         "B1,1,,1\r\nB1,1,\"Order,1\r\n",
         TwoBases,
         {InConditions(1, Cp1251("не указан вид объекта")),
          InConditions(2, Cp1251("вид «\"Order» - без кавычек, а в файле данных вид записан в кавычках: "
                                 "«\"Order\"»"))}},
        {"a duplicate line, told on the repeat; empty lines are no findings",
         "B1,1,\"Order\",1\r\n\r\nB2,1,\"Order\",1\r\n\r\nB1,1,\"Order\",1\r\nB1,1,\"Order\",1",
         TwoBases,
         {InConditions(5, Cp1251("условие повторяет строку 1")),
          InConditions(6, Cp1251("условие повторяет строку 1"))}},
        // Not findings: blanks around numbers (the loader reads them alike), numbered catalog kinds without
        // quotes, every class and type in range, Windows-1251 Cyrillic text, a value with commas.
        {"well-formed lines",
         Text(
             Cp1251("B1, 1 ,\"Order\", 2 , 3 ,\"A\"\r\nB1,2,214,1\r\nB2,3,\"Goods\",5,2,\"a\",\"b,c\"\r\n"
                    "B2,1,\"РасходнаяНакладная\",6,+3,\"Москва\"\r\nB2,2,\"Номенклатура\",3,1,\"Стол\"\r\n")),
         TwoBases,
         {}},
    });
}

// The conditions are empty except in the last case, so the findings come from the base list alone.
// Only the first character of the flag decides whether a base is processed: "10" counts as
// enabled, " 1" as disabled.
TEST(CheckSettings, BaseListEntriesThatCannotMeanWhatWasMeant) {
    RunCases({
        {"flags other than 0 and 1",
         "",
         "in\r\nout\r\n10,B1,b1.zip\r\n 1,B2,b2.zip\r\n2,B3,b3.zip\r\n",
         {InBaseList(
              3, Cp1251("признак «10» - не 0 и не 1; база обрабатывается, так как строка начинается с 1")),
          InBaseList(4, Cp1251("признак « 1» - не 0 и не 1; база не обрабатывается")),
          InBaseList(5, Cp1251("признак «2» - не 0 и не 1; база не обрабатывается"))}},
        {"names with blanks, and missing names",
         "",
         "in\r\nout\r\n1, B1,b1.zip \r\n1,B2\r\n1,,b3.zip\r\n",
         {InBaseList(3, Cp1251("имя базы « B1» - с пробелом в начале или в конце; пробел - часть текста")),
          InBaseList(3,
                     Cp1251("имя архива «b1.zip » - с пробелом в начале или в конце; пробел - часть текста")),
          InBaseList(4, Cp1251("не указано имя архива")), InBaseList(5, Cp1251("не указано имя базы"))}},
        // Windows finds an archive in any letter case; a disabled entry makes nothing.
        {"two enabled entries for the same archive",
         "",
         "in\r\nout\r\n1,B1,b1.zip\r\n0,B2,b1.zip\r\n1,B3,B1.ZIP\r\n1,B4,b1.zip\r\n",
         {InBaseList(
              5, Cp1251("архив «B1.ZIP» уже обрабатывается строкой 3: архив этой строки заменит в выходной "
                        "папке архив строки 3")),
          InBaseList(
              6, Cp1251("архив «b1.zip» уже обрабатывается строкой 3: архив этой строки заменит в выходной "
                        "папке архив строки 3"))}},
        {"no folders",
         "",
         "",
         {InBaseList(1, Cp1251("не указана входная папка (первая строка)")),
          InBaseList(2, Cp1251("не указана выходная папка (вторая строка)"))}},
        {"an empty output folder line; empty entry lines are no findings",
         "",
         "in\r\n\r\n\r\n1,B1,b1.zip\r\n\r\n",
         {InBaseList(2, Cp1251("не указана выходная папка (вторая строка)"))}},
        {"a base list saved as UTF-8",
         "",
         "in\r\nout\r\n1,B1,b1.zip\r\n1,Склад,s.zip\r\n1,Филиал,f.zip\r\n",
         {InBaseList(4, Cp1251("текст в кодировке UTF-8, а не Windows-1251 - сохраните файл в кодировке "
                               "Windows-1251"))}},
        // The conditions file's findings come first, whatever the lines.
        {"both files",
         "B9,1,\"A\",1\r\n",
         "in\r\nout\r\n1,B1,b1.zip\r\n1,B1,b1.zip\r\n",
         {InConditions(1, Cp1251("база «B9» не найдена в списке баз")),
          InBaseList(
              4, Cp1251("архив «b1.zip» уже обрабатывается строкой 3: архив этой строки заменит в выходной "
                        "папке архив строки 3"))}},
    });
}

TEST(CheckSettings, CountsTheConditionsOfEveryEnabledBaseByClass) {
    const std::string conditions = "B1,1,\"A\",1\r\nB1,1,\"B\",2,3,\"x\"\r\nB1,2,\"C\",1\r\nB1,3,\"D\",1\r\n"
                                   "B1,4,\"E\",1\r\nB2,1,\"A\",1\r\nB3,3,\"A\",1\r\nb1,1,\"A\",1\r\n";
    // B2 is disabled although it has a condition, and B1 is enabled twice with different archives.
    const SettingsCheckResult result = CheckSettings(
        conditions, "in\r\nout\r\n1,B1,b1.zip\r\n0,B2,b2.zip\r\n1,B3,b3.zip\r\n1,B1,c.zip\r\n", Names);
    // One element per enabled entry in list order, not per base name, so B1 appears twice with the
    // same counts 2, 1, 1. A class without conditions is shown as 0, as for B3.
    const std::vector<BaseConditionCounts> expected = {
        {"B1", "b1.zip", 2, 1, 1},
        {"B3", "b3.zip", 0, 0, 1},
        {"B1", "c.zip", 2, 1, 1},
    };
    EXPECT_EQ(result.Bases, expected);
}

TEST(CheckSettings, TheFindingLineNamesTheFileAndTheLine) {
    const SettingsCheckResult result =
        CheckSettings("B1,1,\"A\",1\r\nB1,1,\"A\",2,1,\"x\"\r\nb2,1,\"A\",1\r\n",
                      "in\r\nout\r\n1,B1,b1.zip\r\n1,B2,b2.zip", {"conditions.txt", "bases.txt"});
    // ASSERT stops the test here if the count is wrong, because the checks below index the first
    // finding.
    ASSERT_EQ(result.Findings.size(), 1u);
    EXPECT_EQ(result.Findings[0].FileName, "conditions.txt");
    EXPECT_EQ(
        FindingLine(result.Findings[0]),
        Text(Cp1251(
            "Предупреждение: conditions.txt, строка 3: база «b2» не найдена в списке баз (есть «B2»)")));
}
