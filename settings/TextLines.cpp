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

std::size_t LineCount(std::string_view bytes) {
    // The line feeds of a block are counted in one byte, which lets the compiler compare and add many
    // bytes at once; a wider count would cost it several instructions a byte to widen the sums.
    constexpr std::size_t Block = 240; // fewer than 256 line feeds, and a multiple of the widest vector
    std::size_t lineFeeds = 0;
    std::size_t at = 0;
    for (; bytes.size() - at >= Block; at += Block) {
        unsigned char inBlock = 0;
        for (std::size_t k = 0; k < Block; ++k)
            inBlock = static_cast<unsigned char>(inBlock + (bytes[at + k] == '\n' ? 1 : 0));
        lineFeeds += inBlock;
    }
    for (; at < bytes.size(); ++at) {
        if (bytes[at] == '\n')
            ++lineFeeds;
    }
    // A last line without a line end.
    if (!bytes.empty() && bytes.back() != '\n')
        ++lineFeeds;
    return lineFeeds;
}
