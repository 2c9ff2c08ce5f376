#include "settings/BaseList.h"

#include "settings/FieldSplitter.h"
#include "settings/TextLines.h"

namespace {

// Reads the next line into `line` as a text stream's line read does: true when the read met the end
// of the bytes, that is when no line feed ended the line (a read at the very end yields nothing).
bool ReadLineMeetsEnd(std::string_view bytes, std::size_t& position, std::string& line) {
    std::string_view piece;
    if (!NextLine(bytes, position, piece))
        return true;
    line.assign(piece);
    return bytes[position - 1] != '\n';
}

} // namespace

BaseEntry ParseBaseEntry(std::string_view line) {
    BaseEntry entry;
    entry.Enabled = !line.empty() && line[0] == '1';
    entry.BaseName = std::string(GetField(line, 2));
    entry.ArchiveName = std::string(GetField(line, 3));
    return entry;
}

BaseList LoadBaseList(std::string_view fileBytes) {
    BaseList list;
    std::size_t position = 0;
    bool atEnd = ReadLineMeetsEnd(fileBytes, position, list.InputFolder);
    if (!atEnd)
        atEnd = ReadLineMeetsEnd(fileBytes, position, list.OutputFolder);
    if (atEnd)
        return list;

    // Every read after the second line yields an entry line, the one that meets the end included:
    // a file that ends with a line break therefore ends with an empty entry line.
    std::vector<std::string> lines;
    do {
        std::string line;
        atEnd = ReadLineMeetsEnd(fileBytes, position, line);
        lines.push_back(std::move(line));
    } while (!atEnd);

    std::vector<BaseEntry>& entries = list.Entries;
    entries.resize(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        entries[i] = ParseBaseEntry(lines[i]);
    return list;
}
