#pragma once

// The one symbol the program looks up in the app library.
extern "C" __attribute__((visibility("default"))) int kelvory_app_main(int argc, char** argv);
