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

// The whole base list.
struct BaseList {
    std::string InputFolder;        // folder of the incoming archives, without trailing backslash
    std::string OutputFolder;       // folder of the filtered archives, without trailing backslash
    std::vector<BaseEntry> Entries; // one per line after the first two, in file order
};

// One entry line: enabled when its first byte is "1", the base name field 2, the archive name field 3.
BaseEntry ParseBaseEntry(std::string_view line);

// The folders from the first two lines of the file's bytes and the entries of the lines after them.
BaseList LoadBaseList(std::string_view fileBytes);
