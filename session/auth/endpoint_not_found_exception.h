#pragma once

#include "platform/app_error.h"

#include <QString>

namespace kelvory {

// A failure of the identity calls that the session tells apart: an AppError with its own code,
// its what() text the kind's name, as the log has always shown it.
//
// No identity endpoint answered where it was looked for (404): url() is the last one tried.
class EndpointNotFoundException : public AppError {
public:
    explicit EndpointNotFoundException(QString url)
        : AppError(QStringLiteral("endpoint_not_found"), QStringLiteral("URL: ") + url,
                   ("EndpointNotFoundException: " + url).toStdString()),
          m_url(std::move(url)) {}
    const QString& url() const { return m_url; }

private:
    QString m_url;
};

} // namespace kelvory
