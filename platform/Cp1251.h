#pragma once
// Windows-1251, the one code of every text of the system. Fixed texts are written in the sources as
// readable UTF-8 and turned into their Windows-1251 bytes at compile time, so that the executable and
// the run log hold only Windows-1251; a character that Windows-1251 cannot hold stops the build. The
// same table converts at run time where names cross to a system that speaks Unicode (archive names).

#include <cstddef>
#include <string>
#include <string_view>

namespace cp1251detail {

// Unicode code points of the Windows-1251 bytes 0x80 to 0xFF, the one table of the code. 0x98 has no
// character and is kept as U+0098, as Windows does.
inline constexpr char16_t UpperHalf[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// The Unicode code point of one Windows-1251 byte.
constexpr unsigned CodePointOf(unsigned char byte) {
    return byte < 0x80 ? byte : UpperHalf[byte - 0x80];
}

// The Windows-1251 byte of one Unicode code point; -1 when it has none.
constexpr int ByteOf(unsigned codePoint) {
    if (codePoint < 0x80)
        return static_cast<int>(codePoint);
    for (unsigned i = 0; i < 128; ++i)
        if (UpperHalf[i] == codePoint)
            return static_cast<int>(0x80 + i);
    return -1;
}

// Decodes the UTF-8 character at text[at] into `codePoint` and moves `at` past it. False on a byte
// run that is not UTF-8 of at most three bytes (four-byte characters all lie outside Windows-1251).
constexpr bool DecodeUtf8(std::string_view text, std::size_t& at, unsigned& codePoint) {
    unsigned lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    if (lead < 0x80) {
        codePoint = lead;
        length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
        codePoint = lead & 0x1Fu;
        length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
        codePoint = lead & 0x0Fu;
        length = 3;
    } else {
        return false;
    }
    if (at + length > text.size())
        return false;
    for (std::size_t k = 1; k < length; ++k) {
        unsigned next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return false;
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    at += length;
    return true;
}

void CharacterWithoutWindows1251Byte(); // not defined: using it in a constant expression fails the build

} // namespace cp1251detail

// Windows-1251 bytes of a text literal, made at compile time.
template <std::size_t N> struct Cp1251Text {
    char Bytes[N] = {};
    std::size_t Size = 0;

    constexpr std::string_view View() const { return std::string_view(Bytes, Size); }
    constexpr operator std::string_view() const { return View(); }
};

// Cp1251("Старт.") is the text's Windows-1251 bytes; the source literal is UTF-8.
template <std::size_t N> consteval Cp1251Text<N> Cp1251(const char (&utf8)[N]) {
    Cp1251Text<N> result;
    std::string_view text(utf8, N - 1);
    std::size_t at = 0;
    while (at < text.size()) {
        unsigned codePoint = 0;
        if (!cp1251detail::DecodeUtf8(text, at, codePoint))
            cp1251detail::CharacterWithoutWindows1251Byte();
        int byte = cp1251detail::ByteOf(codePoint);
        if (byte < 0)
            cp1251detail::CharacterWithoutWindows1251Byte();
        result.Bytes[result.Size++] = static_cast<char>(static_cast<unsigned char>(byte));
    }
    return result;
}

// The UTF-8 form of Windows-1251 bytes.
std::string Cp1251ToUtf8(std::string_view bytes);

// The Windows-1251 form of a UTF-8 text; the text itself when it is not UTF-8 or has a character that
// Windows-1251 lacks.
std::string Utf8ToCp1251(std::string_view text);
