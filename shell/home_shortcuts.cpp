/*
 * Turns key presses inside the home widget into calls on the search field, the vault state and the
 * lock state, and builds the dialog that lists those keys. The constructor sets up the bindings
 * through `bind`, which ties each key to a member function that can also be called directly. Vault
 * and lock objects are read from the container at the moment of the press, so none are kept here.
 * The dialog has its own list of keys, so a changed binding has to be changed there too.
 */
#include "shell/home_shortcuts.h"

#include "kit/fonts.h"
#include "kit/icons.h"
#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/search_controller.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"

#include "platform/run_for.h"
#include "session/auth/lock_notifier.h"
#include "session/vault/vault_notifier.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>

namespace kelvory {

namespace {
const QString kTag = QStringLiteral("HomeShortcuts");
} // namespace

// The home is the QObject parent, so this object goes away with the widget that `m_home` points
// to. The search controller has no such tie, which is why it is held in a QPointer and tested
// before use.
HomeShortcuts::HomeShortcuts(ProviderContainer& container, SearchController* search, QWidget* home,
                             std::function<void()> showNewItemTypeChooser)
    : QObject(home), m_container(container), m_search(search), m_home(home),
      m_newItem(std::move(showNewItemTypeChooser)) {
    setObjectName(QStringLiteral("homeShortcuts"));
    // By default Qt maps CTRL to the Command key and META to the Control key on macOS, so there
    // each pair answers to both.
    bind({QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::META | Qt::Key_F)},
         &HomeShortcuts::focusSearch);
    bind({QKeySequence(Qt::CTRL | Qt::Key_N), QKeySequence(Qt::META | Qt::Key_N)}, &HomeShortcuts::newItem);
    bind({QKeySequence(Qt::CTRL | Qt::Key_R), QKeySequence(Qt::META | Qt::Key_R)}, &HomeShortcuts::syncVault);
    bind({QKeySequence(Qt::CTRL | Qt::Key_L), QKeySequence(Qt::META | Qt::Key_L)}, &HomeShortcuts::lockVault);
    bind({QKeySequence(Qt::Key_Escape)}, &HomeShortcuts::escape);
    bind({QKeySequence(Qt::SHIFT | Qt::Key_Slash), QKeySequence(Qt::SHIFT | Qt::Key_Question)},
         &HomeShortcuts::showShortcutsHelp);
}

void HomeShortcuts::bind(std::initializer_list<QKeySequence> keys, void (HomeShortcuts::*action)()) {
    for (const QKeySequence& key : keys) {
        // Each key gets its own QShortcut, owned by the home. Qt reports a key shared by two
        // active shortcuts as ambiguous instead of activated, so a key should be bound only once
        // here.
        auto* shortcut = new QShortcut(key, m_home);
        // Anywhere inside the home, nowhere on the pages and dialogs above it.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        shortcut->setAutoRepeat(true);
        connect(shortcut, &QShortcut::activated, this, action);
        m_shortcuts.push_back(shortcut);
    }
}

void HomeShortcuts::focusSearch() {
    if (m_search) {
        m_search->requestFocus();
    }
}

void HomeShortcuts::newItem() {
    // Calling an empty std::function throws, so a home without a chooser simply ignores the key.
    if (m_newItem) {
        m_newItem();
    }
}

void HomeShortcuts::syncVault() {
    runFor(this, m_container.read(VaultStateProvider)->loadVault(), kTag);
}

void HomeShortcuts::lockVault() {
    m_container.read(LockStateProvider)->lockVault();
}

void HomeShortcuts::escape() {
    const auto vault = m_container.read(VaultStateProvider);
    const VaultState state = vault->state();
    // The selection wins over the open detail: with two items selected, Escape clears them and
    // returns, and only a press with an empty selection goes on to the detail. `loaded` points
    // into the local `state`, which therefore has to stay alive through the test.
    if (const auto* loaded = std::get_if<LoadedStatePtr>(&state);
        loaded && *loaded && !(*loaded)->selectedIds.isEmpty()) {
        vault->filters().clearSelection();
        return;
    }
    runFor(this, vault->loadItemDetail(std::nullopt), kTag);
}

void HomeShortcuts::showShortcutsHelp() {
    if (Navigator* navigator = Navigator::of(m_home)) {
        navigator->openDialog(new ShortcutsHelpDialog);
    }
}

QString shortcutModifierText() {
#ifdef Q_OS_MACOS
    return QStringLiteral("⌘");
#else
    return QStringLiteral("Ctrl");
#endif
}

namespace {

QLabel* keyCap(const QString& text, QWidget* parent) {
    auto* cap = new QLabel(text, parent);
    cap->setObjectName(QStringLiteral("keyCap"));
    cap->setTextFormat(Qt::PlainText);
    QFont mono = fixedPitchFont(12, QFont::DemiBold);
    cap->setFont(mono);
    cap->setProperty(roles::kProperty, roles::kKeyCap);
    return cap;
}

} // namespace

ShortcutsHelpDialog::ShortcutsHelpDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("shortcutsHelpDialog"));
    auto* icon = makeIconLabel(icons::keyboard, 20, this, roles::kAccent);
    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("shortcutsHelpTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);

    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("shortcutsHelpContent"));
    content->setFixedWidth(360);
    QBoxLayout* rows = Column{}.margins(0).spacing(0).attachTo(content);
    const QString m = shortcutModifierText();
    // The order here is the order of `descriptions` below; a new key needs an entry at the same
    // position in both.
    for (const QString& cap : {m + QStringLiteral("+F"), m + QStringLiteral("+N"), m + QStringLiteral("+R"),
                               m + QStringLiteral("+L"), QStringLiteral("Esc"), QStringLiteral("⇧+?")}) {
        QLabel* capLabel = keyCap(cap, content);
        auto* description = new QLabel(content);
        description->setObjectName(QStringLiteral("shortcutDescription"));
        description->setTextFormat(Qt::PlainText);
        description->setWordWrap(true);
        Row{capLabel, Cell{description, 1}}.margins(0, 5, 0, 5).spacing(12).addTo(rows);
        m_rows.emplace_back(capLabel, description);
    }

    auto* close = new QPushButton(this);
    close->setObjectName(QStringLiteral("shortcutsHelpClose"));
    close->setProperty(roles::kProperty, roles::kTextButton);
    close->setDefault(true);
    Column{Row{icon, Cell{title, 1}}.spacing(8), content, Row{Stretch{1}, close}}
        .margins(24, 24, 24, 16)
        .spacing(16)
        .attachTo(this);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    bindTexts(this, [this, title, close](const AppLocalizations& l) {
        title->setText(l.keyboardShortcuts());
        setWindowTitle(l.keyboardShortcuts());
        setAccessibleName(l.keyboardShortcuts());
        // A button reads a single "&" as the mark of a mnemonic, so it is doubled: "A & B" is set
        // as "A && B" and shown as "A & B". The accessible name takes the text unchanged.
        close->setText(QString(l.cancel()).replace(QLatin1Char('&'), QLatin1String("&&")));
        close->setAccessibleName(l.cancel());
        const QString descriptions[] = {l.focusSearchBar(), l.newItemShortcut(),        l.syncVault(),
                                        l.lockVaultLabel(), l.shortcutClearSelection(), l.showShortcuts()};
        for (std::size_t i = 0; i < m_rows.size(); ++i) {
            m_rows[i].second->setText(descriptions[i]);
        }
    });
}

// Reads the labels themselves, so the descriptions come back in the language shown at the moment
// of the call.
QList<QPair<QString, QString>> ShortcutsHelpDialog::rows() const {
    QList<QPair<QString, QString>> out;
    for (const auto& [cap, description] : m_rows) {
        out.append({cap->text(), description->text()});
    }
    return out;
}

} // namespace kelvory
