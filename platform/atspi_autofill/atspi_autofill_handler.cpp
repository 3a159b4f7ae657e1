#include "platform/atspi_autofill/atspi_autofill_handler.h"

#include "platform/autofill_channel.h"
#include "platform/log.h"
#include "platform/secure_bytes.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QFile>
#include <QVariantMap>

#include <atspi/atspi.h>
#include <unistd.h>

#include <vector>

namespace kelvory {

namespace {
const QString kTag = QStringLiteral("Autofill");

// The accessibility bus that answers, or none. libatspi ends the process (g_error) when it is
// used without a bus, so the bus is proved to answer before libatspi is set up.
std::optional<QByteArray> answeringAccessibilityBus() {
    QString address = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    if (address.isEmpty()) {
        QDBusConnection session = QDBusConnection::sessionBus();
        if (!session.isConnected()) {
            return std::nullopt;
        }
        QDBusInterface bus(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                           QStringLiteral("org.a11y.Bus"), session);
        bus.setTimeout(2000);
        const QDBusReply<QString> reply = bus.call(QStringLiteral("GetAddress"));
        if (!reply.isValid() || reply.value().isEmpty()) {
            return std::nullopt;
        }
        address = reply.value();
    }
    const QString probeName = QStringLiteral("kelvory-a11y-probe");
    const bool connected = QDBusConnection::connectToBus(address, probeName).isConnected();
    QDBusConnection::disconnectFromBus(probeName);
    if (!connected) {
        return std::nullopt;
    }
    return address.toUtf8();
}

// libatspi is set up once per process and never torn down: a second atspi_init after
// atspi_exit is not supported.
bool initAtspiOnce() {
    static const bool ready = [] {
        const std::optional<QByteArray> bus = answeringAccessibilityBus();
        if (!bus) {
            logLine(kTag, QStringLiteral("no accessibility bus; other programs' windows are not followed"));
            return false;
        }
        // libatspi connects to exactly the bus that answered. The variable is put back at once:
        // programs started from the app inherit the environment, and a Qt program given the
        // variable no longer reports its windows.
        const bool had = qEnvironmentVariableIsSet("AT_SPI_BUS_ADDRESS");
        const QByteArray before = qgetenv("AT_SPI_BUS_ADDRESS");
        qputenv("AT_SPI_BUS_ADDRESS", *bus);
        const int result = atspi_init();
        if (had) {
            qputenv("AT_SPI_BUS_ADDRESS", before);
        } else {
            qunsetenv("AT_SPI_BUS_ADDRESS");
        }
        return result == 0 || result == 1;
    }();
    return ready;
}

// The start time of a process in clock ticks since boot: with the process id it names one
// process, so a process id reused after the remembered program ended is not taken for it.
std::optional<QByteArray> processStartTime(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray line = stat.readAll();
    // The command name may hold blanks and parentheses; the fields after it do not.
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = line.mid(end + 1).simplified().split(' ');
    // Field 22 of the line, the 20th after the name.
    constexpr qsizetype kStartTime = 19;
    if (fields.size() <= kStartTime) {
        return std::nullopt;
    }
    return fields[kStartTime];
}

// An owned reference to an accessible object.
class AccessibleRef {
public:
    AccessibleRef() = default;
    // Takes over a reference the caller got from libatspi.
    static AccessibleRef adopt(AtspiAccessible* object) {
        AccessibleRef ref;
        ref.m_object = object;
        return ref;
    }
    static AccessibleRef share(AtspiAccessible* object) {
        if (object) {
            g_object_ref(object);
        }
        return adopt(object);
    }
    AccessibleRef(AccessibleRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    AccessibleRef& operator=(AccessibleRef&& other) noexcept {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    AccessibleRef(const AccessibleRef&) = delete;
    AccessibleRef& operator=(const AccessibleRef&) = delete;
    ~AccessibleRef() { reset(); }

    AtspiAccessible* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    void reset() {
        if (m_object) {
            g_object_unref(m_object);
            m_object = nullptr;
        }
    }

private:
    AtspiAccessible* m_object = nullptr;
};

// Whether a call failed; the error is freed.
bool failed(GError* error) {
    if (error) {
        g_error_free(error);
        return true;
    }
    return false;
}

std::optional<qint64> processOf(AtspiAccessible* object) {
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(object, &error);
    if (failed(error) || pid == 0) {
        return std::nullopt;
    }
    return static_cast<qint64>(pid);
}

struct FieldState {
    bool editableText = false;
    bool password = false;
};

// An enabled, editable text field that takes a new text, or none.
std::optional<FieldState> usableField(AtspiAccessible* object) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(object, &error);
    if (failed(error)) {
        return std::nullopt;
    }
    if (role != ATSPI_ROLE_TEXT && role != ATSPI_ROLE_ENTRY && role != ATSPI_ROLE_PASSWORD_TEXT) {
        return std::nullopt;
    }
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    if (!states) {
        return std::nullopt;
    }
    const bool usable = atspi_state_set_contains(states, ATSPI_STATE_ENABLED) &&
                        atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE) &&
                        atspi_state_set_contains(states, ATSPI_STATE_EDITABLE) &&
                        !atspi_state_set_contains(states, ATSPI_STATE_DEFUNCT);
    g_object_unref(states);
    if (!usable) {
        return std::nullopt;
    }
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(object);
    if (!editable) {
        return std::nullopt;
    }
    g_object_unref(editable);
    return FieldState{true, role == ATSPI_ROLE_PASSWORD_TEXT};
}

// The window's text fields in document order (depth first, children in their order).
// Nothing when the window itself does not answer.
std::optional<std::vector<AccessibleRef>> textFieldsOf(AtspiAccessible* window) {
    GError* error = nullptr;
    const gint rootChildren = atspi_accessible_get_child_count(window, &error);
    if (failed(error) || rootChildren < 0) {
        return std::nullopt;
    }
    std::vector<AccessibleRef> fields;
    std::vector<AccessibleRef> stack;
    stack.push_back(AccessibleRef::share(window));
    while (!stack.empty()) {
        AccessibleRef node = std::move(stack.back());
        stack.pop_back();
        if (node.get() != window && usableField(node.get())) {
            fields.push_back(std::move(node));
            continue;
        }
        const gint count = atspi_accessible_get_child_count(node.get(), &error);
        if (failed(error)) {
            error = nullptr;
            continue;
        }
        // Pushed last to first, so the first child is visited first.
        for (gint i = count - 1; i >= 0; --i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(node.get(), i, &error);
            if (failed(error)) {
                error = nullptr;
                continue;
            }
            if (child) {
                stack.push_back(AccessibleRef::adopt(child));
            }
        }
    }
    return fields;
}

// Sets a field's whole text; false when the field refused it.
bool setText(AtspiAccessible* field, const QString& value) {
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(field);
    if (!editable) {
        return false;
    }
    QByteArray utf8 = value.toUtf8();
    GError* error = nullptr;
    const gboolean set = atspi_editable_text_set_text_contents(editable, utf8.constData(), &error);
    wipe(utf8);
    g_object_unref(editable);
    return !failed(error) && set;
}

std::optional<QString> textArgument(const QVariantMap& arguments, const QString& key) {
    const QVariant value = arguments.value(key);
    if (value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    QString text = value.toString();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

// One value and whether a field took it or refused it.
struct Slot {
    const std::optional<QString>& value;
    bool set = false;
    bool refused = false;

    bool wanted() const { return value.has_value() && !set; }
    void offer(AtspiAccessible* field) { (setText(field, *value) ? set : refused) = true; }
    bool failedToSet() const { return refused && !set; }
};
} // namespace

struct AtspiAutofillHandler::Impl {
    AtspiEventListener* listener = nullptr;
    qint64 ownProcess = getpid();
    // The last window of another process that became active, with its process; never cleared,
    // replaced by the next one.
    AccessibleRef target;
    qint64 targetProcess = 0;
    QByteArray targetStarted;

    static void onEvent(AtspiEvent* event, void* data) {
        static_cast<Impl*>(data)->onWindowActivated(event);
        g_boxed_free(atspi_event_get_type(), event);
    }

    void onWindowActivated(const AtspiEvent* event) {
        if (!event->source) {
            return;
        }
        // The process first: our own windows are never queried (their answers would have to
        // come from this very thread) and never become the target.
        const std::optional<qint64> process = processOf(event->source);
        if (!process || *process == ownProcess) {
            return;
        }
        const std::optional<QByteArray> started = processStartTime(*process);
        if (!started) {
            return;
        }
        target = AccessibleRef::share(event->source);
        targetProcess = *process;
        targetStarted = *started;
    }

    // The remembered window is still the one of the same running process.
    bool targetStillExists() const {
        if (!target) {
            return false;
        }
        const std::optional<qint64> process = processOf(target.get());
        if (process != targetProcess || processStartTime(targetProcess) != targetStarted) {
            return false;
        }
        AtspiStateSet* states = atspi_accessible_get_state_set(target.get());
        if (!states) {
            return false;
        }
        const bool defunct = atspi_state_set_contains(states, ATSPI_STATE_DEFUNCT);
        g_object_unref(states);
        return !defunct;
    }
};

AtspiAutofillHandler::AtspiAutofillHandler(std::shared_ptr<MethodChannels> channels)
    : m_channels(std::move(channels)), m_impl(std::make_unique<Impl>()) {
    m_channels->setHandler(autofillChannel::name,
                           [this](const MethodCall& call) { return handleAutofillCall(call); });
    if (!initAtspiOnce()) {
        return;
    }
    m_impl->listener = atspi_event_listener_new(&Impl::onEvent, m_impl.get(), nullptr);
    GError* error = nullptr;
    if (!atspi_event_listener_register(m_impl->listener, "window:activate", &error)) {
        failed(error);
        g_object_unref(m_impl->listener);
        m_impl->listener = nullptr;
        logLine(kTag, QStringLiteral("window changes cannot be followed"));
    }
}

AtspiAutofillHandler::~AtspiAutofillHandler() {
    m_channels->setHandler(autofillChannel::name, nullptr);
    if (m_impl->listener) {
        GError* error = nullptr;
        atspi_event_listener_deregister(m_impl->listener, "window:activate", &error);
        failed(error);
        g_object_unref(m_impl->listener);
    }
}

bool AtspiAutofillHandler::listening() const {
    return m_impl->listener != nullptr;
}

qint64 AtspiAutofillHandler::targetProcess() const {
    return m_impl->target ? m_impl->targetProcess : 0;
}

MethodReply AtspiAutofillHandler::handleAutofillCall(const MethodCall& call) {
    if (call.method == autofillChannel::checkPermission) {
        return MethodReply::success(true);
    }
    if (call.method == autofillChannel::requestPermission) {
        return MethodReply::success();
    }
    if (call.method == autofillChannel::fillCredentials) {
        if (call.arguments.typeId() != QMetaType::QVariantMap) {
            return MethodReply::error(autofillChannel::invalidArgs, QStringLiteral("Expected map"));
        }
        const QVariantMap map = call.arguments.toMap();
        FillArguments arguments;
        arguments.username = textArgument(map, autofillChannel::usernameKey);
        arguments.password = textArgument(map, autofillChannel::passwordKey);
        return fillTargetWindowFields(arguments);
    }
    return MethodReply::notImplemented();
}

MethodReply AtspiAutofillHandler::fillTargetWindowFields(const FillArguments& arguments) {
    const auto noTarget = [] {
        return MethodReply::error(autofillChannel::noTarget, QStringLiteral("no_target"));
    };
    if (!m_impl->targetStillExists()) {
        return noTarget();
    }
    AtspiAccessible* window = m_impl->target.get();
    // Cached states may lag behind a field that was just disabled.
    atspi_accessible_clear_cache(window);
    const std::optional<std::vector<AccessibleRef>> fields = textFieldsOf(window);
    if (!fields) {
        return MethodReply::error(autofillChannel::axFailed, QStringLiteral("ax_failed"));
    }
    Slot username{arguments.username};
    Slot password{arguments.password};
    for (const AccessibleRef& field : *fields) {
        if (username.set && password.set) {
            break;
        }
        const std::optional<FieldState> state = usableField(field.get());
        if (!state) {
            continue;
        }
        Slot& slot = state->password ? password : username;
        if (!slot.wanted()) {
            continue;
        }
        // The walk takes a while: the program may have ended and its process id been reused.
        if (!m_impl->targetStillExists()) {
            return noTarget();
        }
        slot.offer(field.get());
    }
    // Back to the window the user left, whether or not a field took a value.
    if (AtspiComponent* component = atspi_accessible_get_component_iface(window)) {
        GError* error = nullptr;
        atspi_component_grab_focus(component, &error);
        failed(error);
        g_object_unref(component);
    }
    if (username.failedToSet() || password.failedToSet()) {
        return MethodReply::error(autofillChannel::fillFailed, QStringLiteral("fill_failed"));
    }
    if (username.set || password.set) {
        return MethodReply::success();
    }
    return MethodReply::error(autofillChannel::noFields, QStringLiteral("no_fields"));
}

const Provider<AtspiAutofillHandler> atspiAutofillHandlerProvider{
    "atspiAutofillHandlerProvider", [](ProviderContainer& c) {
        return std::make_shared<AtspiAutofillHandler>(c.read(methodChannelsProvider));
    }};

} // namespace kelvory
