// A small test runner for the Windows tests (run under wine, where no test framework is at
// hand): RUNNER_TEST registers a case, CHECK records a failure and goes on, REQUIRE ends the case.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace runner_test {
using TestFunction = void (*)();
// The list of cases is a static inside a function, built on first use, so it exists whichever
// source file's static initialisers run first. The returned 0 only gives the variable in
// RUNNER_TEST something to be initialised with.
int Register(const char* name, TestFunction function);
// Marks the running case as failed and returns normally; leaving the case is up to the calling
// macro. wmain clears the mark before each case.
void Fail(const char* file, int line, const std::string& what);

inline std::string Show(const std::string& s) {
    return "\"" + s + "\"";
}
inline std::string Show(const char* s) {
    return Show(std::string(s ? s : "(null)"));
}
std::string Show(const std::wstring& s);
// Preferred over the vector template for bytes. Without the cast to int a uint8_t would be
// streamed as a character; the bytes 1 and 255 give "[ 1 255 ]".
inline std::string Show(const std::vector<uint8_t>& bytes) {
    std::ostringstream out;
    out << "[";
    for (uint8_t b : bytes) {
        out << " " << static_cast<int>(b);
    }
    out << " ]";
    return out.str();
}
template <typename T> std::string Show(const std::vector<T>& items) {
    std::string out = "{";
    for (const T& item : items) {
        out += " " + Show(item);
    }
    return out + " }";
}
// Fallback for types that can be streamed. CHECK_EQ on a type without operator<<, such as
// std::optional, does not compile; compare those with CHECK.
template <typename T> std::string Show(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}
} // namespace runner_test

// Ends in an open function head, so the braces after the macro become the body. The static
// variable's initialiser does the registering before wmain starts, and the name is what wmain
// prints and filters by.
#define RUNNER_TEST(name)                                                                                    \
    static void name();                                                                                      \
    [[maybe_unused]] static const int name##_registered = runner_test::Register(#name, name);                \
    static void name()

#define CHECK(condition)                                                                                     \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            runner_test::Fail(__FILE__, __LINE__, #condition);                                               \
        }                                                                                                    \
    } while (0)

// Evaluates each argument once and formats the values only on failure. An argument must not use
// variables called actual_value or expected_value, because the macro's own would hide them.
#define CHECK_EQ(actual, expected)                                                                           \
    do {                                                                                                     \
        const auto& actual_value = (actual);                                                                 \
        const auto& expected_value = (expected);                                                             \
        if (!(actual_value == expected_value)) {                                                             \
            runner_test::Fail(__FILE__, __LINE__,                                                            \
                              std::string(#actual) + " is " + runner_test::Show(actual_value) +              \
                                  ", expected " + runner_test::Show(expected_value));                        \
        }                                                                                                    \
    } while (0)

// The plain return needs a function returning void, and inside a lambda it leaves only the lambda.
// Destructors of locals still run, but cleanup written further down the case is skipped.
#define REQUIRE(condition)                                                                                   \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            runner_test::Fail(__FILE__, __LINE__, #condition);                                               \
            return;                                                                                          \
        }                                                                                                    \
    } while (0)
