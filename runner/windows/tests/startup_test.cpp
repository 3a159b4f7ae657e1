// kelvory.exe itself, started with the test engine as its app library.
#include "standard_codec.h"
#include "test_helpers.h"
#include "test_support.h"
#include "utils.h"

#include <cstdio>

namespace {
std::wstring Kelvory() {
    return BuildFolder() + L"\\kelvory.exe";
}

// Takes two digits per byte, so "c3a9" gives c3 and a9. A single digit left at the end is ignored,
// and std::stoi throws on a pair that holds no number.
std::vector<uint8_t> Unhex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::vector<std::string> Arguments(const RunResult& run) {
    std::vector<std::string> args;
    for (const std::string& line : run.log) {
        // The space in the prefix keeps the "argc" line out. An empty argument is logged as "arg "
        // with nothing after it and still adds an empty string, so the positions of later
        // arguments hold.
        if (line.rfind("arg ", 0) == 0) {
            const std::vector<uint8_t> bytes = Unhex(line.substr(4));
            args.emplace_back(bytes.begin(), bytes.end());
        }
    }
    return args;
}

// Runs kelvory.exe with the display at `dpi` (the user's setting, read at process start).
RunResult RunAtDpi(DWORD dpi) {
    // The setting has to be in place before the process starts. RunProgram returns only after
    // waiting for the process, so the value can be deleted then, and later runs do not see it.
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key, nullptr);
    RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
    RunResult run = RunProgram(Kelvory(), L"", "close");
    RegDeleteValueW(key, L"LogPixels");
    RegCloseKey(key);
    return run;
}

// Each search starts one line after the last match, so the prefixes must appear in this order
// while other lines may lie between them. After a match at index 4 the next search begins at 5, so
// a prefix listed twice needs two lines. The first missing prefix ends the check, as there is no
// position to continue from.
void CheckInOrder(const RunResult& run, const std::vector<std::string>& prefixes) {
    int last = -1;
    for (const std::string& prefix : prefixes) {
        int found = -1;
        for (size_t i = static_cast<size_t>(last + 1); i < run.log.size(); ++i) {
            if (run.log[i].rfind(prefix, 0) == 0) {
                found = static_cast<int>(i);
                break;
            }
        }
        if (found < 0) {
            runner_test::Fail(__FILE__, __LINE__, "no \"" + prefix + "\" after line " + std::to_string(last));
            return;
        }
        last = found;
    }
}
} // namespace

RUNNER_TEST(startup_runs_the_engine_then_shows_the_window_on_its_first_frame_and_quits_on_close) {
    const RunResult run = RunProgram(Kelvory(), L"", "close");
    CHECK(!run.timed_out);
    CHECK_EQ(run.exit_code, DWORD{0});
    std::vector<std::string> order = {"create ", "view yes"};
    const char* plugins[] = {"mdns",   "secure_storage", "local_auth",   "passkeys",
                             "screen", "tray",           "url_launcher", "window_manager"};
    for (const char* plugin : plugins) {
        // A plugin must be given the registrar made under its own name. For tray the log needs
        // "registrar kelvory_tray" and later "plugin kelvory_tray_register
        // registrar=kelvory_tray".
        order.push_back(std::string("registrar kelvory_") + plugin);
        order.push_back(std::string("plugin kelvory_") + plugin + "_register registrar=kelvory_" + plugin);
    }
    // The window is still hidden when the frame is drawn and visible once the next-frame callback
    // has run. At the end the channel handler goes before the engine, and the engine goes while
    // the main window still exists.
    for (const char* step :
         {"channel com.kelvory/autofill set", "next-frame", "redraw", "frame visible=0",
          "after-frame visible=1", "channel com.kelvory/autofill removed", "destroy main-window-alive=1"}) {
        order.push_back(step);
    }
    CheckInOrder(run, order);
    CHECK_EQ(run.Line("entry "), std::string("entry (default)"));
    // The engine starts with the size of the client area it is put into.
    CHECK_EQ(run.Line("create ").substr(7), run.Line("client ").substr(7));
    // The sizes would also be equal if both were zero, so an empty client area is ruled out
    // separately.
    CHECK(run.Line("client ") != "client 0x0");
}

RUNNER_TEST(startup_hands_the_app_its_arguments_as_utf8) {
    struct Case {
        const wchar_t* command_line;
        std::vector<std::string> args;
    };
    // The key sign is a surrogate pair in the command line and four bytes in UTF-8. In the last
    // case \xdc01 is half a pair and has no UTF-8 form: it arrives as an empty argument, not a
    // dropped one, so "after" stays third.
    const std::vector<Case> cases = {
        {L"", {}},
        {L"a \"b c\"", {"a", "b c"}},
        {L"--vault \u00e9t\u00e9 \u65e5\u672c\U0001F511",
         {"--vault", "\xc3\xa9t\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x94\x91"}},
        {L"before \xdc01 after", {"before", "", "after"}},
    };
    for (const Case& c : cases) {
        const RunResult run = RunProgram(Kelvory(), c.command_line, "close");
        CHECK_EQ(run.exit_code, DWORD{0});
        // The count leaves out the program's own name, so an empty command line gives "argc 0".
        CHECK_EQ(run.Line("argc "), "argc " + std::to_string(c.args.size()));
        CHECK_EQ(Arguments(run), c.args);
    }
}

RUNNER_TEST(startup_finds_its_data_beside_the_executable_whatever_the_working_folder) {
    // The working folder holds an app library of its own, which must not be the one loaded.
    const std::wstring elsewhere = MakeTempFolder();
    // The decoy is a copy of the real library, so a lookup relative to the working folder would
    // succeed and show up in the "loaded" line.
    REQUIRE(CreateDirectoryW((elsewhere + L"\\data").c_str(), nullptr));
    REQUIRE(CopyFileW((BuildFolder() + L"\\data\\app.so").c_str(), (elsewhere + L"\\data\\app.so").c_str(),
                      FALSE));
    const RunResult run = RunProgram(Kelvory(), L"", "close", elsewhere);
    CHECK_EQ(run.exit_code, DWORD{0});
    const std::string data = WideToUtf8((BuildFolder() + L"\\data").c_str());
    // This path is what Windows reports for the loaded module; the three below are the paths the
    // runner passed to the engine.
    CHECK_EQ(run.Line("loaded "), "loaded " + data + "\\app.so");
    CHECK_EQ(run.Line("assets "), "assets " + data + "\\assets");
    CHECK_EQ(run.Line("icu "), "icu " + data + "\\icudtl.dat");
    CHECK_EQ(run.Line("app "), "app " + data + "\\app.so");
}

RUNNER_TEST(startup_ends_with_exit_code_1_when_the_window_cannot_be_made) {
    // In the first mode creating the engine returns null; in the second there is an engine but its
    // view is null.
    for (const char* mode : {"no_engine", "no_view"}) {
        const RunResult run = RunProgram(Kelvory(), L"", mode);
        CHECK(!run.timed_out);
        CHECK_EQ(run.exit_code, DWORD{1});
        // The engine logs "create" before it refuses, so this shows how far the runner got. It
        // must stop there, before asking for a plugin registrar.
        CHECK(run.IndexOf("create ") >= 0);
        CHECK(run.IndexOf("registrar ") < 0);
        // Lines are matched from their start, so this means "frame visible=", not "next-frame" or
        // "after-frame".
        CHECK(run.IndexOf("frame") < 0);
    }
    // No app library beside the executable.
    const std::wstring bare = MakeTempFolder();
    REQUIRE(CopyFileW(Kelvory().c_str(), (bare + L"\\kelvory.exe").c_str(), FALSE));
    const RunResult run = RunProgram(bare + L"\\kelvory.exe", L"", "close");
    CHECK(!run.timed_out);
    CHECK_EQ(run.exit_code, DWORD{1});
    // The log is written by the engine library, which is absent here, so exit code 1 comes from
    // the runner alone.
    CHECK(run.log.empty());
}

RUNNER_TEST(startup_places_the_window_for_the_monitors_dpi) {
    struct Case {
        DWORD dpi;
        const char* placement;
    };
    // The values scale by dpi / 96 with fractions cut off. At 120 the factor is 1.25: 1280 becomes
    // 1600, 720 becomes 900 and 10 becomes 12, from 12.5.
    const std::vector<Case> cases = {
        {96, "placement 10 10 1280 720"},
        {120, "placement 12 12 1600 900"},
        {144, "placement 15 15 1920 1080"},
    };
    for (const Case& c : cases) {
        const RunResult run = RunAtDpi(c.dpi);
        CHECK_EQ(run.exit_code, DWORD{0});
        CHECK_EQ(run.Line("placement "), std::string(c.placement));
    }
}

RUNNER_TEST(startup_main_window_passes_font_changes_and_resizes_on_to_the_engine) {
    const RunResult fonts = RunProgram(Kelvory(), L"", "fonts");
    CHECK_EQ(fonts.exit_code, DWORD{0});
    // The engine is offered the message first and leaves it unhandled; the runner must then still
    // ask it to reload the fonts.
    CheckInOrder(fonts, {"after-frame", "offered font-change", "reload-fonts", "destroy"});

    const RunResult resize = RunProgram(Kelvory(), L"", "resize");
    CHECK_EQ(resize.exit_code, DWORD{0});
    const std::string line = resize.Line("resized ");
    REQUIRE(!line.empty());
    const size_t client = line.find("client=");
    const size_t view = line.find(" view=");
    REQUIRE(client != std::string::npos && view != std::string::npos);
    // The offsets are the lengths of " view=" (6) and "client=" (7). In "resized client=784x561
    // view=784x561" they cut out 784x561 twice.
    CHECK_EQ(line.substr(view + 6), line.substr(client + 7, view - client - 7));
}

RUNNER_TEST(startup_serves_the_autofill_channel_of_the_engine) {
    const RunResult run = RunProgram(Kelvory(), L"", "autofill");
    CHECK_EQ(run.exit_code, DWORD{0});
    // Finds the log line of one call and decodes its reply. A call that was not answered fails the
    // test here. One answered with no bytes gives nullopt without a failure, which is what
    // "unknown" and "malformed" expect.
    auto reply = [&run](const std::string& name) -> std::optional<MethodReply> {
        const std::string line = run.Line("call " + name + " ");
        const size_t at = line.find("reply=");
        if (line.find("answered=1") == std::string::npos || at == std::string::npos) {
            runner_test::Fail(__FILE__, __LINE__, name + " not answered: " + line);
            return std::nullopt;
        }
        const std::vector<uint8_t> bytes = Unhex(line.substr(at + 6));
        return bytes.empty() ? std::nullopt : DecodeEnvelope(bytes);
    };
    const auto check = reply("checkPermission");
    CHECK(check && check->success && check->result == EncodableValue(true));
    const auto request = reply("requestPermission");
    CHECK(request && request->success && request->result.IsNull());
    // Both messages name fillCredentials properly; only the arguments, an empty list and a null,
    // are of the wrong kind.
    for (const char* name : {"fill-list", "fill-null"}) {
        const auto invalid = reply(name);
        CHECK(invalid && invalid->error_code == "INVALID_ARGS" && invalid->error_message == "Expected map");
    }
    // Nothing was brought to the foreground after the program started.
    const auto no_target = reply("fill-map");
    CHECK(no_target && no_target->error_code == "NO_TARGET" && no_target->error_message == "no_target");
    CHECK(!reply("unknown").has_value());
    CHECK(!reply("malformed").has_value());
    CHECK(run.IndexOf("second-answer") < 0);
}
