#pragma once
// Every line the base pipeline writes to the run log, after the stamp, "-" and the base name. The
// texts that name a path are written as the opening text, the path, then PathMessageEnd.

#include "platform/Cp1251.h"

// Progress of one base, in the order written.
inline constexpr auto ArchiveProcessingStarted = Cp1251("-Начата обработка архива!");
inline constexpr auto DataFileLoading = Cp1251("-Загрузка");
inline constexpr auto DocumentsProcessing = Cp1251("-Обработка документов");
inline constexpr auto CatalogsProcessing = Cp1251("-Обработка справочников");
inline constexpr auto UnloadStarted = Cp1251("-Начало выгрузки");
inline constexpr auto UnloadFinished = Cp1251("-Завершение выгрузки");

// Failures that end the base.
inline constexpr auto UnpackFailed = Cp1251("-Ошибка разархивации файла!");
inline constexpr auto PackFailed = Cp1251("-Ошибка архивации файла!");
inline constexpr auto DataFileNotOpened = Cp1251("-Ошибка открытия файла данных (");
inline constexpr auto DataFileNotWritten = Cp1251("-Ошибка записи файла данных (");
inline constexpr auto DataFileMalformed = Cp1251("-Ошибка формата файла данных (");
inline constexpr auto NotEnoughMemory = Cp1251("-Недостаточно памяти для обработки файла данных (");
inline constexpr auto WorkFolderNotCreated = Cp1251("-Ошибка создания рабочей папки (");
inline constexpr auto PathMessageEnd = Cp1251(")!");
