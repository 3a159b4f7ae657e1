#pragma once

#include "platform/provider_container.h"
#include "tools/totp_code_notifier.h"

#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>

class QLabel;
class QToolButton;

namespace kelvory {

// A login's current one-time code with its countdown ring and a copy button (a sensitive,
// self-clearing copy), or the invalid-secret text when the TOTP value gives no secret. The
// copy waits for the guard (the item's re-prompt gate) when one is given.
class TotpCodeView : public QWidget {
    Q_OBJECT
public:
    using Guard = std::function<QCoro::Task<bool>()>;
    TotpCodeView(ProviderContainer& container, const QString& totpText, Guard guard = {},
                 QWidget* parent = nullptr);
    ~TotpCodeView() override;

    void setTotpText(const QString& totpText);
    const TotpCodeNotifier& notifier() const { return *m_notifier; }
    QString shownCode() const;

private:
    class Countdown;
    void render();
    QCoro::Task<> copy();

    std::unique_ptr<TotpCodeNotifier> m_notifier;
    Guard m_guard;
    QLabel* m_caption;
    QWidget* m_row;
    Countdown* m_countdown;
    QLabel* m_code;
    QToolButton* m_copy;
    QLabel* m_invalid;
};

} // namespace kelvory
