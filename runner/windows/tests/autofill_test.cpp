/*
 * Drives AutofillHandler with encoded method calls over fakes for the messenger, the windows and
 * the automation tree, and at the end against a login window of another program. A Fixture wires
 * the fakes to a handler; a test sets the target with Foreground, then calls Fill, which encodes
 * the call, runs the registered channel handler and decodes its envelope. The fake objects write
 * through references into one Record, so what a fill did can still be read after they are
 * destroyed. Failure flags have to be set before Fill, because the fake automation is created
 * during that call.
 */
#include "autofill_handler.h"
#include "test_helpers.h"
#include "test_support.h"

#include <objbase.h>

#include <map>
#include <memory>
#include <thread>

namespace {
// The handles only have to differ from each other: FakeWindows uses them as map keys.
const HWND kOtherWindow = reinterpret_cast<HWND>(0x1010);
const HWND kSecondWindow = reinterpret_cast<HWND>(0x2020);
const HWND kOwnWindow = reinterpret_cast<HWND>(0x3030);
// FakeWindows reports this id as the current process and also maps kOwnWindow to it, which makes
// that window one of this program's own.
constexpr DWORD kOwnProcess = 100;

// Keeps the registered handlers in a map, so a test can call one directly and can see which
// channels are taken.
class FakeMessenger final : public ChannelMessenger {
public:
    void SetHandler(const std::string& channel, ChannelHandler handler) override {
        if (handler) {
            handlers[channel] = std::move(handler);
        } else {
            // An empty handler means unregister. Erasing the entry instead of storing the empty
            // function lets a test prove removal with handlers.empty().
            handlers.erase(channel);
        }
    }
    // The reply to one method call; an empty envelope is "not implemented".
    std::vector<uint8_t> Call(const std::vector<uint8_t>& message) {
        std::vector<uint8_t> answer;
        int answers = 0;
        // The reply callback captures locals by reference, so the handler has to answer before
        // this call returns. A channel without a handler makes at() throw.
        handlers.at(kAutofillChannel)(message.data(), message.size(),
                                      [&](const std::vector<uint8_t>& envelope) {
                                          answer = envelope;
                                          ++answers;
                                      });
        // Counting the answers tells an empty envelope, which is a valid answer, from no answer at
        // all, and also catches a second one.
        CHECK_EQ(answers, 1);
        return answer;
    }
    std::vector<uint8_t> Call(const std::string& method, const EncodableValue& arguments) {
        return Call(EncodeMethodCall({method, arguments}));
    }
    std::map<std::string, ChannelHandler> handlers;
};

// A window exists exactly as long as it has an entry in the map. Tests erase an entry to close a
// window and change its process id to imitate a handle taken over by another program.
class FakeWindows final : public WindowSystem {
public:
    bool Exists(HWND window) override { return processes.count(window) != 0; }
    DWORD ProcessOf(HWND window) override {
        const auto found = processes.find(window);
        // 0 means no process, and is what null and unlisted handles get.
        return found == processes.end() ? 0 : found->second;
    }
    DWORD CurrentProcess() override { return kOwnProcess; }
    // The calls are kept in order, so comparing the whole list catches a wrong window as well as a
    // repeated call.
    void BringToFront(HWND window) override { brought_to_front.push_back(window); }

    std::map<HWND, DWORD> processes{{kOtherWindow, 200}, {kSecondWindow, 300}, {kOwnWindow, kOwnProcess}};
    std::vector<HWND> brought_to_front;
};

// The defaults describe an enabled text field that takes its value; a test names only what differs
// from that.
struct FieldSpec {
    bool enabled = true;
    bool password = false;
    bool value_pattern = true;
    bool accepts = true;
    bool missing = false; // the element cannot be had
};

// What a fill did to the target's fields.
struct Record {
    std::vector<std::wstring> values; // per field; L"<untouched>" when never set
    // Counts every At call, including those that return no element.
    size_t fetched = 0;
    // Objects created minus objects destroyed: 0 after a fill means that the automation, root,
    // list and fields are all gone.
    int live_objects = 0;
};

// The FieldSpec is copied, but the value and the live count are references into the Record, which
// must outlive the field.
class FakeField final : public EditField {
public:
    FakeField(const FieldSpec& spec, std::wstring& value, int& live)
        : spec_(spec), value_(value), live_(live) {
        ++live_;
    }
    ~FakeField() override { --live_; }
    bool IsEnabled() override { return spec_.enabled; }
    bool IsPassword() override { return spec_.password; }
    bool HasValuePattern() override { return spec_.value_pattern; }
    bool SetValue(const std::wstring& value) override {
        // A refusal leaves the recorded value alone, so the field still reads as untouched
        // afterwards.
        if (!spec_.accepts) {
            return false;
        }
        value_ = value;
        return true;
    }

private:
    FieldSpec spec_;
    std::wstring& value_;
    int& live_;
};

// The fake tree shared by the automation, root and list objects of one fill.
struct FakeTree {
    std::vector<FieldSpec> specs;
    Record& record;
    // Runs in the middle of a fill, while the fields are being searched, so that a test can change
    // the windows at that moment.
    std::function<void()> on_search;
    bool root_fails = false;
    bool search_fails = false;
};

// Counts itself among the live objects, as a COM object would be.
class Counted {
public:
    explicit Counted(int& live) : live_(live) { ++live_; }
    ~Counted() { --live_; }
    // A copy would not raise the count but would lower it when destroyed, so copying is ruled out.
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

private:
    int& live_;
};

class FakeList final : public EditFieldList, Counted {
public:
    explicit FakeList(FakeTree& tree) : Counted(tree.record.live_objects), tree_(tree) {}
    size_t Count() override { return tree_.specs.size(); }
    std::unique_ptr<EditField> At(size_t i) override {
        // Counted before the check for a missing element, so the number shows how far the fill
        // walked down the list.
        ++tree_.record.fetched;
        if (tree_.specs[i].missing) {
            return nullptr;
        }
        // The reference to values[i] stays valid because the vector gets its full size in the
        // FakeAutomation constructor and is not resized during the fill.
        return std::make_unique<FakeField>(tree_.specs[i], tree_.record.values[i], tree_.record.live_objects);
    }

private:
    FakeTree& tree_;
};

class FakeRoot final : public AutomationRoot, Counted {
public:
    explicit FakeRoot(FakeTree& tree) : Counted(tree.record.live_objects), tree_(tree) {}
    std::unique_ptr<EditFieldList> FindEditFields() override {
        // The hook runs before the outcome is chosen, so it also runs for a search that then
        // fails.
        if (tree_.on_search) {
            tree_.on_search();
        }
        return tree_.search_fails ? nullptr : std::make_unique<FakeList>(tree_);
    }

private:
    FakeTree& tree_;
};

class FakeAutomation final : public UiAutomation {
public:
    FakeAutomation(std::vector<FieldSpec> specs, Record& record, std::function<void()> on_search)
        : tree_{std::move(specs), record, std::move(on_search)}, counted_(record.live_objects) {
        // The size has to come from tree_.specs: the specs parameter was already moved from in the
        // initializer list. Every field starts with the marker, so a field set to empty text
        // differs from one never set.
        record.values.assign(tree_.specs.size(), L"<untouched>");
    }
    void Fail(bool root, bool search) {
        tree_.root_fails = root;
        tree_.search_fails = search;
    }
    std::unique_ptr<AutomationRoot> ElementFromHandle(HWND) override {
        // A null root is the failure the handler has to report as AX_FAILED; a null list, from the
        // other flag, ends as NO_FIELDS.
        return tree_.root_fails ? nullptr : std::make_unique<FakeRoot>(tree_);
    }

private:
    FakeTree tree_;
    Counted counted_;
};

// A handler over fakes, with its target window set the way the foreground hook sets it.
struct Fixture {
    explicit Fixture(std::vector<FieldSpec> fields = {}, std::function<void()> on_search = {}) {
        AutofillEnvironment environment;
        environment.windows = &windows;
        // With no hook installed, the target comes from the tests' own calls to the callback and
        // not from whatever window is in front on the desktop.
        environment.install_foreground_hook = false;
        // The lambda reads the failure flags when it is called, so tests can set them after
        // construction. It holds this, so a Fixture must stay where it was built.
        environment.create_automation = [this, fields, on_search]() -> std::unique_ptr<UiAutomation> {
            // Raised before the failure check: 0 therefore proves that the handler never even
            // asked for an automation object.
            ++automations_created;
            if (automation_fails) {
                return nullptr;
            }
            auto automation = std::make_unique<FakeAutomation>(fields, record, on_search);
            automation->Fail(root_fails, search_fails);
            return automation;
        };
        handler = std::make_unique<AutofillHandler>(messenger, environment);
    }
    // The defaults describe an event about the window itself; other ids imitate events about a
    // part of it.
    void Foreground(HWND window, LONG id_object = OBJID_WINDOW, LONG id_child = CHILDID_SELF) {
        AutofillHandler::OnForegroundWindowChanged(nullptr, EVENT_SYSTEM_FOREGROUND, window, id_object,
                                                   id_child, 0, 0);
    }
    MethodReply Fill(const EncodableValue& arguments) {
        const std::optional<MethodReply> reply = DecodeEnvelope(messenger.Call("fillCredentials", arguments));
        CHECK(reply.has_value());
        // An envelope that does not decode becomes a reply with success false and an empty code,
        // which matches neither a success check nor any IsError check here.
        return reply.value_or(MethodReply{});
    }

    FakeMessenger messenger;
    FakeWindows windows;
    Record record;
    int automations_created = 0;
    bool automation_fails = false;
    bool root_fails = false;
    bool search_fails = false;
    // Declared last so that it is destroyed first: its destructor takes the handler out of the
    // messenger, which must still exist then.
    std::unique_ptr<AutofillHandler> handler;
};

// A null pointer leaves the key out of the map, while "" adds it with empty text, so tests can
// tell an absent value from an empty one.
EncodableValue Credentials(const char* username, const char* password) {
    EncodableMap map;
    if (username) {
        map.emplace_back(EncodableValue("username"), EncodableValue(username));
    }
    if (password) {
        map.emplace_back(EncodableValue("password"), EncodableValue(password));
    }
    return EncodableValue(std::move(map));
}

bool IsError(const MethodReply& reply, const char* code, const char* message) {
    // The message is compared as an optional, so a reply with the right code but no message does
    // not match.
    return !reply.success && reply.error_code == code &&
           reply.error_message == std::optional<std::string>(message);
}

const FieldSpec kText{};
const FieldSpec kPassword{.password = true};
const FieldSpec kDisabledText{.enabled = false};
const FieldSpec kDisabledPassword{.enabled = false, .password = true};
const std::wstring kUntouched = L"<untouched>";
} // namespace

RUNNER_TEST(autofill_answers_permission_and_unknown_methods) {
    Fixture f;
    CHECK(DecodeEnvelope(f.messenger.Call("checkPermission", EncodableValue()))->result ==
          EncodableValue(true));
    // The argument makes no difference: null and text both get true.
    CHECK(DecodeEnvelope(f.messenger.Call("checkPermission", EncodableValue("x")))->result ==
          EncodableValue(true));
    const auto request = DecodeEnvelope(f.messenger.Call("requestPermission", EncodableValue()));
    CHECK(request->success && request->result.IsNull());
    // Method names are matched whole and with their case, so both "fill" and "FillCredentials"
    // count as not implemented.
    CHECK(f.messenger.Call("fill", Credentials("a", "b")).empty());
    CHECK(f.messenger.Call("FillCredentials", Credentials("a", "b")).empty());
    // Two bytes that do not form a method call get the same empty envelope as an unknown method.
    CHECK(f.messenger.Call(std::vector<uint8_t>{7, 200}).empty());
    CHECK_EQ(f.automations_created, 0);
}

RUNNER_TEST(autofill_refuses_arguments_that_are_not_a_map) {
    Fixture f({kText, kPassword});
    // A valid target is set first, so the refusal can only come from the arguments and not from a
    // missing window.
    f.Foreground(kOtherWindow);
    const std::vector<EncodableValue> cases = {EncodableValue(),
                                               EncodableValue(EncodableList{EncodableValue("a")}),
                                               EncodableValue("user"), EncodableValue(int32_t{3})};
    for (const EncodableValue& arguments : cases) {
        CHECK(IsError(f.Fill(arguments), "INVALID_ARGS", "Expected map"));
    }
    CHECK_EQ(f.automations_created, 0);
    CHECK(f.windows.brought_to_front.empty());
}

RUNNER_TEST(autofill_without_a_usable_target_answers_no_target_before_any_automation) {
    {
        Fixture f({kText});
        // Foreground was never called here, so no target was ever remembered.
        CHECK(IsError(f.Fill(Credentials("a", "b")), "NO_TARGET", "no_target"));
    }
    {
        Fixture f({kText});
        f.Foreground(kOtherWindow);
        f.windows.processes.erase(kOtherWindow); // closed since
        CHECK(IsError(f.Fill(Credentials("a", "b")), "NO_TARGET", "no_target"));
        CHECK_EQ(f.automations_created, 0);
    }
    {
        Fixture f({kText});
        f.Foreground(kOtherWindow);
        // The window still exists, but its process changed from 200 to 999. Checking existence
        // alone would let the credentials go to the wrong program.
        f.windows.processes[kOtherWindow] = 999; // the handle now names another program's window
        CHECK(IsError(f.Fill(Credentials("a", "b")), "NO_TARGET", "no_target"));
        CHECK_EQ(f.automations_created, 0);
    }
}

RUNNER_TEST(autofill_target_follows_foreground_windows_of_other_programs_only) {
    Fixture f;
    CHECK(f.handler->target() == nullptr);
    f.Foreground(kOtherWindow);
    CHECK(f.handler->target() == kOtherWindow);
    struct Ignored {
        const char* why;
        HWND window;
        LONG id_object;
        LONG id_child;
    };
    // Each event must leave kOtherWindow as the target. 0x4040 has no entry in the map, so its
    // process is 0; the last two rows use an acceptable window and differ only in the object or
    // child id.
    const std::vector<Ignored> ignored = {
        {"own window", kOwnWindow, OBJID_WINDOW, CHILDID_SELF},
        {"null window", nullptr, OBJID_WINDOW, CHILDID_SELF},
        {"unknown process", reinterpret_cast<HWND>(0x4040), OBJID_WINDOW, CHILDID_SELF},
        {"not the window object", kSecondWindow, OBJID_CLIENT, CHILDID_SELF},
        {"a child element", kSecondWindow, OBJID_WINDOW, 3},
    };
    for (const Ignored& c : ignored) {
        f.Foreground(c.window, c.id_object, c.id_child);
        if (f.handler->target() != kOtherWindow) {
            // All rows share this line, so the message carries the row's reason to show which one
            // failed.
            runner_test::Fail(__FILE__, __LINE__, std::string("target changed by ") + c.why);
        }
    }
    // The same window is taken when the ids are right, which proves that the two rows above were
    // refused for their ids and not for the window.
    f.Foreground(kSecondWindow);
    CHECK(f.handler->target() == kSecondWindow);
}

RUNNER_TEST(autofill_fills_the_first_enabled_text_and_password_fields) {
    struct Case {
        const char* name;
        std::vector<FieldSpec> fields;
        EncodableValue arguments;
        std::vector<std::wstring> expected;
    };
    // The expected list has one entry per field in tree order. With two disabled fields in front
    // of a text and a password field, entries 0 and 1 stay untouched and entries 2 and 3 get the
    // values.
    const std::vector<Case> cases = {
        {"login form", {kText, kPassword}, Credentials("alice", "s3cret"), {L"alice", L"s3cret"}},
        {"password and confirmation",
         {kText, kPassword, kPassword},
         Credentials("alice", "s3cret"),
         {L"alice", L"s3cret", kUntouched}},
        {"disabled first fields",
         {kDisabledText, kDisabledPassword, kText, kPassword},
         Credentials("alice", "s3cret"),
         {kUntouched, kUntouched, L"alice", L"s3cret"}},
        {"no value pattern, missing element",
         {FieldSpec{.value_pattern = false}, FieldSpec{.missing = true}, kText, kPassword},
         Credentials("alice", "s3cret"),
         {kUntouched, kUntouched, L"alice", L"s3cret"}},
        {"password only", {kText, kPassword}, Credentials(nullptr, "s3cret"), {kUntouched, L"s3cret"}},
        {"empty user name", {kText, kPassword}, Credentials("", "s3cret"), {kUntouched, L"s3cret"}},
        {"user name only", {kText, kPassword}, Credentials("alice", nullptr), {L"alice", kUntouched}},
        {"password first in the tree",
         {kPassword, kText},
         Credentials("alice", "s3cret"),
         {L"s3cret", L"alice"}},
        {"text beyond UTF-8 ASCII",
         {kText, kPassword},
         Credentials("J\xc3\xbcrgen \xe6\x97\xa5", "p\xe2\x82\xac\xf0\x9f\x94\x91"),
         {L"J\u00fcrgen \u65e5", L"p\u20ac\U0001F511"}},
        {"a user-name field refusing its value gives way to the next",
         {FieldSpec{.accepts = false}, kText, kPassword},
         Credentials("alice", "s3cret"),
         {kUntouched, L"alice", L"s3cret"}},
    };
    for (const Case& c : cases) {
        // A new fixture for each case gives it its own Record and handler, so no target or value
        // carries over.
        Fixture f(c.fields);
        f.Foreground(kOtherWindow);
        const MethodReply reply = f.Fill(c.arguments);
        // Comparing the whole list makes a write to an extra field fail just as a missing write
        // does.
        if (!reply.success || !reply.result.IsNull() || f.record.values != c.expected) {
            runner_test::Fail(__FILE__, __LINE__,
                              std::string(c.name) + ": " + reply.error_code + " " +
                                  runner_test::Show(f.record.values));
        }
        CHECK(f.windows.brought_to_front == std::vector<HWND>{kOtherWindow});
        CHECK_EQ(f.record.live_objects, 0);
    }
}

RUNNER_TEST(autofill_stops_looking_once_both_values_are_set) {
    Fixture f({kText, kPassword, kText, kPassword, kText});
    f.Foreground(kOtherWindow);
    CHECK(f.Fill(Credentials("alice", "s3cret")).success);
    // Fields 0 and 1 take both values, so At runs twice and the other three fields are never
    // fetched.
    CHECK_EQ(f.record.fetched, size_t{2});
}

RUNNER_TEST(autofill_reports_what_it_could_not_do) {
    {
        Fixture f({kText, kPassword});
        f.Foreground(kOtherWindow);
        // An empty map is still a map, so this is not INVALID_ARGS. There is just nothing to fill,
        // and that is found out only after the window was brought to the front.
        CHECK(IsError(f.Fill(EncodableValue(EncodableMap{})), "NO_FIELDS", "no_fields"));
        CHECK(f.windows.brought_to_front == std::vector<HWND>{kOtherWindow});
    }
    {
        // Non-text values count as absent.
        Fixture f({kText, kPassword});
        f.Foreground(kOtherWindow);
        EncodableMap odd{{EncodableValue("username"), EncodableValue(int32_t{5})},
                         {EncodableValue("password"), EncodableValue(EncodableList{})}};
        CHECK(IsError(f.Fill(EncodableValue(odd)), "NO_FIELDS", "no_fields"));
        CHECK(f.record.values == std::vector<std::wstring>(2, kUntouched));
    }
    {
        // One field is disabled and the other has no value pattern, so neither can be used
        // although both kinds are present.
        Fixture f({kDisabledText, FieldSpec{.password = true, .value_pattern = false}});
        f.Foreground(kOtherWindow);
        CHECK(IsError(f.Fill(Credentials("alice", "s3cret")), "NO_FIELDS", "no_fields"));
    }
    {
        Fixture f({kText, kPassword});
        // A failed search is answered like a search that found no usable field.
        f.search_fails = true;
        f.Foreground(kOtherWindow);
        CHECK(IsError(f.Fill(Credentials("alice", "s3cret")), "NO_FIELDS", "no_fields"));
    }
    // The first pass fails to create the automation object, the second fails to get the root from
    // the window. Both give the same error and leave the window where it is.
    for (const bool root : {false, true}) {
        Fixture f({kText, kPassword});
        (root ? f.root_fails : f.automation_fails) = true;
        f.Foreground(kOtherWindow);
        CHECK(IsError(f.Fill(Credentials("alice", "s3cret")), "AX_FAILED", "ax_failed"));
        CHECK(f.windows.brought_to_front.empty());
        // Matters most in the second pass, where the automation object was created and must still
        // be released on the error path.
        CHECK_EQ(f.record.live_objects, 0);
    }
}

RUNNER_TEST(autofill_never_reports_a_refused_value_as_filled) {
    Fixture f({kText, FieldSpec{.password = true, .accepts = false}});
    f.Foreground(kOtherWindow);
    const MethodReply reply = f.Fill(Credentials("alice", "s3cret"));
    CHECK(IsError(reply, "FILL_FAILED", "fill_failed"));
    // The user name was written before the password was refused and is not taken back, so the
    // error does not mean that nothing changed.
    CHECK(f.record.values[0] == L"alice");
    CHECK(f.windows.brought_to_front == std::vector<HWND>{kOtherWindow});
}

RUNNER_TEST(autofill_rechecks_the_target_after_searching_its_fields) {
    // The hook needs the fixture's windows, which do not exist until the fixture is built. It
    // captures this pointer by reference, and the pointer is filled in afterwards.
    FakeWindows* windows = nullptr;
    Fixture f({kText, kPassword}, [&windows] { windows->processes.erase(kOtherWindow); });
    windows = &f.windows;
    f.Foreground(kOtherWindow);
    CHECK(IsError(f.Fill(Credentials("alice", "s3cret")), "NO_TARGET", "no_target"));
    CHECK(f.record.values == std::vector<std::wstring>(2, kUntouched));
    // The second check comes before the window is raised and before any value is set, so a window
    // that vanished during the search sees neither.
    CHECK(f.windows.brought_to_front.empty());
    CHECK_EQ(f.record.live_objects, 0);
}

RUNNER_TEST(autofill_leaves_the_com_apartment_as_it_found_it) {
    // Inside the program's apartment: the fill's own initialisation is undone, the outer one kept.
    for (const bool automation_fails : {false, true}) {
        Fixture f({kText, kPassword});
        f.automation_fails = automation_fails;
        f.Foreground(kOtherWindow);
        f.Fill(Credentials("alice", "s3cret"));
        const HRESULT again = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // CoInitializeEx returns S_FALSE when the thread already has this apartment. S_OK would
        // mean that the fill had closed the outer one with one uninitialise too many.
        CHECK(again == S_FALSE);
        // Balances the probing call just above, since S_FALSE also counts as an initialisation.
        CoUninitialize();
    }
    // On a thread without an apartment, none is left behind.
    HRESULT after = E_FAIL;
    // COM state belongs to a thread, so a new thread starts without an apartment. It is joined at
    // once, which keeps the captured local valid.
    std::thread([&after] {
        Fixture f({kText, kPassword});
        f.Foreground(kOtherWindow);
        f.Fill(Credentials("alice", "s3cret"));
        after = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        CoUninitialize();
    }).join();
    // S_OK marks the first initialisation on that thread; S_FALSE would mean the fill had left its
    // own behind.
    CHECK(after == S_OK);
    // A thread in the other apartment kind: the fill neither fails on it nor changes it.
    HRESULT mode = E_FAIL;
    bool filled = false;
    std::thread([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        Fixture f({kText, kPassword});
        f.Foreground(kOtherWindow);
        filled = f.Fill(Credentials("alice", "s3cret")).success;
        mode = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Two calls for two initialisations: the one that set up the thread and the one that
        // probed it.
        CoUninitialize();
        CoUninitialize();
    }).join();
    CHECK(filled);
    // S_FALSE shows that the multithreaded apartment is still there. S_OK would mean it had been
    // closed, and a changed kind would give an error code.
    CHECK(mode == S_FALSE);
}

RUNNER_TEST(autofill_handler_leaves_its_channel_when_destroyed) {
    FakeMessenger messenger;
    {
        AutofillEnvironment environment;
        environment.install_foreground_hook = false;
        AutofillHandler handler(messenger, environment);
        CHECK(messenger.handlers.count(kAutofillChannel) == 1);
    }
    // Leaving the inner scope destroys the handler, which has to unregister itself, or the
    // messenger would keep a callback into a dead object.
    CHECK(messenger.handlers.empty());
}

RUNNER_TEST(autofill_on_real_windows_fills_another_programs_login_window) {
    LoginWindow login = StartLoginWindow();
    REQUIRE(login.Started());
    FakeMessenger messenger;
    // Neither windows nor create_automation is set, so the handler runs on its defaults instead of
    // the fakes.
    AutofillEnvironment environment;
    environment.install_foreground_hook = false;
    auto handler = std::make_unique<AutofillHandler>(messenger, environment);
    AutofillHandler::OnForegroundWindowChanged(nullptr, EVENT_SYSTEM_FOREGROUND, login.window, OBJID_WINDOW,
                                               CHILDID_SELF, 0, 0);
    CHECK(handler->target() == login.window);

    // Asked beforehand so that the test knows which of the two outcomes to expect; the object is
    // released again at the end of the statement.
    const bool has_automation = CreateSystemUiAutomation() != nullptr;
    const auto reply = DecodeEnvelope(messenger.Call("fillCredentials", Credentials("alice", "s3cret")));
    REQUIRE(reply.has_value());
    if (has_automation) {
        CHECK(reply->success);
        CHECK_EQ(WindowText(login.username), std::wstring(L"alice"));
        CHECK_EQ(WindowText(login.password), std::wstring(L"s3cret"));
        // The disabled field must stay empty even though the fill succeeded.
        CHECK_EQ(WindowText(login.disabled), std::wstring());
    } else {
        // Wine has no UI Automation: the object cannot be created and nothing is changed.
        CHECK(IsError(*reply, "AX_FAILED", "ax_failed"));
        CHECK_EQ(WindowText(login.username), std::wstring());
    }
    const HRESULT again = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CHECK(again == S_FALSE);
    CoUninitialize();

    // The handler still remembers the closed window, so the next fill has to notice by itself that
    // it is gone.
    login.Close();
    const auto gone = DecodeEnvelope(messenger.Call("fillCredentials", Credentials("alice", "s3cret")));
    CHECK(gone && IsError(*gone, "NO_TARGET", "no_target"));
}
