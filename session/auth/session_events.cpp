#include "session/auth/session_events.h"

#include "core/secure_file_deleter.h"
#include "platform/run_for.h"

#include <QCoreApplication>

namespace kelvory {

const Provider<SessionEvents> SessionEventsProvider{
    "SessionEventsProvider", [](ProviderContainer&) {
        auto events = std::make_shared<SessionEvents>();
        const auto clean = [] {
            runFor(QCoreApplication::instance(), SecureFileDeleter::cleanTempDir(),
                   QStringLiteral("SecureFileDeleter"));
        };
        QObject::connect(events.get(), &SessionEvents::locked, events.get(), clean);
        QObject::connect(events.get(), &SessionEvents::signedOut, events.get(), clean);
        return events;
    }};

} // namespace kelvory
