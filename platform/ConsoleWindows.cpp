// The console on Windows. A console window gets the text through WriteConsoleW, so Russian reads right
// in cmd.exe and PowerShell whatever the console's code page; output redirected to a file or a pipe
// gets the bytes of the console's output code page (the OEM code page when the process has no console),
// with CR LF line ends.
#include "platform/Console.h"
#include "platform/PlatformInternal.h"
#include "platform/WindowsHeaders.h"

#include <algorithm>
#include <string>

namespace {

// The text with every "\n" made CR LF (a CR already in front of it is kept as the one CR).
std::string WithCrLf(std::string_view text) {
    std::string result;
    result.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            result += '\r';
        result += text[i];
    }
    return result;
}

std::string BytesIn(UINT codePage, const std::wstring& text) {
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), length, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

bool WriteAll(HANDLE handle, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        DWORD done = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 20));
        if (!WriteFile(handle, bytes.data() + written, chunk, &done, nullptr) || done == 0)
            return false;
        written += done;
    }
    return true;
}

} // namespace

bool WriteConsoleText(ConsoleStream stream, std::string_view cp1251Text) {
    HANDLE handle = GetStdHandle(stream == ConsoleStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    const std::wstring text = WideText(WithCrLf(cp1251Text));
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        std::size_t written = 0;
        while (written < text.size()) {
            DWORD done = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 8192));
            if (!WriteConsoleW(handle, text.data() + written, chunk, &done, nullptr) || done == 0)
                return false;
            written += done;
        }
        return true;
    }
    // Redirected: the bytes a console of this process would show. A process started without a
    // console (a scheduled task) has no output code page; the OEM code page is what its console
    // would have had.
    UINT codePage = GetConsoleOutputCP();
    if (codePage == 0)
        codePage = GetOEMCP();
    return WriteAll(handle, BytesIn(codePage, text));
}
