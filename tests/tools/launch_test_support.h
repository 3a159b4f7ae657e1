#pragma once

#include "platform/app_error.h"
#include "platform/autofill_channel.h"
#include "platform/method_channel.h"
#include "tools/system_opener.h"

#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace kelvory::test {

// The system opener as the tests see it: the schemes it says it can open, every URI it was
// handed, and a launch that reports failure or throws when told to.
struct RecordingOpener final : SystemOpener {
    QStringList registered = {QStringLiteral("http"), QStringLiteral("https")};
    QStringList queried;
    QStringList launched;
    bool launchSucceeds = true;
    std::optional<QString> launchThrows;
    bool queryThrows = false;

    QCoro::Task<bool> canLaunch(QString, QString scheme) override {
        if (queryThrows) {
            throw AppError(QStringLiteral("query_failed"));
        }
        queried << scheme;
        co_return registered.contains(scheme);
    }
    QCoro::Task<bool> launch(QString uri) override {
        if (launchThrows) {
            throw AppError(QStringLiteral("launch_failed"), *launchThrows);
        }
        launched << uri;
        co_return launchSucceeds;
    }
};

// The native side of the autofill channel as a script: the calls it got and the answer it
// gives to "fillCredentials".
struct ScriptedNativeSide {
    QList<MethodCall> calls;
    MethodReply fillReply = MethodReply::success();

    void serve(MethodChannels& channels) {
        channels.setHandler(autofillChannel::name, [this](const MethodCall& call) {
            calls << call;
            if (call.method == autofillChannel::fillCredentials) {
                return fillReply;
            }
            if (call.method == autofillChannel::requestPermission) {
                return MethodReply::success();
            }
            return MethodReply::notImplemented();
        });
    }
    QStringList methods() const {
        QStringList names;
        for (const MethodCall& c : calls) {
            names << c.method;
        }
        return names;
    }
};

} // namespace kelvory::test
