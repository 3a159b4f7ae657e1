#pragma once

#include <string>
#include <vector>

namespace kelvory::runner {

// One argument as UTF-8, from the encoding of the process's character-type locale (codeset as
// nl_langinfo(CODESET) names it). An argument that is not valid in that encoding becomes the
// empty text; the others keep their positions.
std::string argumentToUtf8(const char* argument, const char* codeset);

// The command-line arguments without the program name, as UTF-8.
std::vector<std::string> collectCommandLineArgs(int argc, char** argv, const char* codeset);

} // namespace kelvory::runner
