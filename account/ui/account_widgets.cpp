#include "account/ui/account_widgets.h"

#include "kit/kit_roles.h"
#include "kit/navigator.h"
#include "kit/theme.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/page_widgets.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

StatusChip::StatusChip(const QString& text, std::function<QColor()> color, QWidget* parent)
    : QLabel(text, parent), m_color(std::move(color)) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    QFont f = font();
    f.setPixelSize(11);
    f.setWeight(QFont::DemiBold);
    setFont(f);
    connect(&Theme::instance(), &Theme::changed, this, &StatusChip::restyle);
    restyle();
}

void StatusChip::restyle() {
    const QColor c = m_color();
    setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 12px; "
                       "padding: 2px 8px; }")
            .arg(c.name(QColor::HexArgb), withAlpha(c, 25).name(QColor::HexArgb),
                 withAlpha(c, 120).name(QColor::HexArgb)));
}

QLabel* makeAvatar(IconGlyph glyph, QWidget* parent) {
    auto* avatar = makeIconLabel(glyph, 22, parent);
    avatar->setFixedSize(40, 40);
    avatar->setAlignment(Qt::AlignCenter);
    const auto restyle = [avatar] {
        const ColorScheme& s = currentScheme();
        avatar->setStyleSheet(
            QStringLiteral("QLabel { color: %1; background: %2; border-radius: 20px; }")
                .arg(s.primary.name(QColor::HexArgb), s.primaryContainer.name(QColor::HexArgb)));
    };
    restyle();
    QObject::connect(&Theme::instance(), &Theme::changed, avatar, restyle);
    return avatar;
}

QPushButton* makeActionButton(QWidget* parent, const char* objectName, ButtonLook look, IconGlyph glyph,
                              bool compact) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    switch (look) {
    case ButtonLook::filled:
    case ButtonLook::filledError:
        setRole(button, roles::kFilledButton);
        break;
    case ButtonLook::outlined:
    case ButtonLook::outlinedError:
        setRole(button, roles::kOutlinedButton);
        break;
    case ButtonLook::text:
        setRole(button, roles::kTextButton);
        break;
    case ButtonLook::textError:
        setRole(button, roles::kDestructiveButton);
        break;
    }
    button->setCursor(Qt::PointingHandCursor);
    const auto paint = [button, glyph, look, compact] {
        const ColorScheme& s = currentScheme();
        QColor icon = s.primary;
        QString sheet;
        switch (look) {
        case ButtonLook::filled:
            icon = s.onPrimary;
            break;
        case ButtonLook::filledError:
            icon = s.onError;
            sheet = QStringLiteral(
                        "QPushButton { background: %1; color: %2; } QPushButton:hover { background: %3; }")
                        .arg(s.error.name(QColor::HexArgb), s.onError.name(QColor::HexArgb),
                             s.error.lighter(112).name(QColor::HexArgb));
            break;
        case ButtonLook::outlinedError:
            icon = s.error;
            sheet = QStringLiteral("QPushButton { color: %1; border: 1px solid %1; }")
                        .arg(s.error.name(QColor::HexArgb));
            break;
        case ButtonLook::textError:
            icon = s.error;
            break;
        case ButtonLook::outlined:
        case ButtonLook::text:
            break;
        }
        if (compact) {
            // A card's row of actions: the height and type of a plain button in every look.
            sheet += QStringLiteral(" QPushButton { min-height: 36px; font-size: 14px; padding: 0 16px; }");
        }
        button->setStyleSheet(sheet);
        button->setIcon(glyphIcon(glyph, button->isEnabled() ? icon : withAlpha(s.onSurface, 97), 18));
    };
    paint();
    QObject::connect(&Theme::instance(), &Theme::changed, button, paint);
    return button;
}

QFrame* makeIntroCard(QWidget* parent, const char* objectName, const char* textName, QLabel** text) {
    auto* card = new SectionCard(QString(), parent);
    card->setObjectName(QString::fromLatin1(objectName));
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* shield = makeIconLabel(icons::shield, 24, card);
    setRole(shield, roles::kAccent);
    row->addWidget(shield, 0, Qt::AlignTop);
    *text = plainLabel(card, textName);
    (*text)->setWordWrap(true);
    row->addWidget(*text, 1);
    card->contentLayout()->addLayout(row);
    return card;
}

QWidget* makeEmptyPlaceholder(QWidget* parent, IconGlyph glyph, const char* objectName, const char* textName,
                              QLabel** text) {
    auto* empty = new QWidget(parent);
    empty->setObjectName(QString::fromLatin1(objectName));
    auto* column = new QVBoxLayout(empty);
    auto* icon = makeIconLabel(glyph, 64, empty);
    setRole(icon, roles::kMuted);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    *text = plainLabel(empty, textName, roles::kMuted);
    (*text)->setAlignment(Qt::AlignCenter);
    (*text)->setWordWrap(true);
    column->addWidget(*text);
    return empty;
}

QString buttonText(QString text) {
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

AppBar* makeAccountAppBar(QWidget* screen) {
    auto* appBar = new AppBar;
    appBar->setObjectName(QStringLiteral("appBar"));
    QToolButton* back = appBar->setLeading(icons::arrowBack, "backButton");
    QObject::connect(back, &QToolButton::clicked, screen, [screen] {
        if (auto* navigator = Navigator::of(screen)) {
            navigator->pop();
        }
    });
    return appBar;
}

} // namespace kelvory
