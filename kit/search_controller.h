#pragma once

#include <QObject>
#include <QString>

namespace kelvory {

// The search text of a home and the requests to focus its field. The home owns it, so the text
// survives a switch between its wide and narrow layouts; the layouts bind their field to it.
class SearchController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QString text() const { return m_text; }
    void setText(const QString& text) {
        if (text != m_text) {
            m_text = text;
            emit textChanged(m_text);
        }
    }
    // The search shortcut asks the shown layout to focus its field.
    void requestFocus() { emit focusRequested(); }

signals:
    void textChanged(const QString& text);
    void focusRequested();

private:
    QString m_text;
};

} // namespace kelvory
