// Names between the archives and the system, for the archiver on Linux.
//
// A member name comes back, in an archive packed from the extracted files, as the same bytes with the
// same flag. An extracted file is named on disk by the member's own bytes: UTF-8 for a zip member with
// the UTF-8 flag, for 7z and RAR; the stored bytes for a zip member without the flag (what Windows
// archivers write there is the OEM code page, 866 for Cyrillic, or 1251), which are rarely UTF-8. The
// program names such a file by its Windows-1251 form or by a token of its bytes (PlatformInternal.h),
// and packing gives the zip member the file's bytes, flagged as UTF-8 when they are UTF-8 and not ASCII.
// A 7z archive always holds Unicode names: bytes that are not UTF-8 are read as Windows-1251 there.
//
// libarchive converts Unicode names to the character set of the calling thread's locale and gives up
// on a name that the "C" locale cannot hold, so reading runs under a UTF-8 thread locale (unflagged zip
// names are copied as they are stored); the zip writer flags a name as UTF-8 when the thread's locale
// is UTF-8 at its header, so each header is written under the locale its name asks for.
#include "platform/ArchiverPosix.h"
#include "platform/Cp1251.h"
#include "platform/PlatformInternal.h"

#include <archive_entry.h>

namespace {

// Well-formed UTF-8 that is not plain ASCII: what a zip flags as UTF-8.
bool IsUnicodeText(const std::string& bytes) {
    bool ascii = true;
    std::size_t i = 0;
    while (i < bytes.size()) {
        unsigned lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = lead < 0x80                     ? 1
                             : (lead >= 0xC2 && lead < 0xE0) ? 2
                             : (lead >= 0xE0 && lead < 0xF0) ? 3
                             : (lead >= 0xF0 && lead < 0xF5) ? 4
                                                             : 0;
        if (length == 0 || i + length > bytes.size())
            return false;
        unsigned c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k) {
            unsigned next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3Fu);
        }
        constexpr unsigned Least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < Least[length] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
            return false;
        ascii = ascii && length == 1;
        i += length;
    }
    return !ascii;
}

} // namespace

std::string ProgramNameOf(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr)
        return {};
    return ProgramPathOf(BareName(name), false);
}

MemberName MemberNameOf(const std::string& programName, bool sevenZip) {
    MemberName member;
    member.Bytes = SystemBytesOf(programName, false);
    member.Unicode = IsUnicodeText(member.Bytes);
    if (sevenZip && !member.Unicode)
        member.Bytes = Cp1251ToUtf8(member.Bytes);
    return member;
}

// Archives made on Windows separate with backslashes, others with slashes. Windows-1251 is a
// single-byte code, so neither byte is ever part of a letter.
std::string BareName(const std::string& path) {
    std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Windows-1251 keeps the capital of most Cyrillic letters 0x20 below the small one (0xE0-0xFF and
// 0xC0-0xDF), the rest in pairs of their own. A name is folded by the bytes it has on disk, read as
// Windows-1251 where they are UTF-8 that has a Windows-1251 form (a flagged zip name, a 7z name), and
// as they are otherwise (an unflagged zip name keeps the bytes its archiver stored): two spellings of
// one name in one archive still fold alike.
std::string CaseFolded(const std::string& programName) {
    const std::string name = Utf8ToCp1251(SystemBytesOf(programName, false));
    static constexpr unsigned char Pairs[][2] = {
        {0x90, 0x80}, {0x83, 0x81}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D},
        {0x9E, 0x8E}, {0x9F, 0x8F}, {0xA2, 0xA1}, {0xBC, 0xA3}, {0xB4, 0xA5},
        {0xB8, 0xA8}, {0xBA, 0xAA}, {0xBF, 0xAF}, {0xB3, 0xB2}, {0xBE, 0xBD},
    };
    std::string folded = name;
    for (char& c : folded) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || byte >= 0xE0)
            byte = static_cast<unsigned char>(byte - 0x20);
        for (const auto& pair : Pairs)
            if (byte == pair[0])
                byte = pair[1];
        c = static_cast<char>(byte);
    }
    return folded;
}

ThreadLocale UseThreadLocale(const char* name) {
    ThreadLocale scope;
    scope.Made = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (scope.Made != static_cast<locale_t>(nullptr))
        scope.Before = uselocale(scope.Made);
    return scope;
}

void RestoreThreadLocale(ThreadLocale& scope) {
    if (scope.Made == static_cast<locale_t>(nullptr))
        return;
    uselocale(scope.Before);
    freelocale(scope.Made);
    scope.Made = static_cast<locale_t>(nullptr);
}
