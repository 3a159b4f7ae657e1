/*
 * Shows the auto-lock setting as a settings row and lets the user change it in a dialog. A click
 * on the row opens the chooser with the minutes held at that moment, and a click in the chooser
 * stores the new value through the notifier behind `AutoLockMinutesProvider`. The row listens to
 * that notifier's `changed` signal, so the dialog never has to call back into it. Both hold the
 * container by reference, so it must outlive them.
 */
#include "shell/settings/settings_screen_widgets.h"

#include "kit/kit_roles.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/settings_tile.h"
#include "l10n/auto_lock_text.h"

#include "platform/async.h"
#include "platform/run_for.h"
#include "session/auth/auto_lock_minutes.h"
#include "session/auth/lock_notifier.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvory {

AutoLockTile::AutoLockTile(ProviderContainer& container, QWidget* parent)
    : SettingsTile(icons::timer, "autoLockTile", parent), m_container(container) {
    const auto minutes = m_container.read(AutoLockMinutesProvider);
    connect(minutes.get(), &AutoLockMinutesNotifier::changed, this, &AutoLockTile::updateSubtitle);
    connect(this, &SettingsTile::clicked, this, &AutoLockTile::openChooser);
    bindTexts(this, [this](const AppLocalizations&) { updateSubtitle(); });
}

// Leaves `shown` empty while the setting loads and when the stored minutes are not among the
// choices. With a stored 7 that the list lacks, find() returns end() and the row gets the same
// label as for no auto-lock.
void AutoLockTile::updateSubtitle() {
    const auto l = AppLocalizations::of(this);
    const auto minutes = m_container.read(AutoLockMinutesProvider);
    const auto& choices = autoLockChoices();
    std::optional<int> shown;
    if (!minutes->isLoading() &&
        std::find(choices.begin(), choices.end(), minutes->minutes()) != choices.end()) {
        shown = minutes->minutes();
    }
    setTexts(l->autoLock(), autoLockChoiceLabel(shown, *l));
}

void AutoLockTile::openChooser() {
    // Without a navigator for this tile the click does nothing.
    if (Navigator* navigator = Navigator::of(this)) {
        const auto minutes = m_container.read(AutoLockMinutesProvider);
        // The stored value goes in unfiltered, so one that is not a choice leaves every button
        // unmarked.
        navigator->openDialog(new AutoLockChooser(m_container, minutes->minutes()));
    }
}

AutoLockChooser::AutoLockChooser(ProviderContainer& container, std::optional<int> current, QWidget* parent)
    : QDialog(parent), m_container(container) {
    setObjectName(QStringLiteral("autoLockChooser"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(4);
    auto* title = settingsRowLabel(this, QStringLiteral("autoLockChooserTitle"), false);
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    layout->addWidget(title);
    layout->addSpacing(12);
    for (const std::optional<int>& choice : autoLockChoices()) {
        auto* button = new QPushButton(this);
        button->setObjectName(QStringLiteral("autoLockChoice_") +
                              (choice ? QString::number(*choice) : QStringLiteral("never")));
        button->setStyleSheet(QStringLiteral("text-align: left;"));
        button->setLayoutDirection(Qt::RightToLeft); // the check mark after the label
        // Two empty optionals compare equal, so the "never" button is marked when no minutes are
        // set. The mark is set once here and does not follow later changes.
        if (choice == current) {
            button->setIcon(themedIcon(icons::check, &ColorScheme::primary, 18));
            button->setProperty("current", true);
        }
        // The choice is captured by value, so each button keeps its own after the loop ends.
        connect(button, &QPushButton::clicked, this,
                [this, choice] { runFor(this, choose(choice), QStringLiteral("AutoLockChooser")); });
        layout->addWidget(button);
        m_choices.push_back(button);
    }
    bindTexts(this, [this, title](const AppLocalizations& l) {
        title->setText(l.autoLock());
        setWindowTitle(l.autoLock());
        setAccessibleName(l.autoLock());
        // Buttons were added in the order of this list, so index i means the same choice in both;
        // reordering only one would mislabel buttons.
        const auto& choices = autoLockChoices();
        for (std::size_t i = 0; i < m_choices.size(); ++i) {
            const QString label = autoLockChoiceLabel(choices[i], l);
            m_choices[i]->setText(label);
            m_choices[i]->setAccessibleName(label);
        }
    });
}

QCoro::Task<> AutoLockChooser::choose(std::optional<int> minutes) {
    const Steps step(this);
    const auto autoLock = m_container.read(AutoLockMinutesProvider);
    // The dialog closes only after the write: an exception here skips accept() and leaves it open.
    co_await step(autoLock->setAutoLockMinutes(minutes));
    accept();
}

} // namespace kelvory
