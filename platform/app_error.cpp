#include "platform/app_error.h"

namespace kelvory {

AppError::AppError(QString code, QString message)
    : std::runtime_error(("Exception: " + code).toStdString()), m_code(std::move(code)),
      m_message(std::move(message)) {}

QString AppError::toString() const {
    return QStringLiteral("Exception: ") + m_code;
}

QString errorText(const std::exception& e) {
    if (const auto* app = dynamic_cast<const AppError*>(&e)) {
        return app->toString();
    }
    return QString::fromUtf8(e.what());
}

} // namespace kelvory
