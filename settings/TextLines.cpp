#include "settings/TextLines.h"

bool NextLine(std::string_view bytes, std::size_t& position, std::string_view& line) {
    if (position >= bytes.size())
        return false;
    const std::size_t lineFeed = bytes.find('\n', position);
    if (lineFeed == std::string_view::npos) {
        // The last line without a line end is a line all the same.
        line = bytes.substr(position);
        position = bytes.size();
        return true;
    }
    std::size_t end = lineFeed;
    if (end > position && bytes[end - 1] == '\r')
        --end;
    line = bytes.substr(position, end - position);
    position = lineFeed + 1;
    return true;
}
