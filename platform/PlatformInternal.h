#pragma once
// Shared by the implementations of the platform layer only.

#include <cstddef>
#include <string>
#include <string_view>

// ---- Names between the program and the system (SystemNames.cpp) ----------------------------------

// The token that carries these system bytes (UTF-8, or any bytes of a Linux name) in a program path.
std::string NameToken(std::string_view systemBytes);

// The program's path for a path or name of the system given as UTF-8 bytes: Windows-1251 where the
// system's characters have a Windows-1251 form, tokens for the runs that have none. A backslash stays
// a backslash where it separates folders (paths, arguments); in a name of a listing it is a character
// of the name and becomes a token, so that it never turns into a separator.
std::string ProgramPathOf(std::string_view systemBytes, bool backslashIsSeparator);

// The system's UTF-8 bytes of a program path: the Windows-1251 text converted, every token's own bytes
// as they are; with `backslashToSlash` each backslash of the text becomes a slash.
std::string SystemBytesOf(std::string_view path, bool backslashToSlash);

#ifdef _WIN32
// ---- Wide names on Windows (PlatformWindows.cpp) -------------------------------------------------

// The UTF-16 form of a program text: Windows-1251 through its table, tokens as the names they carry.
std::wstring WideText(const std::string& text);

// The program's text for a UTF-16 name or path of the system.
std::string ProgramTextOf(std::wstring_view wide);

// A program path as the wide file calls take it: its UTF-16 form, turned into the extended form
// (\\?\D:\..., \\?\UNC\server\share\...) when the path, or a relative one resolved against the current
// folder, is too long for the plain calls.
std::wstring WidePath(const std::string& path);

// The longest path, in UTF-16 units, that every plain file call takes: a new folder needs room for a
// name of 8.3 characters below MAX_PATH.
inline constexpr std::size_t PlainPathLimit = 247;
#endif
