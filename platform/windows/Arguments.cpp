// SPDX-License-Identifier: MIT
// The arguments on Windows: argv holds them in the ANSI code page, which cannot spell every file
// name; the wide command line holds them all.
#include "platform/Arguments.h"

#include <string_view>

#include "platform/Unicode.h"

// After the project's headers: windows.h defines macros that would stand in for their names.
#include <windows.h>

#include <shellapi.h>

namespace platform {

Utf8Arguments::Utf8Arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide != nullptr) {
        for (int i = 0; i < count; ++i) {
            const std::wstring_view argument(wide[i]);
            texts_.push_back(Utf16ToUtf8(std::u16string(argument.begin(), argument.end())));
        }
        ::LocalFree(wide);
    } else {
        texts_.assign(argv, argv + argc);
    }
    for (std::string& text : texts_) {
        pointers_.push_back(text.data());
    }
    pointers_.push_back(nullptr);
    // What the programs print is UTF-8, as on Linux.
    ::SetConsoleOutputCP(CP_UTF8);
}

}  // namespace platform
