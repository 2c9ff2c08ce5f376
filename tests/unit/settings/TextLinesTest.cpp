// Lines of the settings files: LF ends a line, a CR before it is dropped, the last line needs no end.
#include "settings/TextLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> LinesOf(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t position = 0;
    std::string_view line;
    while (NextLine(bytes, position, line))
        lines.emplace_back(line);
    return lines;
}

TEST(NextLine, SplitsAsATextStreamDoesOnEverySystem) {
    struct Case {
        std::string Bytes;
        std::vector<std::string> Lines;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"\r\n", {""}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\r\n\r\n", {"a", ""}},
        // Only the CR right before the LF is a line end; any other CR is content.
        {"a\rb\n", {"a\rb"}},
        {"a\r\r\n", {"a\r"}},
        {"a\r", {"a\r"}},
        {std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LinesOf(c.Bytes), c.Lines) << "bytes [" << c.Bytes << "]";
        EXPECT_EQ(LineCount(c.Bytes), c.Lines.size()) << "bytes [" << c.Bytes << "]";
    }
}

// The count goes through long bytes many at a time: line feeds on every place of those steps, up to
// hundreds in a row, and a last line with and without its line end.
TEST(LineCount, CountsTheLinesNextLineTakesFromLongBytes) {
    std::string bytes;
    for (std::size_t length = 0; length < 300; ++length) {
        bytes += std::string(length % 37, 'x');
        bytes += length % 5 == 0 ? "\r\n" : "\n";
        if (length == 100)
            bytes += std::string(600, '\n');
    }
    for (const std::string& text : {bytes, bytes + "last", std::string(1000, '\n'), std::string(1000, 'x')}) {
        for (std::size_t start : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{239}}) {
            const std::string_view part = std::string_view(text).substr(start);
            EXPECT_EQ(LineCount(part), LinesOf(part).size()) << text.size() << " from " << start;
        }
    }
}

} // namespace
