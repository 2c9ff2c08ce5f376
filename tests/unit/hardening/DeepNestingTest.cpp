// Nesting far beyond what a real data file holds must be refused as malformed without exhausting the
// stack: the Windows main thread has 1 MB, and these tests run there under Wine as well.
#include "datafile/DataFileReader.h"
#include "datafile/DataFileWriter.h"
#include "datafile/NodeTree.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int HundredThousand = 100000;

std::string Repeated(const std::string& piece, int times) {
    std::string result;
    result.reserve(piece.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i)
        result += piece;
    return result;
}

// `levels` groups one inside the other, each beginning with a text, every one of them closed.
std::string NestedGroups(int levels) {
    return Repeated("{\"t\",", levels) + "\"end\"" + Repeated("}", levels) + "\r\n";
}

} // namespace

TEST(DeepNesting, HundredThousandLevelsAreRefusedAsMalformed) {
    struct Case {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"opening braces only", std::string(HundredThousand, '{')},
        {"balanced braces", Repeated("{", HundredThousand) + Repeated("}", HundredThousand)},
        {"groups with texts, closed", NestedGroups(HundredThousand)},
        {"one group per line", Repeated("{\"a\",\r\n", HundredThousand) + Repeated("}", HundredThousand)},
    };
    for (const Case& c : cases) {
        DataFile read = ReadDataBytes(c.Bytes);
        EXPECT_EQ(read.Status, DataFileStatus::Malformed) << c.Name;
        EXPECT_EQ(read.Top, nullptr) << c.Name;
        EXPECT_LE(read.ErrorOffset, c.Bytes.size()) << c.Name;
        EXPECT_EQ(LiveNodeObjects(read.Pool), 0u) << c.Name;
    }
}

TEST(DeepNesting, BracesInsideAQuotedValueAreNotLevels) {
    const std::string bytes = "{\"Hdr\",\r\n{\"References\",\r\n{\"Goods\",\"" +
                              std::string(HundredThousand, '{') + std::string(HundredThousand, '}') +
                              "\"}}}\r\n";
    DataFile read = ReadDataBytes(bytes);
    ASSERT_EQ(read.Status, DataFileStatus::Read);
    std::string written;
    WriteDataBytes(OutermostContent(read), written);
    EXPECT_EQ(written, bytes);
    FreeRead(read);
}

// The deepest file that is still accepted reads and writes back on the same stack, and one level more
// is refused.
TEST(DeepNesting, TheLimitItselfReadsAndWritesBack) {
    int deepestRead = 0;
    bool refused = false;
    for (int levels = MaxNestingDepth - 2; levels <= MaxNestingDepth + 2; ++levels) {
        const std::string bytes = NestedGroups(levels);
        DataFile read = ReadDataBytes(bytes);
        if (read.Status != DataFileStatus::Read) {
            EXPECT_EQ(read.Status, DataFileStatus::Malformed) << levels;
            refused = true;
            continue;
        }
        EXPECT_FALSE(refused) << "a shallower file was refused before " << levels;
        deepestRead = levels;
        std::string written;
        WriteDataBytes(OutermostContent(read), written);
        FreeRead(read);

        DataFile again = ReadDataBytes(written);
        EXPECT_EQ(again.Status, DataFileStatus::Read) << levels;
        if (again.Top != nullptr) {
            std::string rewritten;
            WriteDataBytes(OutermostContent(again), rewritten);
            EXPECT_EQ(rewritten, written) << levels;
            FreeRead(again);
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_GE(deepestRead, MaxNestingDepth - 1);
    EXPECT_LE(deepestRead, MaxNestingDepth + 1);
}
