// exchange-gen: writes a generated exchange data file.
//   exchange-gen <output path> <size in MiB> <seed> [--tricky] [--dense]
// Exit status 0 when the file was written, 1 when it could not be, 2 on bad arguments.

#include "tools/generator/DataFileGenerator.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Accepts plain decimal digits only; value may already be changed when the result is false.
bool ParseNumber(const char* text, unsigned long long& value) {
    // strtoull itself would skip leading blanks and take a sign, wrapping "-1" to a huge number,
    // so the first character must be a digit.
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    // Rejects trailing characters: "12x" stops at the x.
    return end != nullptr && *end == '\0';
}

// Returns the bad-arguments status, so main can return the call directly.
int Usage() {
    std::fputs("usage: exchange-gen <output path> <size in MiB> <seed> [--tricky] [--dense]\n"
               "  writes a generated 1C:Enterprise 7.7 exchange data file (Windows-1251) of about the\n"
               "  given size; the same seed and size give the same bytes.\n"
               "  --tricky  also quoted values holding braces, doubled quotes and line breaks\n"
               "  --dense   short lines: about 50 bytes per group\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6)
        return Usage();
    unsigned long long megabytes = 0, seed = 0;
    // The limit of 1048576 MiB (1 TiB) also catches sizes too large for strtoull, which come back
    // as the maximum value.
    if (!ParseNumber(argv[2], megabytes) || megabytes == 0 || megabytes > (1ull << 20) ||
        !ParseNumber(argv[3], seed))
        return Usage();
    GeneratorOptions options;
    // Options may come in either order, but only after the three required arguments.
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--tricky")
            options.Tricky = true;
        else if (option == "--dense")
            options.Dense = true;
        else
            return Usage();
    }
    // Reached only once every argument has passed, so a usage error leaves an existing output file
    // untouched.
    if (!GenerateDataFile(seed, static_cast<std::size_t>(megabytes), options, argv[1])) {
        std::fprintf(stderr, "exchange-gen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
