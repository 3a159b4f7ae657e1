#pragma once

#include <QLabel>

namespace kelvory {

// A one-line label that cuts its text with an ellipsis to the width it gets instead of growing;
// the whole text stays its tooltip and accessible name.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QString fullText() const { return m_full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString m_full;
};

} // namespace kelvory
