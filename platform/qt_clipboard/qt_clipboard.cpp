/*
 * Passes text to and from the desktop clipboard through Qt, each write replacing what it held.
 */
#include "platform/qt_clipboard/qt_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace kelvory {

void QtClipboard::setText(const QString& text, bool sensitive) {
    auto* mime = new QMimeData; // the clipboard takes ownership
    mime->setText(text);
    if (sensitive) {
        // A second format beside the text: pasting is unchanged, and clipboard managers that know
        // the hint can skip it.
        mime->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    }
    QGuiApplication::clipboard()->setMimeData(mime);
}

QString QtClipboard::text() const {
    return QGuiApplication::clipboard()->text();
}

} // namespace kelvory
