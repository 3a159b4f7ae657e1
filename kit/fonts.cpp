#include "kit/fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>

namespace kelvory {

namespace {

// What the app sets in a fixed face: codes, keys, URIs and generated values.
constexpr QStringView kSample = u"0123456789 AMWimw.:/-=+";

QFont sized(QFont font, int pixelSize, QFont::Weight weight) {
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

// The family chosen for a weight; found once, the installed fonts do not change under the app.
QString chosenFamily(QFont::Weight weight) {
    static QHash<int, QString> chosen;
    const auto it = chosen.constFind(weight);
    if (it != chosen.constEnd()) {
        return *it;
    }
    const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QString family = QFontInfo(system).family();
    // Measured at a middle size: hinting at a few pixels can round unlike advances alike.
    if (!hasEvenAdvances(sized(system, 20, weight), kSample)) {
        for (const QString& candidate : QFontDatabase::families()) {
            if (!QFontDatabase::isFixedPitch(candidate) && !candidate.contains(QLatin1String("Mono"))) {
                continue;
            }
            QFont font(candidate);
            if (QFontInfo(font).family() == candidate && hasEvenAdvances(sized(font, 20, weight), kSample)) {
                family = candidate;
                break;
            }
        }
    }
    chosen.insert(weight, family);
    return family;
}

} // namespace

bool hasEvenAdvances(const QFont& font, QStringView sample) {
    QFont plain = font;
    plain.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    const QFontMetricsF metrics(plain);
    std::optional<qreal> first;
    for (const QChar c : sample) {
        const qreal advance = metrics.horizontalAdvance(c);
        if (!first) {
            first = advance;
        } else if (qAbs(advance - *first) > 0.01) {
            return false;
        }
    }
    return true;
}

QFont fixedPitchFont(int pixelSize, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setFamilies({chosenFamily(weight)});
    return sized(font, pixelSize, weight);
}

} // namespace kelvory
