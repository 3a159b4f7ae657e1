#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

namespace kelvory::test {

// build/<preset>/screenshots/, beside the test folders, where someone looks at the grabs.
inline QString screenshotDir() {
    const QString dir =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../../screenshots"));
    QDir().mkpath(dir);
    return dir;
}

// Grabs the widget into <name>.png there; an empty grab fails the test.
inline void saveScreenshot(QWidget& widget, const QString& name) {
    const QImage image = widget.grab().toImage();
    ASSERT_FALSE(image.isNull());
    ASSERT_GT(image.width(), 0);
    EXPECT_TRUE(image.save(QDir(screenshotDir()).filePath(name + QStringLiteral(".png"))))
        << name.toStdString();
}

} // namespace kelvory::test
