#pragma once

// The one symbol the program looks up in the app library. argc and argv go to the toolkit as
// the process received them; arguments holds the command-line arguments without the program
// name, as UTF-8 texts (argumentCount of them).
extern "C" __attribute__((visibility("default"))) int
kelvory_app_main(int argc, char** argv, int argumentCount, const char* const* arguments);
