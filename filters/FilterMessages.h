#pragma once
// Every line the filters write to the run log, as Windows-1251 bytes. Each text stands directly after
// the stamp and is followed by the count in plain digits.

#include "platform/Cp1251.h"

inline constexpr auto DocumentsBeforeUnload = Cp1251("     Количество документов до выгрузки - ");
inline constexpr auto DocumentsAfterUnload = Cp1251("     Количество документов после выгрузки - ");
// The rows and row groups the row filter removed from the documents that stayed (FilterCounts).
inline constexpr auto DocumentRowsRemoved = Cp1251("     Количество строк документов удалено - ");
inline constexpr auto CatalogItemsBeforeUnload =
    Cp1251("     Количество элементов справочника до выгрузки - ");
inline constexpr auto CatalogItemsAfterUnload =
    Cp1251("     Количество элементов справочника после выгрузки - ");
