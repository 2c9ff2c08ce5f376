/*
 * Holds the wording of the settings findings as constants made at compile time. The pieces carry
 * their own spaces and punctuation, so joining adds none: one that ends in a space expects a
 * quoted text or a number behind it, and one that begins with a space continues such a text. An
 * edit at either edge of a piece therefore shows in the joined sentence.
 */
#pragma once
// Every text of the settings check, as Windows-1251 bytes. A finding reads
//   Предупреждение: <file>, строка <n>: <what is wrong>
// and the pieces below are joined back to back with the names, numbers and texts that they quote
// between « and ».

#include "platform/Cp1251.h"

// The frame of one finding.
inline constexpr auto FindingPrefix = Cp1251("Предупреждение: ");
inline constexpr auto FindingLineWord = Cp1251(", строка ");
inline constexpr auto FindingSeparator = Cp1251(": ");
inline constexpr auto QuoteOpen = Cp1251("«");
inline constexpr auto QuoteClose = Cp1251("»");

// Either file.
inline constexpr auto ByteOrderMark =
    Cp1251("файл начинается с метки UTF-8 (BOM) - сохраните файл в кодировке Windows-1251");
inline constexpr auto Utf8Text = Cp1251("текст в кодировке UTF-8, а не Windows-1251 - сохраните файл в "
                                        "кодировке Windows-1251");

// The conditions file.
inline constexpr auto IncompleteCondition =
    Cp1251("условие неполное: нужны поля база,класс,вид,тип[,номер поля,значение] через запятую");
inline constexpr auto ClassWord = Cp1251("класс ");
// GroupBase keeps records of the three filtered classes only, so a condition of another class
// reaches no selection.
inline constexpr auto ClassOutOfRange =
    Cp1251(" - не 1 (документы), 2 (элементы справочников) или 3 (строки документов); условие не действует");
inline constexpr auto TypeWord = Cp1251("тип ");
inline constexpr auto TypeOutOfRange = Cp1251(" - не от 1 до 6; условие не действует");
inline constexpr auto FieldNumberWord = Cp1251("номер поля ");
inline constexpr auto FieldNumberBelowOne = Cp1251(" - поля нумеруются с 1");
// ReadNumber reports nothing itself: it takes "2x" as 2 and "x" as 0.
inline constexpr auto NotANumber = Cp1251(" - не число");
// With the last two fields missing, the parser goes on from the start of the line: "7a,1,k,2"
// gives field number 7 and value "1,k,2".
inline constexpr auto TypeNeedsFieldAndValue = Cp1251(" требует номер поля и значение: "
                                                      "база,класс,вид,тип,номер поля,значение");
inline constexpr auto TypeNeedsValue = Cp1251(" требует значение после номера поля");
// ParseConditionInto returns right after reading type 1, before these two fields.
inline constexpr auto TypeOneTakesNoMore =
    Cp1251("для типа 1 номер поля и значение не читаются и не действуют");
inline constexpr auto NoKind = Cp1251("не указан вид объекта");
inline constexpr auto KindWord = Cp1251("вид ");
inline constexpr auto ValueWord = Cp1251("значение ");
// Fields are cut at the commas and not trimmed, so a space beside a comma stays in the text.
inline constexpr auto BlankAtAnEnd = Cp1251(" - с пробелом в начале или в конце; пробел - часть текста");
inline constexpr auto KindWithoutQuotes = Cp1251(" - без кавычек, а в файле данных вид записан в кавычках: ");
inline constexpr auto BaseWord = Cp1251("база ");
inline constexpr auto BaseNotListed = Cp1251(" не найдена в списке баз");
// Opens the bracket that BaseListedAsEnd closes.
inline constexpr auto BaseListedAs = Cp1251(" (есть ");
inline constexpr auto BaseListedAsEnd = Cp1251(")");
inline constexpr auto DuplicateCondition = Cp1251("условие повторяет строку ");

// The base list.
inline constexpr auto NoInputFolder = Cp1251("не указана входная папка (первая строка)");
inline constexpr auto NoOutputFolder = Cp1251("не указана выходная папка (вторая строка)");
inline constexpr auto FlagWord = Cp1251("признак ");
// Left open for one of the next two texts: 10 begins with 1 and takes the first, 01 the second.
inline constexpr auto FlagNeitherZeroNorOne = Cp1251(" - не 0 и не 1; ");
inline constexpr auto FlagTakenAsEnabled = Cp1251("база обрабатывается, так как строка начинается с 1");
inline constexpr auto FlagTakenAsDisabled = Cp1251("база не обрабатывается");
inline constexpr auto BaseNameWord = Cp1251("имя базы ");
inline constexpr auto ArchiveNameWord = Cp1251("имя архива ");
inline constexpr auto NoBaseName = Cp1251("не указано имя базы");
inline constexpr auto NoArchiveName = Cp1251("не указано имя архива");
inline constexpr auto ArchiveWord = Cp1251("архив ");
inline constexpr auto ArchiveAlsoOnLine = Cp1251(" уже обрабатывается строкой ");
// Follows the line number after ArchiveAlsoOnLine and ends ready for a line number again.
inline constexpr auto ArchiveReplaces = Cp1251(": архив этой строки заменит в выходной папке архив строки ");
