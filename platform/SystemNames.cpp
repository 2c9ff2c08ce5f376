// Names between the program and the system. The program's names are Windows-1251 bytes; the system's
// are UTF-8 (Linux, any bytes but NUL and the slash) or UTF-16 (Windows, carried here as its UTF-8
// form, lone surrogates included). A run of a system name that has no Windows-1251 form travels in the
// program's paths as a token: the byte 0x01, the hexadecimal digits of the system's bytes, 0x01. No
// text of the settings holds 0x01 in a path, and a system name that holds it is made a token itself,
// so every path the system yields comes back to the system whole.
#include "platform/Cp1251.h"
#include "platform/Platform.h"
#include "platform/PlatformInternal.h"

namespace {

constexpr char TokenMark = '\x01';
constexpr char HexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The token that starts at path[at] (a 0x01): its system bytes and its length. False when what
// follows is no token; the 0x01 is then an ordinary character.
bool ReadToken(std::string_view path, std::size_t at, std::string& bytes, std::size_t& length) {
    std::size_t end = path.find(TokenMark, at + 1);
    if (end == std::string_view::npos || end == at + 1 || (end - at - 1) % 2 != 0)
        return false;
    bytes.clear();
    for (std::size_t i = at + 1; i < end; i += 2) {
        int high = HexValue(path[i]);
        int low = HexValue(path[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes += static_cast<char>((high << 4) | low);
    }
    length = end - at + 1;
    return true;
}

// The Windows-1251 byte of the UTF-8 character at text[at], and the character's length; false when
// the bytes there are not one character that Windows-1251 holds in exactly that UTF-8 form.
bool Cp1251CharacterAt(std::string_view text, std::size_t at, char& byte, std::size_t& length) {
    std::size_t next = at;
    unsigned codePoint = 0;
    if (!cp1251detail::DecodeUtf8(text, next, codePoint))
        return false;
    int value = cp1251detail::ByteOf(codePoint);
    if (value < 0)
        return false;
    byte = static_cast<char>(static_cast<unsigned char>(value));
    length = next - at;
    // Overlong forms decode to a character whose own UTF-8 is shorter: not the same name.
    return Cp1251ToUtf8(std::string_view(&byte, 1)) == text.substr(at, length);
}

// The length of the UTF-8 character at text[at] as its lead byte tells it, when the bytes that follow
// complete it; 1 for a byte that starts no character.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
    unsigned lead = static_cast<unsigned char>(text[at]);
    std::size_t length = (lead >= 0xC2 && lead < 0xE0)   ? 2
                         : (lead >= 0xE0 && lead < 0xF0) ? 3
                         : (lead >= 0xF0 && lead < 0xF5) ? 4
                                                         : 1;
    if (at + length > text.size())
        return 1;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80)
            return 1;
    return length;
}

} // namespace

std::string NameToken(std::string_view systemBytes) {
    std::string token(1, TokenMark);
    for (char c : systemBytes) {
        auto value = static_cast<unsigned char>(c);
        token += HexDigits[value >> 4];
        token += HexDigits[value & 0x0F];
    }
    token += TokenMark;
    return token;
}

std::string ProgramPathOf(std::string_view systemBytes, bool backslashIsSeparator) {
    std::string path;
    std::string pending; // system bytes without a Windows-1251 form, waiting for their token
    std::size_t at = 0;
    while (at < systemBytes.size()) {
        char byte = 0;
        std::size_t length = 0;
        bool plain = Cp1251CharacterAt(systemBytes, at, byte, length) && byte != TokenMark &&
                     (byte != '\\' || backslashIsSeparator);
        if (!plain) {
            pending += systemBytes[at++];
            continue;
        }
        if (!pending.empty()) {
            path += NameToken(pending);
            pending.clear();
        }
        path += byte;
        at += length;
    }
    if (!pending.empty())
        path += NameToken(pending);
    return path;
}

std::string SystemBytesOf(std::string_view path, bool backslashToSlash) {
    std::string bytes;
    std::string token;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t length = 0;
        if (path[at] == TokenMark && ReadToken(path, at, token, length)) {
            bytes += token;
            at += length;
            continue;
        }
        char c = path[at++];
        if (c == '\\' && backslashToSlash)
            c = '/';
        bytes += Cp1251ToUtf8(std::string_view(&c, 1));
    }
    return bytes;
}

std::string ShownPath(const std::string& path) {
    std::string shown;
    std::string token;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t length = 0;
        if (path[at] != TokenMark || !ReadToken(path, at, token, length)) {
            shown += path[at++];
            continue;
        }
        at += length;
        // One "?" for each character of the system's name that Windows-1251 lacks, and for each byte
        // that is no character at all.
        std::size_t i = 0;
        while (i < token.size()) {
            char byte = 0;
            std::size_t size = 0;
            if (Cp1251CharacterAt(token, i, byte, size)) {
                shown += byte;
                i += size;
                continue;
            }
            shown += '?';
            i += CharacterLength(token, i);
        }
    }
    return shown;
}
