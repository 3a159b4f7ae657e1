/*
 * Loads bundle pictures from an asset folder held in one process-wide string, which the setter
 * replaces and later lookups read.
 */
#include "kit/assets.h"

#include <QCoreApplication>
#include <QDir>

namespace kelvory {

namespace {
QString& rootOverride() {
    static QString root;
    return root;
}
} // namespace

QString assetRoot() {
    // An empty override means the default folder, so setting an empty root restores it.
    if (!rootOverride().isEmpty()) {
        return rootOverride();
    }
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data"));
}

void setAssetRoot(const QString& folder) {
    rootOverride() = folder;
}

QPixmap loadAssetPicture(const QString& relativePath) {
    QPixmap picture;
    if (!picture.load(QDir(assetRoot()).filePath(relativePath))) {
        return {};
    }
    return picture;
}

} // namespace kelvory
