#pragma once
// Fixed texts of the system are written in the sources as readable UTF-8 and turned into their
// Windows-1251 bytes at compile time: the executable and the run log hold only Windows-1251.
// A character that Windows-1251 cannot hold stops the build.

#include <cstddef>
#include <string_view>

// Windows-1251 bytes of a text literal, made at compile time.
template <std::size_t N> struct Cp1251Text {
    char Bytes[N] = {};
    std::size_t Size = 0;

    constexpr std::string_view View() const { return std::string_view(Bytes, Size); }
    constexpr operator std::string_view() const { return View(); }
};

namespace cp1251detail {

// The Windows-1251 byte of one Unicode code point; -1 when it has none.
constexpr int ByteOf(unsigned codePoint) {
    if (codePoint < 0x80)
        return static_cast<int>(codePoint);
    if (codePoint >= 0x0410 && codePoint <= 0x044F)
        return static_cast<int>(codePoint - 0x0410 + 0xC0);
    switch (codePoint) {
    case 0x0401: return 0xA8; // Ё
    case 0x0451: return 0xB8; // ё
    case 0x00A0: return 0xA0; // no-break space
    case 0x2116: return 0xB9; // №
    case 0x00AB: return 0xAB; // «
    case 0x00BB: return 0xBB; // »
    case 0x2013: return 0x96; // –
    case 0x2014: return 0x97; // —
    default: return -1;
    }
}

void CharacterWithoutWindows1251Byte(); // not defined: using it in a constant expression fails the build

// The six payload bits of a UTF-8 continuation byte.
constexpr unsigned Continuation(char byte) {
    return static_cast<unsigned>(static_cast<unsigned char>(byte)) & 0x3Fu;
}

} // namespace cp1251detail

// Cp1251("Старт.") is the text's Windows-1251 bytes; the source literal is UTF-8.
template <std::size_t N> consteval Cp1251Text<N> Cp1251(const char (&utf8)[N]) {
    Cp1251Text<N> result;
    std::size_t i = 0;
    while (i + 1 < N) {
        unsigned lead = static_cast<unsigned char>(utf8[i]);
        unsigned codePoint = 0;
        if (lead < 0x80) {
            codePoint = lead;
            i += 1;
        } else if ((lead & 0xE0) == 0xC0) {
            codePoint = ((lead & 0x1Fu) << 6) | cp1251detail::Continuation(utf8[i + 1]);
            i += 2;
        } else if ((lead & 0xF0) == 0xE0) {
            codePoint = ((lead & 0x0Fu) << 12) | (cp1251detail::Continuation(utf8[i + 1]) << 6) |
                        cp1251detail::Continuation(utf8[i + 2]);
            i += 3;
        } else {
            cp1251detail::CharacterWithoutWindows1251Byte();
        }
        int byte = cp1251detail::ByteOf(codePoint);
        if (byte < 0)
            cp1251detail::CharacterWithoutWindows1251Byte();
        result.Bytes[result.Size++] = static_cast<char>(static_cast<unsigned char>(byte));
    }
    return result;
}
