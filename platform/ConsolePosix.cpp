// The console on Linux: Windows-1251 text becomes UTF-8 on the standard streams.
#include "platform/Console.h"

#include "platform/Cp1251.h"

#include <cerrno>
#include <string>
#include <unistd.h>

bool WriteConsoleText(ConsoleStream stream, std::string_view cp1251Text) {
    const int descriptor = stream == ConsoleStream::Output ? STDOUT_FILENO : STDERR_FILENO;
    const std::string text = Cp1251ToUtf8(cp1251Text);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t got = ::write(descriptor, text.data() + written, text.size() - written);
        // A signal interrupted the call before any byte went out, so the same range is tried
        // again.
        if (got < 0 && errno == EINTR)
            continue;
        // Zero fails too: without progress the loop might never end.
        if (got <= 0)
            return false;
        // A write may be partial: after 60 of 100 bytes, the next pass starts at offset 60.
        written += static_cast<std::size_t>(got);
    }
    return true;
}
