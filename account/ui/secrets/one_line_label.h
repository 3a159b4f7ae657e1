#pragma once

#include "account/secrets/secrets_state.h"
#include "kit/icons.h"
#include "l10n/app_localizations.h"
#include "platform/failure.h"

#include <QLabel>
#include <QWidget>

namespace kelvory {

// A one-line label that cuts its text with an ellipsis to the width it gets.
class OneLineLabel : public QLabel {
    Q_OBJECT
public:
    explicit OneLineLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QString fullText() const { return m_text; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString m_text;
};

} // namespace kelvory
