// Run-time conversions between Windows-1251 and UTF-8, on the table and the decoder of Cp1251.h.
#include "platform/Cp1251.h"

// A table entry dropped or added early shifts the later ones, so these samples catch it at build
// time: 0x2116 sits at index 57, giving 0x80 + 57 = 0xB9.
static_assert(cp1251detail::ByteOf(0x0410) == 0xC0 && cp1251detail::ByteOf(0x044F) == 0xFF &&
                  cp1251detail::ByteOf(0x2116) == 0xB9 && cp1251detail::CodePointOf(0xA8) == 0x0401,
              "the Windows-1251 table is out of order");

std::string Cp1251ToUtf8(std::string_view bytes) {
    std::string text;
    // Enough for Cyrillic; three-byte characters such as 0x2116 may make the string grow.
    text.reserve(bytes.size() * 2);
    for (char c : bytes) {
        unsigned codePoint = cp1251detail::CodePointOf(static_cast<unsigned char>(c));
        if (codePoint < 0x80) {
            text += static_cast<char>(codePoint);
        } else if (codePoint < 0x800) {
            // 0x0410 becomes 0xD0 0x90.
            text += static_cast<char>(0xC0 | (codePoint >> 6));
            text += static_cast<char>(0x80 | (codePoint & 0x3F));
        } else {
            // Three bytes are the longest form needed, since the table holds 16-bit values.
            text += static_cast<char>(0xE0 | (codePoint >> 12));
            text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (codePoint & 0x3F));
        }
    }
    return text;
}

std::string Utf8ToCp1251(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        unsigned codePoint = 0;
        // Success moves `at` forward by at least one byte, so the loop ends.
        if (!cp1251detail::DecodeUtf8(text, at, codePoint))
            return std::string(text);
        int byte = cp1251detail::ByteOf(codePoint);
        // One unmappable character discards the partial result, so the two encodings are never
        // mixed.
        if (byte < 0)
            return std::string(text);
        bytes += static_cast<char>(static_cast<unsigned char>(byte));
    }
    return bytes;
}
