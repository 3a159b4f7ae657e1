// mDNS browsing through the Avahi daemon's client library.
//
// Avahi's client is driven by a poll loop of its own. Rather than feeding that loop into the
// Qt event loop, each browsing run gets Avahi's threaded poll: its callbacks run on Avahi's
// thread and only post copies of what they saw to the browser object on the UI thread.
// Creating the client talks to the daemon over the system D-Bus and may block, so it runs on
// a worker, as does the teardown (which joins the poll thread).
#include "platform/mdns_browser.h"

#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/log.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <QFuture>
#include <QHash>
#include <QMetaObject>
#include <QtConcurrent>

#include <QCoroFuture>

#include <atomic>
#include <mutex>

namespace kelvory {

namespace {

const QString kMdnsTag = QStringLiteral("mDNS");

// What Avahi's thread hands over: copies only.
struct RawEvent {
    MdnsEventKind kind = MdnsEventKind::found;
    QString instance; // interface, protocol, name, type and domain: one sighting of a service
    MdnsService service;
    QString error;
};

class AvahiSession;
using Deliver = std::function<void(const AvahiSession*, RawEvent)>;

// One sighting of a service instance: it is told apart by interface, protocol, name, type
// and domain.
RawEvent sighting(MdnsEventKind kind, AvahiIfIndex interface, AvahiProtocol protocol, const char* name,
                  const char* type, const char* domain) {
    RawEvent e;
    e.kind = kind;
    e.service.name = QString::fromUtf8(name);
    e.service.type = QString::fromUtf8(type);
    e.service.domain = QString::fromUtf8(domain);
    e.instance = QStringLiteral("%1|%2|%3|%4|%5")
                     .arg(interface)
                     .arg(protocol)
                     .arg(e.service.name, e.service.type, e.service.domain);
    return e;
}

QList<MdnsTxtEntry> txtEntries(AvahiStringList* list) {
    QList<MdnsTxtEntry> out;
    for (AvahiStringList* l = list; l; l = avahi_string_list_get_next(l)) {
        char* key = nullptr;
        char* value = nullptr;
        size_t size = 0;
        if (avahi_string_list_get_pair(l, &key, &value, &size) < 0) {
            continue;
        }
        MdnsTxtEntry entry{QString::fromUtf8(key), std::nullopt};
        if (value) {
            entry.value = QString::fromUtf8(value, static_cast<qsizetype>(size));
        }
        avahi_free(key);
        avahi_free(value);
        // Avahi keeps a received record's strings last to first.
        out.prepend(std::move(entry));
    }
    return out;
}

// The Avahi objects of one browsing run.
class AvahiSession {
public:
    AvahiSession(QObject* receiver, Deliver deliver, QByteArray type)
        : m_receiver(receiver), m_deliver(std::move(deliver)), m_type(std::move(type)) {}
    ~AvahiSession() { tearDown(); }
    AvahiSession(const AvahiSession&) = delete;
    AvahiSession& operator=(const AvahiSession&) = delete;

    // On a worker: connects to the daemon, creates the browser and starts the poll thread.
    // Gives the reason when the daemon cannot be reached; nothing is left running then.
    std::optional<QString> open() {
        std::lock_guard lock(m_mutex);
        m_poll = avahi_threaded_poll_new();
        if (!m_poll) {
            return QStringLiteral("the poll thread could not be made");
        }
        int error = 0;
        m_client = avahi_client_new(avahi_threaded_poll_get(m_poll), AvahiClientFlags(0),
                                    &AvahiSession::onClient, this, &error);
        if (!m_client) {
            freeLocked();
            return QString::fromUtf8(avahi_strerror(error));
        }
        if (!avahi_service_browser_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, m_type.constData(),
                                       nullptr, AvahiLookupFlags(0), &AvahiSession::onBrowse, this)) {
            const QString reason = QString::fromUtf8(avahi_strerror(avahi_client_errno(m_client)));
            freeLocked();
            return reason;
        }
        m_open.store(true);
        if (avahi_threaded_poll_start(m_poll) < 0) {
            m_open.store(false);
            freeLocked();
            return QStringLiteral("the poll thread did not start");
        }
        m_pollRunning = true;
        return std::nullopt;
    }

    // Stops the poll thread (joined) and frees everything; nothing is posted afterwards.
    void tearDown() {
        std::lock_guard lock(m_mutex);
        m_open.store(false);
        freeLocked();
    }

private:
    void freeLocked() {
        if (m_pollRunning) {
            avahi_threaded_poll_stop(m_poll);
            m_pollRunning = false;
        }
        if (m_client) {
            avahi_client_free(m_client); // frees the browser and every resolver with it
            m_client = nullptr;
        }
        if (m_poll) {
            avahi_threaded_poll_free(m_poll);
            m_poll = nullptr;
        }
    }

    void post(RawEvent event) {
        if (!m_open.load()) {
            return;
        }
        // Queued to the receiver's thread; the receiver outlives the poll thread, and Qt drops
        // what is still queued when the receiver goes.
        QMetaObject::invokeMethod(
            m_receiver, [deliver = m_deliver, self = this, e = std::move(event)]() { deliver(self, e); },
            Qt::QueuedConnection);
    }

    static void onClient(AvahiClient* client, AvahiClientState state, void* userdata) {
        if (state == AVAHI_CLIENT_FAILURE) {
            auto* self = static_cast<AvahiSession*>(userdata);
            RawEvent e;
            e.kind = MdnsEventKind::failed;
            e.error = QString::fromUtf8(avahi_strerror(avahi_client_errno(client)));
            self->post(std::move(e));
        }
    }

    static void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                         AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<AvahiSession*>(userdata);
        AvahiClient* client = avahi_service_browser_get_client(browser);
        RawEvent e;
        switch (event) {
        case AVAHI_BROWSER_REMOVE:
            self->post(sighting(MdnsEventKind::lost, interface, protocol, name, type, domain));
            return;
        case AVAHI_BROWSER_NEW:
            e = sighting(MdnsEventKind::found, interface, protocol, name, type, domain);
            self->post(e);
            // Runs on the poll thread, inside its loop: no lock needed.
            if (!avahi_service_resolver_new(client, interface, protocol, name, type, domain,
                                            AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &AvahiSession::onResolve,
                                            self)) {
                e.kind = MdnsEventKind::resolveFailed;
                e.error = QString::fromUtf8(avahi_strerror(avahi_client_errno(client)));
                self->post(std::move(e));
            }
            return;
        case AVAHI_BROWSER_FAILURE:
            e.kind = MdnsEventKind::failed;
            e.error = QString::fromUtf8(avahi_strerror(avahi_client_errno(client)));
            self->post(std::move(e));
            return;
        case AVAHI_BROWSER_ALL_FOR_NOW:
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            return;
        }
    }

    static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                          AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                          const char* hostName, const AvahiAddress* address, uint16_t port,
                          AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<AvahiSession*>(userdata);
        RawEvent e = sighting(MdnsEventKind::resolved, interface, protocol, name, type, domain);
        if (event == AVAHI_RESOLVER_FOUND) {
            e.service.hostName = hostName ? QString::fromUtf8(hostName) : QString();
            if (address) {
                char text[AVAHI_ADDRESS_STR_MAX] = {};
                if (avahi_address_snprint(text, sizeof text, address)) {
                    e.service.address = QString::fromLatin1(text);
                }
            }
            e.service.port = port;
            e.service.txt = txtEntries(txt);
        } else {
            e.kind = MdnsEventKind::resolveFailed;
            e.error = QString::fromUtf8(
                avahi_strerror(avahi_client_errno(avahi_service_resolver_get_client(resolver))));
        }
        avahi_service_resolver_free(resolver);
        self->post(std::move(e));
    }

    QObject* m_receiver;
    Deliver m_deliver;
    QByteArray m_type;
    std::mutex m_mutex;
    std::atomic<bool> m_open{false};
    AvahiThreadedPoll* m_poll = nullptr;
    AvahiClient* m_client = nullptr;
    bool m_pollRunning = false;
};

class AvahiMdnsBrowser final : public MdnsBrowser {
public:
    explicit AvahiMdnsBrowser(const QString& type) : m_type(type.toUtf8()) {}

    ~AvahiMdnsBrowser() override {
        // Nothing may post to this object once it is gone: finish the jobs in flight and
        // stop the poll thread here.
        m_opening.waitForFinished();
        m_closing.waitForFinished();
        if (m_session) {
            m_session->tearDown();
        }
    }

    QCoro::Task<> start() override {
        if (m_session) {
            co_return;
        }
        const Deliver deliver = [this](const AvahiSession* from, RawEvent e) { handle(from, std::move(e)); };
        auto session = std::make_shared<AvahiSession>(this, deliver, m_type);
        m_session = session;
        m_resolved.clear();
        QPointer<AvahiMdnsBrowser> guard(this);
        QFuture<std::optional<QString>> opening = QtConcurrent::run([session] { return session->open(); });
        m_opening = opening;
        const std::optional<QString> failure = co_await opening;
        // Not a step: the discovery service awaits start and stop as a plain end once the browser
        // is gone, and a step would throw ContextGone into it.
        if (!alive(guard) || m_session != session) {
            co_return; // stopped meanwhile; the stop tears the run down
        }
        if (failure) {
            m_session.reset();
            logLine(kMdnsTag, QStringLiteral("browsing unavailable: ") + *failure);
            throw AppError(QStringLiteral("mdns_unavailable"), *failure);
        }
        MdnsEvent started;
        started.kind = MdnsEventKind::started;
        emit serviceEvent(started);
    }

    QCoro::Task<> stop() override {
        // Checked by hand for the same reason as in start.
        QPointer<AvahiMdnsBrowser> guard(this);
        if (m_opening.isRunning()) {
            QFuture<std::optional<QString>> opening = m_opening;
            co_await opening;
            if (!alive(guard)) {
                co_return;
            }
        }
        std::shared_ptr<AvahiSession> session = std::move(m_session);
        m_session.reset();
        m_resolved.clear();
        if (!session) {
            co_return;
        }
        QFuture<void> closing = QtConcurrent::run([session] { session->tearDown(); });
        m_closing = closing;
        co_await closing;
        if (!alive(guard)) {
            co_return;
        }
        MdnsEvent stopped;
        stopped.kind = MdnsEventKind::stopped;
        emit serviceEvent(stopped);
    }

private:
    struct Resolution {
        QString hostName;
        QString address;
        int port = 0;
        QString key() const {
            return (hostName.isEmpty() ? address : hostName) + QLatin1Char(':') + QString::number(port);
        }
    };

    void handle(const AvahiSession* from, RawEvent e) {
        if (!m_session || m_session.get() != from) {
            return; // a run that has been stopped
        }
        MdnsEvent out{e.kind, std::move(e.service), std::move(e.error)};
        if (e.kind == MdnsEventKind::resolved) {
            m_resolved.insert(e.instance,
                              Resolution{out.service.hostName, out.service.address, out.service.port});
        } else if (e.kind == MdnsEventKind::lost) {
            const auto found = m_resolved.constFind(e.instance);
            if (found != m_resolved.constEnd()) {
                const Resolution gone = *found;
                m_resolved.erase(found);
                bool stillSeen = false;
                for (const Resolution& other : std::as_const(m_resolved)) {
                    stillSeen = stillSeen || other.key() == gone.key();
                }
                if (!stillSeen) {
                    out.service.hostName = gone.hostName;
                    out.service.address = gone.address;
                    out.service.port = gone.port;
                }
            }
        } else if (e.kind == MdnsEventKind::failed) {
            logLine(kMdnsTag, QStringLiteral("browsing failed: ") + out.error);
        }
        emit serviceEvent(out);
    }

    QByteArray m_type;
    std::shared_ptr<AvahiSession> m_session; // the run that is starting or running
    QFuture<std::optional<QString>> m_opening;
    QFuture<void> m_closing;
    QHash<QString, Resolution> m_resolved;
};

class AvahiBrowserFactory final : public MdnsBrowserFactory {
public:
    std::unique_ptr<MdnsBrowser> createBrowser(const QString& serviceType) override {
        return std::make_unique<AvahiMdnsBrowser>(serviceType);
    }
};

} // namespace

std::optional<QList<MdnsTxtEntry>> parseMdnsTxtRecord(const QByteArray& rdata) {
    AvahiStringList* list = nullptr;
    if (avahi_string_list_parse(rdata.constData(), static_cast<size_t>(rdata.size()), &list) < 0) {
        return std::nullopt;
    }
    QList<MdnsTxtEntry> out = txtEntries(list);
    avahi_string_list_free(list);
    return out;
}

std::shared_ptr<MdnsBrowserFactory> createAvahiBrowserFactory() {
    return std::make_shared<AvahiBrowserFactory>();
}

} // namespace kelvory
