/*
 * Checks that a text set as sensitive carries a hint format on the system clipboard, and that a
 * later plain text does not.
 */
#include "platform/qt_clipboard/qt_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

using namespace kelvory;

TEST(QtClipboardTest, ASensitiveTextCarriesThePasswordManagerHint) {
    QtClipboard clipboard;
    clipboard.setText(QStringLiteral("s3cret"), true);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime);
    EXPECT_EQ(mime->text(), "s3cret");
    EXPECT_EQ(mime->data(QStringLiteral("x-kde-passwordManagerHint")), "secret");
    EXPECT_EQ(clipboard.text(), "s3cret");

    // Setting a text without the flag must also clear the hint left by the one before.
    clipboard.setText(QString(), false);
    EXPECT_EQ(clipboard.text(), "");
    EXPECT_FALSE(
        QGuiApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("x-kde-passwordManagerHint")));
}
