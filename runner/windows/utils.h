// Text conversion, the command line and the console.
#pragma once

#include <string>
#include <vector>

// Opens a console of the program's own and points the standard streams at it.
void AttachDebugConsole();

// The arguments of this process's command line without the program name, as UTF-8.
std::vector<std::string> CollectCommandLineArgs();
// The same for a given command line (its first word is the program name).
std::vector<std::string> CommandLineArgsOf(const wchar_t* command_line);

// UTF-16 to UTF-8; empty for a null input and for text that is not valid UTF-16.
std::string WideToUtf8(const wchar_t* text);
// UTF-8 to UTF-16, ending at the first NUL character.
std::wstring Utf8ToWide(const std::string& text);

// The folder of the running executable without a trailing backslash; empty on failure.
std::wstring ExecutableDirectory();
