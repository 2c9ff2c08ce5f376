// The archiver on Windows: WinRAR, started without the command interpreter and waited for.
//
// WinRAR is found the way the command interpreter's `start winrar` finds it: a copy beside the
// program first, then what ShellExecuteEx finds for "winrar.exe" (the current folder, the system
// folders, PATH, and the App Paths registration that a default WinRAR install makes). A bare
// "winrar", without the extension, would miss App Paths.
//
// The command line reaches WinRAR in UTF-16 (ShellExecuteExW), made through the one Windows-1251
// table. A path is given as the system composes it while it is short enough for the plain file calls;
// a longer one in its extended form (\\?\...), which WinRAR takes since its paths may be 2048
// characters long (WinRAR 5.00).
#include "platform/Archiver.h"
#include "platform/Cp1251.h"
#include "platform/Platform.h"
#include "platform/PlatformInternal.h"
#include "platform/SystemCalls.h"
#include "platform/WindowsHeaders.h"

#include <objbase.h>
#include <shellapi.h>

namespace {

// The program to start: the full path of a WinRAR beside our program, or the bare name to be looked up.
std::string ArchiverProgram() {
    std::string beside = ProgramFolder() + "winrar.exe";
    DWORD attributes = GetFileAttributesW(WidePath(beside).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return beside;
    return "winrar.exe";
}

// ShellExecuteEx may hand the start to shell extensions that need COM on the calling thread.
void PrepareShellOnce() {
    static const bool prepared = [] {
        HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        return SUCCEEDED(result);
    }();
    (void)prepared;
}

// The argument as WinRAR gets it: unchanged while it fits the plain calls, else in its extended form.
std::string ArchiverArgument(const std::string& argument) {
    std::wstring wide = WideText(argument);
    if (wide.size() <= PlainPathLimit)
        return argument;
    // A folder keeps its trailing backslash: without it WinRAR would take it for a name to extract.
    std::string extended = ProgramTextOf(WidePath(argument));
    if (argument.back() == '\\' && extended.back() != '\\')
        extended += '\\';
    return extended;
}

// How often a start that the system refuses is tried, and the pause between the tries.
constexpr int StartAttempts = 3;
constexpr DWORD StartPause = 1000; // milliseconds

// How long a WinRAR that was ended at its time limit is given to be gone.
constexpr DWORD EndingWait = 10000; // milliseconds

// The wait for one WinRAR in milliseconds; INFINITE without a limit. A limit beyond what one wait
// can hold is no limit at all in practice (49 days).
DWORD WaitFor(long long seconds) {
    if (seconds <= 0 || seconds >= static_cast<long long>(INFINITE / 1000))
        return INFINITE;
    return static_cast<DWORD>(seconds * 1000);
}

} // namespace

std::string ArchiverSearchPlaces() {
    return ProgramFolder() + "winrar.exe" +
           std::string(Cp1251(", затем winrar.exe в текущей папке, в системных папках, в папках PATH и "
                              "в App Paths реестра")
                           .View());
}

// WinRAR keeps the time limit itself here, where the wait is on its process.
int native::RunArchiver(const ArchiverCall& call) {
    return StartArchiver(call);
}

int StartArchiver(const ArchiverCall& call) {
    ArchiverCall sent = call;
    for (std::string& argument : sent.Arguments)
        argument = ArchiverArgument(argument);
    bool refused = false;
    std::wstring parameters = WideText(ComposeArchiverParameters(sent, refused));
    if (refused)
        return ArchiverCommandLineError;
    PrepareShellOnce();

    std::wstring program = WideText(ArchiverProgram());
    SHELLEXECUTEINFOW start{};
    start.cbSize = sizeof start;
    // NOASYNC: the start is complete when the call returns; FLAG_NO_UI: no message box when WinRAR is
    // missing, the run is unattended.
    start.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    start.lpVerb = L"open";
    start.lpFile = program.c_str();
    start.lpParameters = parameters.c_str();
    start.nShow = SW_HIDE;
    // A start refused for a passing reason (a busy system, resources short for a moment) is tried again:
    // nothing has run yet. A WinRAR that is nowhere is not looked for again.
    bool started = false;
    for (int attempt = 0; attempt < StartAttempts && !started; ++attempt) {
        if (attempt > 0)
            Sleep(StartPause);
        started = ShellExecuteExW(&start) != FALSE;
        if (!started) {
            DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                return ArchiverNotFound;
        }
    }
    if (!started)
        return ArchiverNotStarted;
    // A start handed to something other than a new process (DDE, an open program) gives no handle,
    // and then nothing tells when the archive is done.
    if (start.hProcess == nullptr)
        return ArchiverNotStarted;

    int result = ArchiverNotStarted;
    DWORD exitCode = 0;
    DWORD waited = WaitForSingleObject(start.hProcess, WaitFor(call.TimeLimitSeconds));
    if (waited == WAIT_TIMEOUT) {
        // A WinRAR that hangs (a message box nobody sees, a network share that does not answer)
        // would hold the run for ever; the files it leaves are the pipeline's to judge.
        TerminateProcess(start.hProcess, ArchiverFatalError);
        WaitForSingleObject(start.hProcess, EndingWait);
        result = ArchiverTimedOut;
    } else if (waited == WAIT_OBJECT_0 && GetExitCodeProcess(start.hProcess, &exitCode)) {
        result = static_cast<int>(exitCode);
    }
    CloseHandle(start.hProcess);
    return result;
}
