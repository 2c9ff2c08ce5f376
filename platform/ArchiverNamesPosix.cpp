// Names between the archives and the system, for the archiver on Linux.
//
// The system's names are Windows-1251 bytes. A zip entry without the UTF-8 flag holds its name as
// bytes, and it is written that way: the name passes through unchanged. Names that an archive holds
// as Unicode (zip entries with the UTF-8 flag, 7z, RAR) become their Windows-1251 form, the name a
// Russian Windows gives the extracted file; a name with a character Windows-1251 lacks keeps its UTF-8
// bytes. A 7z archive is always written with Unicode names, made from the Windows-1251 bytes.
//
// libarchive converts Unicode names to the character set of the calling thread's locale and gives up
// on a name that the "C" locale cannot hold, so reading runs under a UTF-8 thread locale and names come
// out as UTF-8; unflagged zip names are read as Windows-1251 to be told apart from flagged ones.
#include "platform/ArchiverPosix.h"
#include "platform/Cp1251.h"

#include <archive_entry.h>

std::string SystemNameOf(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr)
        return {};
    return Utf8ToCp1251(name);
}

std::string UnicodeNameOf(const std::string& systemName) {
    return Cp1251ToUtf8(systemName);
}

// Archives made on Windows separate with backslashes, others with slashes. Windows-1251 is a
// single-byte code, so neither byte is ever part of a letter.
std::string BareName(const std::string& path) {
    std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Windows-1251 keeps the capital of most Cyrillic letters 0x20 below the small one (0xE0-0xFF and
// 0xC0-0xDF), the rest in pairs of their own. A name that kept UTF-8 bytes is folded as if they were
// Windows-1251: two spellings of it still fold alike.
std::string CaseFolded(const std::string& name) {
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
