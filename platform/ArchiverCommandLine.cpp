// The parameter text handed to WinRAR. No system header: the text is the same on every system, and
// its tests run on Linux as well.
#include "platform/Archiver.h"

namespace {

// A piece WinRAR would read back as something else: no quoting of its rules can carry a double
// quote, and no Windows file name holds one or a control character.
bool CannotBeQuoted(const std::string& piece) {
    if (piece.empty())
        return true;
    for (char c : piece)
        if (c == '"' || static_cast<unsigned char>(c) < 0x20)
            return true;
    return false;
}

void AppendPiece(std::string& text, const std::string& piece) {
    if (!text.empty())
        text += ' ';
    if (piece.find(' ') == std::string::npos) {
        text += piece;
        return;
    }
    // Backslashes stay as they are, also right before the closing quote: WinRAR does not treat
    // them as escapes, and a doubled one would reach the file system doubled.
    text += '"';
    text += piece;
    text += '"';
}

} // namespace

std::string ComposeArchiverParameters(const ArchiverCall& call, bool& refused) {
    refused = false;
    std::string text;
    if (CannotBeQuoted(call.Command)) {
        refused = true;
        return {};
    }
    AppendPiece(text, call.Command);
    for (const std::string& option : call.Switches) {
        if (CannotBeQuoted(option)) {
            refused = true;
            return {};
        }
        AppendPiece(text, option);
    }
    for (const std::string& argument : call.Arguments) {
        // WinRAR reads "-..." as a switch and "@..." as a list of names wherever it stands.
        if (CannotBeQuoted(argument) || argument.front() == '-' || argument.front() == '@') {
            refused = true;
            return {};
        }
        AppendPiece(text, argument);
    }
    return text;
}
