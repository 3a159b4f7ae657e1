#pragma once

#include "platform/provider_container.h"

#include <QString>

#include <QCoroTask>

namespace kelvory {

// The desktop's opener of URIs: the application it registers for a scheme. Tests put a
// recording stand-in in its place.
class SystemOpener {
public:
    virtual ~SystemOpener() = default;
    // Whether an application is registered for the scheme (lower case, without ":").
    virtual QCoro::Task<bool> canLaunch(QString uri, QString scheme) = 0;
    // Hands the URI, exactly as given, to that application; false when it could not be started.
    virtual QCoro::Task<bool> launch(QString uri) = 0;
};

// The freedesktop opener: "xdg-mime query default x-scheme-handler/<scheme>" tells whether an
// application is registered, "xdg-open <uri>" starts it. Both are started with an argument
// list, never through a shell, so no character of a URI is read as a command.
class XdgSystemOpener final : public SystemOpener {
public:
    QCoro::Task<bool> canLaunch(QString uri, QString scheme) override;
    QCoro::Task<bool> launch(QString uri) override;
};

extern const Provider<SystemOpener> systemOpenerProvider;

} // namespace kelvory
