#pragma once
// The base list: the input folder, the output folder and one entry per peripheral base.

#include <string>
#include <string_view>
#include <vector>

// One entry line of the base list.
struct BaseEntry {
    bool Enabled = false; // the line's first byte is "1"
    std::string BaseName;
    std::string ArchiveName;
};

// Folder of the incoming archives and folder of the filtered ones, without trailing backslash
// (defined with the other process-wide objects of the run).
extern std::string InputFolder;
extern std::string OutputFolder;

// One entry line: enabled when its first byte is "1", the base name field 2, the archive name field 3.
BaseEntry ParseBaseEntry(std::string_view line);

// Sets InputFolder and OutputFolder from the first two lines of the file's bytes and returns the
// entries of the lines after them, in file order.
std::vector<BaseEntry> LoadBaseList(std::string_view fileBytes);
