// The top of the program: the entry point hands its arguments to the run driver.
#include "run/RunDriver.h"

#ifdef _WIN32
#include "platform/Platform.h"

#include <string>
#include <vector>

// Windows hands the arguments over in UTF-16, split by the C runtime's rules, whatever the system's
// code page: a settings folder with any character in its path arrives whole, as the program's text.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(ProgramArgument(argv[i]));
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return RunExchangeFilter(argc, pointers.data());
}
#else
int main(int argc, char** argv) {
    return RunExchangeFilter(argc, argv);
}
#endif
