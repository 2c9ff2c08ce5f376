#pragma once
// What the filters found and removed in one data file, kind by kind: filled by the document and the
// catalog filter, read by whoever shows it (the count lines of the run log, the dry run's table).

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

// The objects of one kind. A kind is field 1 of the kind line, byte for byte as the data file has it.
struct KindCounts {
    std::size_t Before = 0;      // documents, or catalog items (the members of a catalog group after its
                                 // kind line), before the filter
    std::size_t After = 0;       // the same after it
    std::size_t RowsRemoved = 0; // documents only: the members removed from the row groups of the
                                 // documents of this kind that stay (see FilterCounts)

    bool operator==(const KindCounts&) const = default;
};

using KindCountMap = std::map<std::string, KindCounts, std::less<>>;

// The counts of one data file. The row count is the number of rows removed from the documents that
// stay plus the number of their row groups removed because they lost every row: as the catalog counts
// count a catalog group's kind line as one member, so a removed row group counts its kind line. The
// rows of a removed document are not counted; they went with the document.
struct FilterCounts {
    // Every document kind met, with documents without a kind line under the empty kind; every row
    // kind met in any document, removed or kept, that the base's row conditions name (what the dry run
    // asks of them); every catalog kind met.
    KindCountMap DocumentKinds;
    std::set<std::string, std::less<>> RowKinds;
    KindCountMap CatalogKinds;

    // The totals of the run log's count lines; written only when the list was not empty.
    bool DocumentsCounted = false;
    std::size_t DocumentsBefore = 0;
    std::size_t DocumentsAfter = 0;
    std::size_t DocumentRowsRemoved = 0;
    bool CatalogsCounted = false;
    std::size_t CatalogMembersBefore = 0; // catalog members, kind lines included
    std::size_t CatalogMembersAfter = 0;

    bool operator==(const FilterCounts&) const = default;
};

// The counts of `kind` in `kinds`, made (zero) when the kind is new.
KindCounts& CountsOfKind(KindCountMap& kinds, std::string_view kind);

// Adds `kind` to `kinds` when it is not there yet.
void NoteKind(std::set<std::string, std::less<>>& kinds, std::string_view kind);
