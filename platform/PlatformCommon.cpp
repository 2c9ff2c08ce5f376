// The parts of the platform layer that are the same on every system: the digit grouping of the
// process locale, whole-file reads, and the table of system calls.
#include "platform/Platform.h"
#include "platform/PlatformInternal.h"

#include <locale>
#include <sstream>

namespace {

// Russian number conventions: groups of three digits separated by the no-break space, which is the
// single byte 0xA0 in Windows-1251. Standard libraries without named locales (MinGW) get the same
// grouping through this facet.
struct RussianNumbers : std::numpunct<char> {
    char do_thousands_sep() const override { return static_cast<char>(0xA0); }
    std::string do_grouping() const override { return "\3"; }
    char do_decimal_point() const override { return ','; }
};

} // namespace

void InstallRussianNumberFacet() {
    std::locale::global(std::locale(std::locale::classic(), new RussianNumbers));
}

std::string FormatNumber(long long value) {
    std::ostringstream text;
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
