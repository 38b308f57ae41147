// The programs' entry point: wmain takes the command line as UTF-16, so an
// argument in any script reaches the program whole (main would get it in the
// ANSI code page, with '?' for every character that page lacks).  The
// arguments go on to ProgramMain in UTF-8.
#include <windows.h>

#include <string>
#include <vector>

#include "os/tools.h"

extern "C" int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    std::vector<char*> pointers;
    try {
        for (int i = 0; i < argc; ++i) {
            const int bytes =
                ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
            std::string argument(bytes > 0 ? static_cast<std::size_t>(bytes) : 1, '\0');
            if (bytes > 0)
                ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, &argument[0], bytes, nullptr,
                                      nullptr);
            argument.resize(argument.size() - 1);
            arguments.push_back(argument);
        }
        for (std::string& argument : arguments) pointers.push_back(&argument[0]);
        pointers.push_back(nullptr);
    } catch (...) {
        return 2;
    }
    return ProgramMain(argc, pointers.data());
}
