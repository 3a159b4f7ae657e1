#pragma once

#include <QPixmap>
#include <QString>

namespace kelvory {

// The bundle's asset folder: "data" beside the program (where the runner finds libapp.so),
// unless set otherwise (tests point it at their own pictures).
QString assetRoot();
void setAssetRoot(const QString& folder);

// A picture of the bundle by its path inside it ("assets/images/bg_dark.png"); a null pixmap
// when it is missing or unreadable, never an error.
QPixmap loadAssetPicture(const QString& relativePath);

} // namespace kelvory
