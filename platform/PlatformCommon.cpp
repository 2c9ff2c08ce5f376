// The parts of the platform layer that are the same on every system: the Russian digit grouping of
// our own numbers, whole-file reads, and the table of system calls.
#include "platform/Platform.h"

#include <locale>
#include <sstream>

namespace {

// Russian number conventions: groups of three digits separated by the no-break space, which is the
// single byte 0xA0 in Windows-1251. The facet gives the same grouping on every standard library,
// with or without named locales (MinGW has none).
struct RussianNumbers : std::numpunct<char> {
    char do_thousands_sep() const override { return static_cast<char>(0xA0); }
    std::string do_grouping() const override { return "\3"; }
    char do_decimal_point() const override { return ','; }
};

// Given to our own string streams only: the process-wide locale stays the classic one, so no other
// library's output (the test framework's timings, for one) gets the grouping.
const std::locale& RussianLocale() {
    static const std::locale russian(std::locale::classic(), new RussianNumbers);
    return russian;
}

} // namespace

std::string FormatNumber(long long value) {
    std::ostringstream text;
    text.imbue(RussianLocale());
    text << value;
    return text.str();
}

bool ReadWholeFile(const std::string& path, OpenMode mode, std::string& bytes) {
    bytes.clear();
    FileHandle file = System.OpenFileAt(path, mode);
    if (file == NoFile)
        return false;
    bool ok = true;
    long long size = System.FileSizeOf(file);
    if (size > 0)
        bytes.reserve(static_cast<std::size_t>(size));
    char block[1 << 16];
    for (;;) {
        long long got = System.ReadFromFile(file, block, sizeof block);
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        bytes.append(block, static_cast<std::size_t>(got));
    }
    if (!System.CloseFileHandle(file))
        ok = false;
    if (!ok)
        bytes.clear();
    return ok;
}

SystemCallTable System = DefaultSystemCalls();
