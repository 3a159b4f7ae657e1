/*
 * Supplies the parts that secrets screens share: snack bars, dialog scaffolding, icon buttons, a
 * card's menu and the frame around a list. The frame switches a stack between loading, error and
 * card pages as its owner renders a state; it does not fetch, but turns refresh button, retry and
 * shortcut into one refreshRequested signal. Icon buttons carry their glyph as a property, from
 * which the icon is painted. Dialog parts need an order: secretsFormDialog, then the caller's
 * fields, then addScrollingContent, which measures them.
 */
#include "account/ui/secrets/secrets_widgets.h"
#include "account/ui/secrets/card_menu_button.h"
#include "account/ui/secrets/secrets_list_frame.h"

#include "account/ui/account_widgets.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/snack_bar_host.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/centered_form_panel.h"
#include "kit/widgets/clear_layout.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/progress_ring.h"
#include "l10n/failure_text.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvory {

namespace {
// Name of the dynamic property that holds a button's glyph as a uint. secretsIconButton and
// setIconGlyph write it and paintIconButton reads it back, so it must be set before painting.
constexpr char kGlyphProperty[] = "kelvoryGlyph";

// A list that the server does not know (404) or does not implement (501): this server has no
// Secrets Manager. Other failures read as everywhere else.
QString listErrorText(const AppLocalizations& l, const Failure& failure) {
    // Empty when the failure carries no such status. That case, like a status of 500, falls
    // through to the common text.
    const std::optional<int> status = refusedStatusOf(failure);
    if (status && (*status == 404 || *status == 501)) {
        return l.secretsManagerNotOffered();
    }
    return secretsErrorText(l, failure);
}

void paintIconButton(QToolButton* button) {
    const IconGlyph glyph{static_cast<char16_t>(button->property(kGlyphProperty).toUInt())};
    const int size = button->iconSize().width();
    button->setIcon(themedIcon(glyph, &ColorScheme::onSurfaceVariant, size));
}
} // namespace

// Snack bars use this text directly, so a 404 from a single action is not reported as a server
// without Secrets Manager; only listErrorText makes that distinction.
QString secretsErrorText(const AppLocalizations& l, const Failure& failure) {
    return failureWithDetail(l, failure);
}

// Without a SnackBarHost for the widget the failure is dropped silently; showSecretsMessage does
// the same with its text.
void showSecretsError(QWidget* widget, const Failure& failure) {
    if (auto* snack = SnackBarHost::of(widget)) {
        snack->showError(secretsErrorText(*AppLocalizations::of(widget), failure), kSnackBarMs);
    }
}

void showSecretsMessage(QWidget* widget, const QString& text) {
    if (auto* snack = SnackBarHost::of(widget)) {
        snack->showMessage(text, kSnackBarMs);
    }
}

// Only an empty name gets the unnamed text; a name made of spaces is returned as it is.
QString projectDisplayName(const AppLocalizations& l, const QString& name) {
    return name.isEmpty() ? l.unnamed() : name;
}

QPushButton* dialogButton(QWidget* parent, const char* name, const char* role) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    setRole(button, role);
    // Push buttons in a dialog are auto-default otherwise, and this one would take Enter from the
    // dialog's default button when focused.
    button->setAutoDefault(false);
    return button;
}

SecretsFormDialog secretsFormDialog(QDialog* dialog, int fieldSpacing) {
    SecretsFormDialog form{};
    form.layout = new QVBoxLayout(dialog);
    form.layout->setContentsMargins(24, 24, 24, 16);
    form.layout->setSpacing(16);
    form.title = plainLabel(dialog, "dialogTitle", roles::kTitle);
    form.layout->addWidget(form.title);
    // Has no parent and is not in the layout yet: the caller must place it, for instance with
    // addScrollingContent.
    form.content = new QWidget;
    form.content->setFixedWidth(480);
    form.fields = new QVBoxLayout(form.content);
    form.fields->setContentsMargins(0, 0, 0, 0);
    form.fields->setSpacing(fieldSpacing);
    return form;
}

QScrollArea* addScrollingContent(const SecretsFormDialog& form) {
    auto* scroll = new QScrollArea(form.layout->parentWidget());
    // The content's own widgets are the stops; the area scrolls to the one with the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(form.content);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content is fixed at 480 and sideways scrolling is off, so the vertical bar needs width
    // of its own. With a bar 16 wide the minimum is 496; at 480 the bar would cover part of the
    // fields.
    scroll->setMinimumWidth(480 + scroll->verticalScrollBar()->sizeHint().width());
    // Takes the height of the fields present now, up to 420: content 300 high gives 300, content
    // 600 high gives 420 and scrolls. Fields added after this call are not counted.
    scroll->setMinimumHeight(std::min(form.content->sizeHint().height(), 420));
    form.layout->addWidget(scroll, 1);
    return scroll;
}

QToolButton* secretsIconButton(QWidget* parent, const char* objectName, IconGlyph glyph, int size) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    setRole(button, roles::kIconButton);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    button->setIconSize(QSize(size, size));
    button->setProperty(kGlyphProperty, static_cast<uint>(glyph.codePoint));
    paintIconButton(button);
    return button;
}

// Swaps the glyph and keeps the icon size, which paintIconButton reads from the button itself.
void setIconGlyph(QToolButton* button, IconGlyph glyph) {
    button->setProperty(kGlyphProperty, static_cast<uint>(glyph.codePoint));
    paintIconButton(button);
}

CardMenuButton::CardMenuButton(QWidget* parent)
    : QWidget(parent), m_button(secretsIconButton(this, "cardMenuButton", icons::moreVert)),
      m_menu(new QMenu(this)) {
    Row{m_button}.margins(0).attachTo(this);
    m_menu->setObjectName(QStringLiteral("cardMenu"));
    m_menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0 24px; }"));
    // Opens the menu as soon as the button is pressed; the button has no action of its own.
    m_button->setPopupMode(QToolButton::InstantPopup);
    m_button->setMenu(m_menu);
    bindTexts(m_button, [this](const AppLocalizations& l) {
        m_button->setToolTip(l.options());
        m_button->setAccessibleName(l.options());
    });
    // Sends the value stored in the action, not its label, so receivers do not depend on the
    // language.
    connect(m_menu, &QMenu::triggered, this,
            [this](QAction* action) { emit chosen(action->data().toString()); });
}

void CardMenuButton::setEntries(const std::vector<std::pair<QString, QString>>& entries) {
    // Callers may set the entries again, as the project tile does from its text binding. Without
    // clearing, the entries would pile up. Clearing deletes the menu's own actions, so pointers to
    // them must not be kept.
    m_menu->clear();
    for (const auto& [value, label] : entries) {
        QAction* action = m_menu->addAction(buttonText(label));
        action->setObjectName(value);
        action->setData(value);
    }
}

// Picks an entry from code. Triggering the action makes the menu emit triggered, so the result is
// the same chosen signal as a user's pick. An unknown value does nothing.
void CardMenuButton::choose(const QString& value) {
    for (QAction* action : m_menu->actions()) {
        if (action->data().toString() == value) {
            action->trigger();
            return;
        }
    }
}

SecretsListFrame::SecretsListFrame(const char* buttonName, IconGlyph buttonGlyph, QWidget* parent)
    : QWidget(parent), m_stack(new QStackedWidget(this)) {
    Column{m_stack}.margins(0).attachTo(this);

    m_loading = new QWidget(m_stack);
    m_loading->setObjectName(QStringLiteral("secretsLoading"));
    Column{Cell{new ProgressRing(36, m_loading), 0, Qt::AlignCenter}}.attachTo(m_loading);
    // The first page added becomes the current one, so the ring shows until a first render says
    // otherwise.
    m_stack->addWidget(m_loading);

    auto* errorPage = new QWidget(m_stack);
    auto* errorIcon = makeIconLabel(icons::infoOutline, 40, errorPage, roles::kMuted);
    m_error = plainLabel(errorPage, "secretsError");
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignCenter);
    m_retry = makeActionButton(errorPage, "secretsRetryButton", ButtonLook::outlined, icons::refresh);
    connect(m_retry, &QPushButton::clicked, this, &SecretsListFrame::refreshRequested);
    // The error spans the page, so that a long text wraps to the lines it needs.
    Column{Stretch{1}, Cell{errorIcon, 0, Qt::AlignHCenter}, m_error, Cell{m_retry, 0, Qt::AlignCenter},
           Stretch{1}}
        .margins(24)
        .spacing(16)
        .attachTo(errorPage);
    // Must stay the second page added, because showError selects it by index 1.
    m_stack->addWidget(errorPage);

    auto* column = new QWidget;
    m_head = new QVBoxLayout;
    m_head->setSpacing(12);
    m_action = makeActionButton(column, buttonName, ButtonLook::filled, buttonGlyph);
    m_refresh = secretsIconButton(column, "refreshListButton", icons::refresh, 22);
    connect(m_refresh, &QToolButton::clicked, this, &SecretsListFrame::refreshRequested);
    m_cards = new QVBoxLayout;
    m_cards->setSpacing(8);
    m_empty = plainLabel(column, "secretsEmpty", roles::kMuted);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    Column{m_head, Row{Cell{m_action, 1}, m_refresh}, m_cards, Space{24}, m_empty, Stretch{1}}
        .margins(0)
        .spacing(12)
        .attachTo(column);
    m_dataPage = new CenteredFormPanel(column, m_stack, 460, PanelPlacement::top);
    m_dataPage->setObjectName(QStringLiteral("secretsData"));
    m_stack->addWidget(m_dataPage);

    auto* shortcut = new QShortcut(QKeySequence::Refresh, this);
    // Limits the shortcut to times when the focus is in this frame or one of its children, so it
    // does not refresh from elsewhere in the window.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, &SecretsListFrame::refreshRequested);

    bindTexts(this, [this](const AppLocalizations& l) {
        m_refresh->setToolTip(l.refresh());
        m_refresh->setAccessibleName(l.refresh());
        m_retry->setText(buttonText(l.retry()));
        m_retry->setAccessibleName(l.retry());
        // The kept failure lets the error text be built again in the current language. There is
        // none before the first error or after cards were shown.
        if (m_failure) {
            m_error->setText(listErrorText(l, *m_failure));
        }
    });
}

// Only switches the page: the old cards stay in their layout, and m_failure keeps its value, until
// showCards runs.
void SecretsListFrame::showLoading() {
    m_stack->setCurrentWidget(m_loading);
}

void SecretsListFrame::showError(const Failure& failure) {
    m_failure = failure;
    m_error->setText(listErrorText(*AppLocalizations::of(this), failure));
    m_stack->setCurrentIndex(1);
}

// Replaces the whole set of cards. The old ones must be cleared before the new are added, or both
// sets would show. An empty vector leaves just the empty-list text, and the page is switched last,
// once its content is ready.
void SecretsListFrame::showCards(const std::vector<QWidget*>& cards) {
    m_failure.reset();
    clearLayout(m_cards);
    for (QWidget* card : cards) {
        m_cards->addWidget(card);
    }
    m_empty->setVisible(cards.empty());
    m_stack->setCurrentWidget(m_dataPage);
}

} // namespace kelvory
