/*
 * Drives Win32Window through real windows and messages sent straight to them, then asks the system
 * for the outcome: bounds, focus, parent, class registration. A subclass counts the calls of the
 * creation and destruction hooks. The cases share the thread's message queue, the window class and
 * a registry value of the user, so they depend on each other's cleanup: windows go with their
 * objects, the queue is drained before quit messages are looked for, and the registry value is put
 * back at the end.
 */
#include "test_support.h"
#include "win32_window.h"

#include <memory>
#include <optional>

namespace {
constexpr wchar_t kPersonalize[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// `accept` is what the creation hook returns, so it has to be set before CreateNativeWindow. The
// destructor of the base class reaches the base's own OnWindowDestroyed, so `destroyed` does not
// count that call.
class CountingWindow : public Win32Window {
public:
    int created = 0;
    int destroyed = 0;
    bool accept = true;

protected:
    bool OnWindowCreated() override {
        ++created;
        return accept;
    }
    void OnWindowDestroyed() override { ++destroyed; }
};

// Empties the thread's queue and drops the messages without dispatching them. The null window
// filter matters: WM_QUIT belongs to the thread, not to a window. Since the message is removed, a
// second call reports false.
bool QuitPosted() {
    MSG message;
    bool quit = false;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        quit = quit || message.message == WM_QUIT;
    }
    return quit;
}

// The name must equal kWindowClassName in win32_window.cpp, and the module must be the one the
// class was registered with.
bool ClassRegistered() {
    WNDCLASSW info;
    return GetClassInfoW(GetModuleHandleW(nullptr), L"RUNNER_WIN32_WINDOW", &info) != FALSE;
}

RECT Bounds(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return r;
}

// A WS_CHILD window cannot be created without a parent, so the message-only parent stands in until
// SetChildView moves the child. The 10 by 10 size differs from the client areas tested, so a match
// can only come from resizing.
HWND MakeChild() {
    return CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, HWND_MESSAGE, nullptr,
                           nullptr, nullptr);
}
} // namespace

RUNNER_TEST(window_opens_hidden_at_its_logical_placement) {
    CountingWindow window;
    REQUIRE(window.CreateNativeWindow(L"Kelvory", {10, 10}, {1280, 720}));
    HWND handle = window.GetHandle();
    REQUIRE(handle != nullptr);
    CHECK(!IsWindowVisible(handle));
    CHECK_EQ(window.created, 1);
    // This test program runs at 96 DPI; other DPIs are covered through kelvory.exe.
    const RECT r = Bounds(handle);
    // The scale is 96 / 96 = 1, so logical and pixel values are equal. The size is that of the
    // whole window, frame and title bar included.
    CHECK_EQ(r.left, 10L);
    CHECK_EQ(r.top, 10L);
    CHECK_EQ(r.right - r.left, 1280L);
    CHECK_EQ(r.bottom - r.top, 720L);
    wchar_t title[32] = {};
    GetWindowTextW(handle, title, 32);
    CHECK_EQ(std::wstring(title), std::wstring(L"Kelvory"));
    window.ShowNativeWindow();
    CHECK(IsWindowVisible(handle));
}

RUNNER_TEST(window_created_twice_keeps_only_the_second) {
    CountingWindow window;
    REQUIRE(window.CreateNativeWindow(L"one", {10, 10}, {300, 200}));
    HWND first = window.GetHandle();
    REQUIRE(window.CreateNativeWindow(L"two", {10, 10}, {300, 200}));
    // The second creation destroys the window the object already holds before it makes a new one.
    CHECK(!IsWindow(first));
    CHECK(IsWindow(window.GetHandle()));
    CHECK(first != window.GetHandle());
}

RUNNER_TEST(window_whose_creation_hook_refuses_reports_failure) {
    CountingWindow window;
    window.accept = false;
    CHECK(!window.CreateNativeWindow(L"Kelvory", {10, 10}, {300, 200}));
    // One hook call shows that the window itself was made and that the failure came from the
    // hook's answer.
    CHECK_EQ(window.created, 1);
}

RUNNER_TEST(window_destroyed_posts_quit_only_when_asked) {
    // Drops a quit message an earlier case may have left, which would spoil the first round, where
    // none is expected.
    QuitPosted();
    for (const bool quit : {false, true}) {
        CountingWindow window;
        REQUIRE(window.CreateNativeWindow(L"Kelvory", {10, 10}, {300, 200}));
        window.SetQuitOnClose(quit);
        HWND handle = window.GetHandle();
        // Sent, not posted: DefWindowProcW answers WM_CLOSE with DestroyWindow, so WM_DESTROY has
        // been handled by the time this returns.
        SendMessageW(handle, WM_CLOSE, 0, 0);
        CHECK(!IsWindow(handle));
        CHECK(window.GetHandle() == nullptr);
        CHECK(window.destroyed >= 1);
        CHECK_EQ(QuitPosted(), quit);
    }
}

RUNNER_TEST(window_class_lives_until_the_last_window_object_goes) {
    auto first = std::make_unique<CountingWindow>();
    auto second = std::make_unique<CountingWindow>();
    REQUIRE(first->CreateNativeWindow(L"a", {10, 10}, {200, 100}));
    REQUIRE(second->CreateNativeWindow(L"b", {10, 10}, {200, 100}));
    SendMessageW(first->GetHandle(), WM_CLOSE, 0, 0);
    CHECK(ClassRegistered());
    // The class is tied to the number of objects, not of open windows: the first object still
    // counted after its window closed, and now the count goes from 2 to 1.
    first.reset();
    CHECK(ClassRegistered());
    // The count reaches 0 while this object's window is still open, so the window has to be
    // destroyed before the class can go. The next check also needs earlier cases to have left no
    // window object behind.
    second.reset();
    CHECK(!ClassRegistered());
    // And it comes back for the next window.
    CountingWindow third;
    CHECK(third.CreateNativeWindow(L"c", {10, 10}, {200, 100}));
}

RUNNER_TEST(window_keeps_its_child_view_filling_the_client_area) {
    CountingWindow window;
    REQUIRE(window.CreateNativeWindow(L"Kelvory", {10, 10}, {640, 480}));
    HWND child = MakeChild();
    window.SetChildView(child);
    CHECK(GetParent(child) == window.GetHandle());
    for (const auto& size : {SIZE{800, 600}, SIZE{500, 700}}) {
        // SWP_NOMOVE makes the two zeros ignored. WM_SIZE is handled before the call returns, so
        // the child can be measured at once.
        SetWindowPos(window.GetHandle(), nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
        const RECT client = window.GetClientArea();
        const RECT view = Bounds(child);
        // One rectangle is in client and the other in screen coordinates, so only widths and
        // heights can be compared.
        CHECK_EQ(view.right - view.left, client.right - client.left);
        CHECK_EQ(view.bottom - view.top, client.bottom - client.top);
    }
    // SetChildView has already focused the child; without taking the focus away, the check below
    // would pass even if WM_ACTIVATE did nothing.
    SetFocus(nullptr);
    SendMessageW(window.GetHandle(), WM_ACTIVATE, WA_ACTIVE, 0);
    CHECK(GetFocus() == child);
}

RUNNER_TEST(window_moves_to_the_rectangle_suggested_for_a_new_dpi) {
    CountingWindow window;
    REQUIRE(window.CreateNativeWindow(L"Kelvory", {10, 10}, {640, 480}));
    // 144 DPI is 1.5 times 96, so 640 by 480 becomes 960 by 720. The window must take this
    // rectangle as it is, without scaling it again.
    RECT suggested{30, 40, 30 + 960, 40 + 720};
    SendMessageW(window.GetHandle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                 reinterpret_cast<LPARAM>(&suggested));
    const RECT r = Bounds(window.GetHandle());
    CHECK_EQ(r.left, 30L);
    CHECK_EQ(r.top, 40L);
    CHECK_EQ(r.right - r.left, 960L);
    CHECK_EQ(r.bottom - r.top, 720L);
}

RUNNER_TEST(app_mode_is_read_from_the_users_personalisation_value) {
    HKEY key = nullptr;
    // Opens the key, or creates it where the user has none yet. The access has to cover reading,
    // writing and deleting the value.
    REQUIRE(RegCreateKeyExW(HKEY_CURRENT_USER, kPersonalize, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) == ERROR_SUCCESS);
    DWORD saved = 0;
    DWORD saved_size = sizeof saved;
    // Read before the first write, so that the end of the case can restore the value, or delete it
    // if there was none.
    const bool had_value = RegQueryValueExW(key, L"AppsUseLightTheme", nullptr, nullptr,
                                            reinterpret_cast<BYTE*>(&saved), &saved_size) == ERROR_SUCCESS;
    auto set_dword = [key](DWORD v) {
        RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    };
    set_dword(0);
    CHECK(ReadDarkAppMode() == std::optional<bool>(true));
    set_dword(1);
    CHECK(ReadDarkAppMode() == std::optional<bool>(false));
    // Only 0 means dark; other numbers count as light.
    set_dword(2);
    CHECK(ReadDarkAppMode() == std::optional<bool>(false));
    // With its terminator this text takes 4 bytes, as many as a DWORD, so it is the type that gets
    // it refused, not the size.
    const wchar_t text[] = L"0";
    RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    CHECK(ReadDarkAppMode() == std::nullopt);
    RegDeleteValueW(key, L"AppsUseLightTheme");
    CHECK(ReadDarkAppMode() == std::nullopt);

    // With the value present or not, a window is still made and the theme change is handled.
    CountingWindow window;
    CHECK(window.CreateNativeWindow(L"Kelvory", {10, 10}, {300, 200}));
    set_dword(0);
    CHECK_EQ(SendMessageW(window.GetHandle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0), LRESULT{0});

    if (had_value) {
        set_dword(saved);
    } else {
        RegDeleteValueW(key, L"AppsUseLightTheme");
    }
    RegCloseKey(key);
}
