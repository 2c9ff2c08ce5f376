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
    }
}

} // namespace
