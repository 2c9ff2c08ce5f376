/*
 * Gathers the console wording as compile-time constants, which the settings check and the dry run
 * join with names and counts. Many constants are only fragments: their blanks, commas, colons and
 * quotation marks belong to the finished sentence, so the wording and the order in which the
 * callers join it must be changed together. The fragments carry no line end, since Say or the
 * caller's own "\n" supplies it. Windows-1251 has one byte per character, so the dry run's tables
 * can take a heading's size as its width on the screen.
 */
#pragma once
// Every text the program writes to the console, as Windows-1251 bytes: the usage, the version, the
// usage errors and the lines of the settings check and of the dry run. Line ends are "\n"; the console writer
// makes them what the system's console expects.

#include "platform/Cp1251.h"

// Pure ASCII, so it needs no conversion. UsageText and UsagePointer spell the name out themselves
// and do not follow a change made here.
inline constexpr const char* ProgramName = "exchange-filter";

// The last line brings its own "\n", so AnswerOnConsole writes the text with WriteConsoleText; Say
// would add an empty line. The exit statuses repeat the numbers of run/ExitStatus.h as plain text,
// so a change there has to be made here in both languages.
inline constexpr auto UsageText =
    Cp1251("Использование:\n"
           "  exchange-filter ПАПКА_НАСТРОЕК           обработать архивы всех включённых баз\n"
           "  exchange-filter --check ПАПКА_НАСТРОЕК   проверить файлы настроек, ничего не меняя\n"
           "  exchange-filter --dry-run ПАПКА_НАСТРОЕК пробный запуск: отобрать без записи, показать\n"
           "                                           счётчики по видам; выходная папка и журнал\n"
           "                                           не меняются\n"
           "  exchange-filter --help | -h              эта справка\n"
           "  exchange-filter --version                версия программы\n"
           "  --archiver-timeout=МИНУТЫ                завершить архиватор, не закончивший за это время\n"
           "                                           (по умолчанию 120, 0 - ждать без ограничения)\n"
           "На Windows также /check, /dry-run и /?. Папка настроек содержит 1C_VEMA2.dat (условия\n"
           "выгрузки), 1C_BASE2.dat (список баз) и log.txt (журнал); её можно указать с обратной\n"
           "косой чертой на конце или без неё. Код завершения --check: 0 - замечаний нет, 2 - есть\n"
           "замечания, 1 - файл настроек не прочитан; --dry-run: 0 - все базы без ошибок, 2 - ошибка\n"
           "в базе, 1 - файл настроек не прочитан. Код завершения обработки: 0 - все включённые базы\n"
           "обработаны, 2 - есть базы с ошибкой, 3 - журнал не открылся или не записался, 1 - обработка\n"
           "не началась, 4 - папку настроек занял другой запуск.\n"
           "Подробнее - в README.md, раздел «Администраторам Windows».\n"
           "\n"
           "Usage:\n"
           "  exchange-filter SETTINGS_FOLDER            filter the archives of every enabled base\n"
           "  exchange-filter --check SETTINGS_FOLDER    check the settings files, changing nothing\n"
           "  exchange-filter --dry-run SETTINGS_FOLDER  filter without writing and show the counts\n"
           "                                             by kind; output folder and log untouched\n"
           "  exchange-filter --help | -h                this text\n"
           "  exchange-filter --version                  the program's version\n"
           "  --archiver-timeout=MINUTES                 end an archiver still running after so long\n"
           "                                             (default 120, 0 waits without a limit)\n"
           "On Windows also /check, /dry-run and /?. Exit status of --check: 0 no findings,\n"
           "2 findings, 1 a settings file could not be read; of --dry-run: 0 every base done,\n"
           "2 a base failed, 1 a settings file could not be read. Exit status of a run: 0 every enabled\n"
           "base done, 2 a base failed, 3 the log could not be opened or written, 1 the run could not\n"
           "start, 4 another run holds the settings folder. See README.md.\n");

// The usage error: the piece, the argument, then the pointer to the usage.
inline constexpr auto UnknownOption = Cp1251("неизвестный параметр ");
inline constexpr auto SettingsMissing = Cp1251("не указана папка настроек для ");
inline constexpr auto ModesTogether = Cp1251("параметры нельзя указывать вместе: ");
// The bounds are part of the wording, so the check of the option's value has to keep to the same
// ones.
inline constexpr auto BadArchiverTimeout = Cp1251("время ожидания архиватора - не целое число минут от 0 "
                                                  "до 9999999: ");
// Starts with a blank because it follows the argument directly: for --foo the message ends in
// "--foo (unknown or incomplete option); ...".
inline constexpr auto UsagePointer =
    Cp1251(" (unknown or incomplete option); справка / help: exchange-filter --help");

// The settings check on the console.
inline constexpr auto CheckedFolder = Cp1251("Проверка настроек: ");
// Written even when no base is enabled; NoEnabledBase then stands below it in place of the count
// lines.
inline constexpr auto ConditionsPerBase = Cp1251("Условия выгрузки по включённым базам:");
// This piece and the next three continue one line after the base name, in the order CountsLine
// sets.
inline constexpr auto BaseCountsArchive = Cp1251(", архив ");
inline constexpr auto BaseCountsDocuments = Cp1251(": документы - ");
inline constexpr auto BaseCountsCatalogItems = Cp1251(", элементы справочников - ");
inline constexpr auto BaseCountsDocumentRows = Cp1251(", строки документов - ");
// The two leading blanks match the indent CountsLine gives a base.
inline constexpr auto NoEnabledBase = Cp1251("  включённых баз нет");
inline constexpr auto NoFindings = Cp1251("Замечаний нет.");
// The caller adds the number and the full stop, so three findings give "Замечаний: 3."; NoFindings
// is already a whole sentence.
inline constexpr auto FindingsCount = Cp1251("Замечаний: ");

// The dry run on the console.
inline constexpr auto DryRunFolder = Cp1251("Пробный запуск: ");
// Opens the quotation mark that DryRunBaseArchive closes after the base name, so the two must be
// used as a pair.
inline constexpr auto DryRunBaseHeading = Cp1251("База «");
inline constexpr auto DryRunBaseArchive = Cp1251("», архив ");
// The heading is also the least width of its column: these 13 characters hold until a kind's name
// is longer, and KindTable then widens the column to that name.
inline constexpr auto DocumentKindColumn = Cp1251("Вид документа");
inline constexpr auto CatalogKindColumn = Cp1251("Вид справочника");
// KindTable gives this column and the next at least 7 characters, so a short heading does not
// squeeze the counts.
inline constexpr auto BeforeColumn = Cp1251("До");
inline constexpr auto AfterColumn = Cp1251("После");
// Appears only in the table of documents; the table of catalogs is built without this column.
inline constexpr auto RowsRemovedColumn = Cp1251("Удалено строк");
inline constexpr auto NoDocuments = Cp1251("  Документов нет.");
inline constexpr auto NoCatalogs = Cp1251("  Справочников нет.");
// Marks a kind that has conditions but equal counts before and after. A document kind with 40
// before, 40 after and 12 rows removed still gets it, because removed rows do not count here.
inline constexpr auto NothingRemoved = Cp1251("есть условия, ничего не удалено");
inline constexpr auto KindsNotInData = Cp1251("  Виды из условий этой базы, которых нет в файле данных: ");
// The class names end in a blank because the quoted kind follows at once.
inline constexpr auto ClassDocumentsName = Cp1251("документы ");
inline constexpr auto ClassCatalogItemsName = Cp1251("элементы справочников ");
inline constexpr auto ClassDocumentRowsName = Cp1251("строки документов ");
// For a class outside the three named ones the number and a blank are added by ClassName: class 7
// gives "класс 7 ".
inline constexpr auto ClassOtherName = Cp1251("класс ");
// Written once, after the last base and before the summary, and only when there is such a name.
inline constexpr auto BasesNotListed = Cp1251("Базы из условий выгрузки, которых нет в списке баз: ");
inline constexpr auto DryRunSummary = Cp1251("Итог пробного запуска: включённых баз - ");
// The number after it is the enabled bases less the failed ones: 5 enabled and 2 failed give 3.
inline constexpr auto DryRunSummaryDone = Cp1251(", без ошибок - ");
inline constexpr auto DryRunSummaryFailed = Cp1251(", с ошибкой - ");
// The opening full stop ends the sentence of counts. The wording is fixed, whatever the bases
// gave, so it has to change if the dry run's handling of the log or the folders does.
inline constexpr auto DryRunSummaryEnd =
    Cp1251(". Выходная папка и журнал не менялись, рабочие папки удалены.");
