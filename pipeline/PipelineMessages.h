#pragma once
// Every line the base pipeline writes to the run log, after the stamp, "-" and the base name. The
// texts that name a path are written as the opening text, the path, then PathMessageEnd. After each
// failure line comes one cause line (log/LogMessages.h) made of the pieces below.

#include "platform/Cp1251.h"

#include <string_view>

// Progress of one base, in the order written.
inline constexpr auto ArchiveProcessingStarted = Cp1251("-Начата обработка архива!");
inline constexpr auto DataFileLoading = Cp1251("-Загрузка");
inline constexpr auto DocumentsProcessing = Cp1251("-Обработка документов");
inline constexpr auto CatalogsProcessing = Cp1251("-Обработка справочников");
inline constexpr auto UnloadStarted = Cp1251("-Начало выгрузки");
inline constexpr auto UnloadFinished = Cp1251("-Завершение выгрузки");
// What was sent: the opening text, the output archive's path, ArchiveWrittenSize, the size in plain
// digits, ArchiveWrittenEnd.
inline constexpr auto ArchiveWritten = Cp1251("-Архив записан (");
inline constexpr auto ArchiveWrittenSize = Cp1251(", ");
inline constexpr auto ArchiveWrittenEnd = Cp1251(" байт)");

// Failures that end the base.
inline constexpr auto UnpackFailed = Cp1251("-Ошибка разархивации файла!");
inline constexpr auto PackFailed = Cp1251("-Ошибка архивации файла!");
inline constexpr auto DataFileNotOpened = Cp1251("-Ошибка открытия файла данных (");
inline constexpr auto DataFileNotWritten = Cp1251("-Ошибка записи файла данных (");
inline constexpr auto DataFileMalformed = Cp1251("-Ошибка формата файла данных (");
inline constexpr auto NotEnoughMemory = Cp1251("-Недостаточно памяти для обработки файла данных (");
inline constexpr auto WorkFolderNotCreated = Cp1251("-Ошибка создания рабочей папки (");
inline constexpr auto PathMessageEnd = Cp1251(")!");

// ---- Causes ---------------------------------------------------------------------------------------

// The archiver: "архиватор завершился с кодом N: " and the meaning of N.
inline constexpr auto ArchiverExitedWith = Cp1251("архиватор завершился с кодом ");
inline constexpr auto ArchiverCodeMeaning = Cp1251(": ");

// The meanings of the archiver's exit codes, as WinRAR documents them.
inline constexpr auto ArchiverCode0 = Cp1251("успешно");
inline constexpr auto ArchiverCode1 = Cp1251("предупреждение");
inline constexpr auto ArchiverCode2 = Cp1251("фатальная ошибка");
inline constexpr auto ArchiverCode3 = Cp1251("ошибка контрольной суммы (CRC), данные повреждены");
inline constexpr auto ArchiverCode4 = Cp1251("архив заблокирован");
inline constexpr auto ArchiverCode5 = Cp1251("ошибка записи на диск");
inline constexpr auto ArchiverCode6 = Cp1251("ошибка открытия файла");
inline constexpr auto ArchiverCode7 = Cp1251("неверная командная строка");
inline constexpr auto ArchiverCode8 = Cp1251("недостаточно памяти");
inline constexpr auto ArchiverCode9 = Cp1251("ошибка создания файла");
inline constexpr auto ArchiverCode10 = Cp1251("нет файлов, подходящих под маску");
inline constexpr auto ArchiverCode11 = Cp1251("неверный пароль");
inline constexpr auto ArchiverCode255 = Cp1251("работа прервана");

struct ArchiverCodeText {
    int Code;
    std::string_view Meaning;
};
inline constexpr ArchiverCodeText ArchiverCodeTexts[] = {
    {0, ArchiverCode0},     {1, ArchiverCode1}, {2, ArchiverCode2},   {3, ArchiverCode3},
    {4, ArchiverCode4},     {5, ArchiverCode5}, {6, ArchiverCode6},   {7, ArchiverCode7},
    {8, ArchiverCode8},     {9, ArchiverCode9}, {10, ArchiverCode10}, {11, ArchiverCode11},
    {255, ArchiverCode255},
};
inline constexpr auto ArchiverCodeUnknown = Cp1251("код не описан в документации WinRAR");

// The archiver did not end in time: the text, the limit in minutes, the unit.
inline constexpr auto ArchiverTimedOutAfter = Cp1251("архиватор не завершился за ");
inline constexpr auto ArchiverTimedOutUnit = Cp1251(" мин");
// The archiver could not be started at all: the text, then where it was looked for.
inline constexpr auto ArchiverNotFoundAt = Cp1251("WinRAR не найден: ");
inline constexpr auto ArchiverNotStartedCause = Cp1251("архиватор не удалось запустить");

// The input archive: the text, then its path.
inline constexpr auto InputArchiveMissing = Cp1251("архив не найден: ");
inline constexpr auto NoDataFileInArchive = Cp1251("в архиве нет файла данных 1CV77.DAT или 1Cv77Chs.dat: ");

// The data file's format error: the path, FormatErrorAt, the byte offset, then FoundThere with the
// bytes found there and FoundThereEnd, or EndOfFileThere.
inline constexpr auto FormatErrorAt = Cp1251(": ошибка формата в байте ");
inline constexpr auto FoundThere = Cp1251(", там «");
inline constexpr auto FoundThereEnd = Cp1251("»");
inline constexpr auto EndOfFileThere = Cp1251(", там конец файла");
inline constexpr auto DataFileEmpty = Cp1251(": файл пуст");

// Every work folder number taken: the text, then the input folder.
inline constexpr auto WorkFolderNumbersTaken =
    Cp1251("заняты все номера рабочих папок от TEMP0 до TEMP99999 в ");

// The pack: the archiver left no archive (the text, then the path), or an archive left by an
// interrupted run cannot be deleted (the text, then the system's reason).
inline constexpr auto ArchiveNotMade = Cp1251("архиватор не создал архив: ");
inline constexpr auto StaleArchiveNotDeleted = Cp1251("не удалось удалить архив прежнего запуска: ");
// The folder of the new archives is not a folder of ours (a link, a file), or no name could be claimed
// in it: the text, then the folder.
inline constexpr auto PackFolderNotOurs =
    Cp1251("папка новых архивов - не обычная папка, или в ней не удалось занять имя: ");

// Memory ran out while the base was processed.
inline constexpr auto NotEnoughMemoryCause =
    Cp1251("не хватило оперативной памяти; остальные базы обрабатываются дальше");

// What our own archiver says of an unpacking it refused, after the exit code and its meaning.
inline constexpr auto ArchiverFaultSeparator = Cp1251("; ");
inline constexpr auto FaultNotAFile = Cp1251("это не обычный файл (папка, канал или устройство)");
inline constexpr auto FaultUnknownFormat = Cp1251("это не архив zip, 7z или RAR");
inline constexpr auto FaultMultiVolume = Cp1251("это один том многотомного архива");
inline constexpr auto FaultDamaged =
    Cp1251("архив повреждён: файл в нём короче или длиннее заявленного, или не сошлась контрольная сумма");
inline constexpr auto FaultTooLarge =
    Cp1251("распакованные файлы не оставили бы места на диске рабочей папки; распакованное удалено");
inline constexpr auto FaultNoMemory = Cp1251("не хватило оперативной памяти");

// ---- Work folders of earlier runs -----------------------------------------------------------------

// Written once per run, before the first base: the opening text, the folders' names joined by
// LeftoverNamesSeparator (at most LeftoverNamesShown of them, then LeftoverMoreNames and how many
// more), LeftoverTotal, the total size in plain digits, LeftoverEnd, the input folder.
inline constexpr auto LeftoverWorkFolders =
    Cp1251("Предупреждение: во входной папке остались рабочие папки прежних запусков (");
inline constexpr auto LeftoverNamesSeparator = Cp1251(", ");
inline constexpr auto LeftoverMoreNames = Cp1251(" и ещё ");
inline constexpr auto LeftoverTotal = Cp1251("; всего ");
inline constexpr auto LeftoverEnd = Cp1251(" байт), в них могут быть неотфильтрованные данные: ");
inline constexpr int LeftoverNamesShown = 10;
