/*
 * Builds the small widgets the account screens share. Their looks come mostly from role and tone
 * properties that the style sheet matches, while button icons are coloured separately to suit the
 * label. Widgets belong to the parent passed in, except the app bar, which is made without one.
 * Where a function hands back an inner label through a pointer, that pointer is written
 * unconditionally and must not be null.
 */
#include "account/ui/account_widgets.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/page_widgets.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

StatusChip::StatusChip(const QString& text, const char* tone, QWidget* parent) : QLabel(text, parent) {
    // Without this QLabel would guess the format, and a text such as "<b>x</b>" would lose its
    // tags.
    setTextFormat(Qt::PlainText);
    // Maximum keeps the chip at its size hint, so a wide row does not stretch it.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    QFont f = font();
    f.setPixelSize(11);
    f.setWeight(QFont::DemiBold);
    setFont(f);
    setProperty(roles::kToneProperty, QString::fromLatin1(tone));
    setRole(this, roles::kStatusChip);
}

QColor StatusChip::chipColor() const {
    // Style sheet colours enter the palette only when the widget is polished; before the first
    // show the palette would still give the unstyled colour.
    ensurePolished();
    return palette().color(foregroundRole());
}

QLabel* makeAvatar(IconGlyph glyph, QWidget* parent) {
    auto* avatar = makeIconLabel(glyph, 22, parent);
    // The 22 px glyph sits centred in the 40 px square, with 9 px left on each side.
    avatar->setFixedSize(40, 40);
    avatar->setAlignment(Qt::AlignCenter);
    setRole(avatar, roles::kAvatar);
    return avatar;
}

QPushButton* makeActionButton(QWidget* parent, const char* objectName, ButtonLook look, IconGlyph glyph,
                              bool compact) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    if (compact) {
        button->setProperty(roles::kCompactProperty, true);
    }
    // A member pointer names the colour instead of fixing its value, so the icon can be redrawn
    // from another scheme. Primary stands for the outlined and text looks; the other cases replace
    // it.
    SchemeColor icon = &ColorScheme::primary;
    switch (look) {
    case ButtonLook::filled:
        icon = &ColorScheme::onPrimary;
        setRole(button, roles::kFilledButton);
        break;
    case ButtonLook::filledError:
        icon = &ColorScheme::onError;
        // The filled and outlined error looks share the role of their plain look and differ by
        // this tone, whereas textError has a role of its own and sets no tone.
        button->setProperty(roles::kToneProperty, QString::fromLatin1(roles::kToneError));
        setRole(button, roles::kFilledButton);
        break;
    case ButtonLook::outlined:
        setRole(button, roles::kOutlinedButton);
        break;
    case ButtonLook::outlinedError:
        icon = &ColorScheme::error;
        button->setProperty(roles::kToneProperty, QString::fromLatin1(roles::kToneError));
        setRole(button, roles::kOutlinedButton);
        break;
    case ButtonLook::text:
        setRole(button, roles::kTextButton);
        break;
    case ButtonLook::textError:
        icon = &ColorScheme::error;
        setRole(button, roles::kDestructiveButton);
        break;
    }
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(themedIcon(glyph, icon, 18));
    return button;
}

QFrame* makeIntroCard(QWidget* parent, const char* objectName, const char* textName, QLabel** text) {
    auto* card = new SectionCard(QString(), parent);
    card->setObjectName(QString::fromLatin1(objectName));
    auto* shield = makeIconLabel(icons::shield, 24, card);
    setRole(shield, roles::kAccent);
    *text = plainLabel(card, textName);
    (*text)->setWordWrap(true);
    // Aligned to the top, the shield stays beside the first line when the text wraps.
    Row{Cell{shield, 0, Qt::AlignTop}, Cell{*text, 1}}.spacing(12).addTo(card->contentLayout());
    return card;
}

QWidget* makeEmptyPlaceholder(QWidget* parent, IconGlyph glyph, const char* objectName, const char* textName,
                              QLabel** text) {
    auto* empty = new QWidget(parent);
    empty->setObjectName(QString::fromLatin1(objectName));
    auto* icon = makeIconLabel(glyph, 64, empty);
    setRole(icon, roles::kMuted);
    *text = plainLabel(empty, textName, roles::kMuted);
    (*text)->setAlignment(Qt::AlignCenter);
    (*text)->setWordWrap(true);
    Column{Cell{icon, 0, Qt::AlignHCenter}, *text}.attachTo(empty);
    return empty;
}

QString buttonText(QString text) {
    // Qt takes a single "&" in a button's text as a shortcut mark, so "A & B" is passed as "A &&
    // B" to show as written. Apply it once only: a second pass would double the marks again and
    // show two.
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

AppBar* makeAccountAppBar(QWidget* screen) {
    auto* appBar = new AppBar;
    appBar->setObjectName(QStringLiteral("appBar"));
    QToolButton* back = appBar->setBackButton("backButton");
    // The navigator is looked up at the click, not while the bar is being built, when the screen
    // may not be inside one yet. With none found the click does nothing. The screen is the context
    // object, so the connection ends with it.
    QObject::connect(back, &QToolButton::clicked, screen, [screen] {
        if (auto* navigator = Navigator::of(screen)) {
            navigator->pop();
        }
    });
    return appBar;
}

} // namespace kelvory
