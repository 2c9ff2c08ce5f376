#pragma once
// Makes realistic exchange data files for tests, the demo and the benchmark: a header line, the
// outermost group with its first text, a Constants group, a Documents group with documents of several
// kinds (attribute line, row part with row groups of several kinds) and a References group with
// catalog groups of several kinds, kind 214 among them. Values are Windows-1251: Cyrillic names,
// quoted and unquoted fields, empty fields, lines continued on the next line (outside quotes), several
// groups on one line. The same seed and size give the same bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct GeneratorOptions {
    // Also quoted values holding braces, doubled quotes (one before a comma among them) and line
    // breaks, in any free field and now and then in field 8 of the items of kind 214.
    bool Tricky = false;
    // Short lines, as denser exchange files have them: about 50 bytes per group instead of about 150.
    bool Dense = false;
};

// The names the generated files use, for building unload conditions that match them.
inline constexpr std::string_view GeneratedDocumentKinds[] = {"\"Invoice\"", "\"Order\"", "\"Payment\"",
                                                              "\"Receipt\"", "\"Transfer\""};
inline constexpr std::string_view GeneratedRowKinds[] = {"\"Goods\"", "\"Services\"", "\"Packages\""};
inline constexpr std::string_view GeneratedCatalogKinds[] = {"214", "\"Goods\"", "\"Contractors\"",
                                                             "\"Warehouses\"", "33"};
// The division codes; every attribute, row and item line holds one of them at the field below.
inline constexpr std::string_view GeneratedDivisions[] = {"\"D01\"", "\"D02\"", "\"D03\"", "\"D04\"",
                                                          "\"D05\"", "\"D06\"", "\"D07\"", "\"D08\""};
inline constexpr int AttributeDivisionField = 3;
inline constexpr int RowDivisionField = 2;
inline constexpr int ItemDivisionField = 3;
// The peripheral bases a generated set is meant for (names for base lists and conditions).
inline constexpr std::string_view GeneratedBaseNames[] = {"Base01", "Base02", "Base03", "Base04"};

// Receives the bytes in order; false stops the generation.
using GeneratorSink = bool (*)(void* context, const char* data, std::size_t size);

// About `bytes` bytes (a few kilobytes more, to close the groups) into `sink`. False when the sink
// refused bytes.
bool GenerateDataBytes(std::uint64_t seed, std::size_t bytes, const GeneratorOptions& options,
                       GeneratorSink sink, void* context);

// The same into memory.
std::string GenerateDataBytes(std::uint64_t seed, std::size_t bytes, const GeneratorOptions& options);

// About `megabytes` MiB into the file at `path` (created or truncated). False when it cannot be
// written.
bool GenerateDataFile(std::uint64_t seed, std::size_t megabytes, const GeneratorOptions& options,
                      const std::string& path);
