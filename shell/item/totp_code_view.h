#pragma once

#include "platform/provider_container.h"
#include "tools/totp_code_notifier.h"

#include <QWidget>

#include <memory>

class QLabel;
class QToolButton;

namespace kelvory {

// A login's current one-time code with its countdown ring and a copy button (a sensitive,
// self-clearing copy), or the invalid-secret text when the TOTP value gives no secret.
class TotpCodeView : public QWidget {
    Q_OBJECT
public:
    TotpCodeView(ProviderContainer& container, const QString& totpText, QWidget* parent = nullptr);
    ~TotpCodeView() override;

    void setTotpText(const QString& totpText);
    const TotpCodeNotifier& notifier() const { return *m_notifier; }
    QString shownCode() const;

private:
    class Countdown;
    void render();

    std::unique_ptr<TotpCodeNotifier> m_notifier;
    QLabel* m_caption;
    QWidget* m_row;
    Countdown* m_countdown;
    QLabel* m_code;
    QToolButton* m_copy;
    QLabel* m_invalid;
};

} // namespace kelvory
