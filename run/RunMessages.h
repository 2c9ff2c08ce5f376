#pragma once
// Every line the run driver writes to the run log, as Windows-1251 bytes. Each text stands directly
// after the stamp; the one for a missing argument begins with a blank of its own.

#include "platform/Cp1251.h"

inline constexpr auto TooFewParameters = Cp1251(" Передано недостаточное число параметров!");
inline constexpr auto RunStarted = Cp1251("Старт.");
inline constexpr auto NoAccessToConditionsFile = Cp1251("Нет доступа к файлу - 1C_VEMA2.dat");
inline constexpr auto CannotOpenConditionsFile =
    Cp1251("Не удалось открыть файл с условиями выгрузки (1C_VEMA2.dat)!");
inline constexpr auto LoadingConditionsFile = Cp1251("Загрузка файла - 1C_VEMA2.dat");
inline constexpr auto NoAccessToBaseList = Cp1251("Нет доступа к файлу - 1C_BASE2.dat");
inline constexpr auto CannotOpenBaseList = Cp1251("Не удалось открыть файл со списком баз (1C_BASE2.dat)!");
inline constexpr auto LoadingBaseList = Cp1251("Загрузка файла - 1C_BASE2.dat");
inline constexpr auto RunStopped = Cp1251("Стоп.");
// The one line of a run refused because another run on the same settings folder is still going.
inline constexpr auto RunRefused = Cp1251("Запуск отменён: предыдущий запуск ещё не завершён");

// The summary before the stop line: RunSummary, the enabled bases, SummaryDone, the bases done,
// SummaryFailed, the bases failed, then SummaryFailedNames, their names joined by
// SummaryNamesSeparator and SummaryFailedNamesEnd when there are any, SummaryDuration and the run's
// duration as hours:minutes:seconds, the minutes and seconds with two digits.
inline constexpr auto RunSummary = Cp1251("Итог: включено баз - ");
inline constexpr auto SummaryDone = Cp1251(", обработано - ");
inline constexpr auto SummaryFailed = Cp1251(", с ошибкой - ");
inline constexpr auto SummaryFailedNames = Cp1251(" (");
inline constexpr auto SummaryNamesSeparator = Cp1251(", ");
inline constexpr auto SummaryFailedNamesEnd = Cp1251(")");
inline constexpr auto SummaryDuration = Cp1251(", время работы - ");

// Names of the settings files, joined to the settings-folder argument without a separator.
inline constexpr const char* RunLogFileName = "log.txt";
inline constexpr const char* ConditionsFileName = "1C_VEMA2.dat";
inline constexpr const char* BaseListFileName = "1C_BASE2.dat";
// The file whose lock a run holds from before its start line to after its stop line.
inline constexpr const char* RunLockFileName = "exchange-filter.lock";
