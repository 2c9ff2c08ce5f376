// The switches and the masks of the archiver's command line on Linux, read as WinRAR reads them.
#include "platform/ArchiverPosix.h"

#include <cstring>

namespace {

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// WinRAR's masks on a bare name: "*" any run, "?" one byte, Latin letters in either case; "*.*" and
// "*" match every name, also one without a dot.
bool MaskMatches(const char* mask, const char* name) {
    if (std::strcmp(mask, "*.*") == 0)
        return true;
    const char* starMask = nullptr;
    const char* starName = nullptr;
    while (*name != '\0') {
        if (*mask == '*') {
            starMask = ++mask;
            starName = name;
        } else if (*mask != '\0' && (*mask == '?' || AsciiLower(*mask) == AsciiLower(*name))) {
            ++mask;
            ++name;
        } else if (starMask != nullptr) {
            mask = starMask;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*mask == '*')
        ++mask;
    return *mask == '\0';
}

} // namespace

// -y, -ibck, -o+ and -ep ask for what this archiver always does (no questions, no window, overwrite,
// bare names); any other switch, -df among them, is a command-line error.
ArchiverOptions ReadSwitches(const std::vector<std::string>& switches) {
    ArchiverOptions options;
    for (const std::string& option : switches)
        if (option != "-y" && option != "-ibck" && option != "-o+" && option != "-ep")
            options.Valid = false;
    return options;
}

bool EndsWithSeparator(const std::string& path) {
    return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

bool EndsWithIgnoringCase(const std::string& text, const char* ending) {
    std::size_t length = std::strlen(ending);
    if (text.size() < length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (AsciiLower(text[text.size() - length + i]) != ending[i])
            return false;
    return true;
}

bool AnyMaskMatches(const std::vector<std::string>& masks, const std::string& name) {
    if (masks.empty())
        return true;
    for (const std::string& mask : masks)
        if (MaskMatches(mask.c_str(), name.c_str()))
            return true;
    return false;
}
