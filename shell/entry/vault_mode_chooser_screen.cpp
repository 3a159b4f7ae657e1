/*
 * Asks where the vault should live and stores the answer. Two VaultModeOptionCard widgets turn
 * mouse and key input into one chosen signal, and the screen connects each to chooseVaultMode with
 * its own mode string. The first choice sets m_busy, which blocks later ones while storeVaultMode
 * runs. The screen does not navigate itself.
 */
#include "shell/entry/vault_mode_chooser_screen.h"

#include "kit/kit_roles.h"
#include "kit/texts.h"
#include "kit/widgets/accessible_roles.h"
#include "kit/widgets/brand_widgets.h"
#include "kit/widgets/centered_form_panel.h"
#include "kit/widgets/screen_background.h"
#include "shell/entry/entry_widgets.h"

#include "core/secure_storage.h"
#include "platform/run_for.h"
#include "session/vault_mode.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace kelvory {

// The icon label takes m_square as its parent, so m_square has to stay declared before m_icon in
// the class.
VaultModeOptionCard::VaultModeOptionCard(IconGlyph icon, QWidget* parent)
    : QFrame(parent), m_glyph(icon), m_square(new QFrame(this)), m_icon(new QLabel(m_square)),
      m_title(plainLabel(this, "optionTitle")), m_subtitle(plainLabel(this, "optionSubtitle", roles::kMuted)),
      m_chevron(new QLabel(this)) {
    setProperty(roles::kProperty, roles::kCard);
    // A plain frame takes no keyboard focus. Without this, Tab would skip the card and
    // keyPressEvent would get no keys.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Makes assistive tools announce the frame as a button; setTexts supplies the name and
    // description that go with it.
    setAccessibleRole(this, QAccessible::PushButton);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(16);
    m_square->setObjectName(QStringLiteral("optionIconSquare"));
    m_square->setProperty(roles::kProperty, roles::kOptionIconSquare);
    m_square->setFixedSize(52, 52);
    auto* squareLayout = new QVBoxLayout(m_square);
    squareLayout->setContentsMargins(0, 0, 0, 0);
    squareLayout->addWidget(m_icon, 0, Qt::AlignCenter);
    m_icon->setProperty(roles::kProperty, roles::kOptionIcon);
    m_icon->setFont(iconFont(28));
    m_icon->setText(icon.text());
    row->addWidget(m_square, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::DemiBold);
    titleFont.setPixelSize(16);
    m_title->setFont(titleFont);
    QFont small = m_subtitle->font();
    small.setPixelSize(13);
    m_subtitle->setFont(small);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    // The text column has the only stretch in the row, so it takes the spare width and keeps the
    // chevron at the right edge.
    row->addLayout(texts, 1);
    m_chevron->setProperty(roles::kProperty, roles::kOptionChevron);
    m_chevron->setFont(iconFont(24));
    m_chevron->setText(icons::chevronRight.text());
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
}

// The accessible texts are set along with the labels, because a frame does not derive them from
// its children.
void VaultModeOptionCard::setTexts(const QString& title, const QString& subtitle) {
    m_title->setText(title);
    m_subtitle->setText(subtitle);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
}

QString VaultModeOptionCard::title() const {
    return m_title->text();
}

// Qt keeps sending mouse events to the pressed widget, so a release can arrive from outside, for
// example at x = -5. The rect test lets the user drag off the card to cancel, as with a button.
void VaultModeOptionCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit chosen();
    }
}

// Key_Return is the main key and Key_Enter the one on the keypad. A held key repeats and emits
// chosen again, which chooseVaultMode absorbs through m_busy. Other keys go on to the base class.
void VaultModeOptionCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        emit chosen();
        return;
    }
    QFrame::keyPressEvent(event);
}

VaultModeChooserScreen::VaultModeChooserScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("VaultModeChooserScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Shares the spare height equally with the stretch at the end, which centers the column
    // vertically.
    column->addStretch(1);
    column->addWidget(new BrandLogo(72, content), 0, Qt::AlignHCenter);
    addGap(column, 24);
    auto* heading = plainLabel(content, "chooserHeading", roles::kTitle);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    addGap(column, 8);
    auto* subtitle = plainLabel(content, "chooserSubtitle", roles::kMuted);
    subtitle->setAlignment(Qt::AlignCenter);
    column->addWidget(subtitle);
    addGap(column, 40);
    m_server = new VaultModeOptionCard(icons::cloudQueue, content);
    m_server->setObjectName(QStringLiteral("chooseServerMode"));
    column->addWidget(m_server);
    addGap(column, 16);
    m_local = new VaultModeOptionCard(icons::lockOutline, content);
    m_local->setObjectName(QStringLiteral("chooseStandaloneMode"));
    column->addWidget(m_local);
    column->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ScreenBackground(new CenteredFormPanel(content, nullptr, 440)));

    // decideHome compares the stored mode with exactly "server" and "standalone". A different
    // spelling here would lead back to the chooser.
    connect(m_server, &VaultModeOptionCard::chosen, this,
            [this] { chooseVaultMode(QStringLiteral("server")); });
    connect(m_local, &VaultModeOptionCard::chosen, this,
            [this] { chooseVaultMode(QStringLiteral("standalone")); });
    bindTexts(this, [this, heading, subtitle](const AppLocalizations& l) {
        heading->setText(l.welcomeTitle());
        subtitle->setText(l.chooseHowToUseApp());
        m_server->setTexts(l.connectToServer(), l.syncWithServerDescription());
        m_local->setTexts(l.localVault(), l.keepEverythingOnDevice());
    });
}

void VaultModeChooserScreen::chooseVaultMode(const QString& mode) {
    if (m_busy) {
        return;
    }
    // Busy stays set: the home routing replaces this screen once the mode is read back. A failed
    // write reads back as no mode, and the router shows a new chooser.
    m_busy = true;
    // Disabling gives visible feedback and stops input at the cards; m_busy also covers direct
    // calls of chooseVaultMode.
    m_server->setEnabled(false);
    m_local->setEnabled(false);
    // The lambda is a coroutine and captures nothing on purpose. Captures live in the lambda
    // object, which is gone at the end of this statement, while parameters are copied into the
    // coroutine frame and last across co_await. That is why the mode is taken as a QString by
    // value. The container is passed as a pointer and has to outlive the write.
    runFor(
        this,
        [](ProviderContainer* c, QString chosen) -> QCoro::Task<> {
            co_await storeVaultMode(*c, chosen);
        }(&m_container, mode),
        QStringLiteral("VaultModeChooserScreen"));
}

} // namespace kelvory
