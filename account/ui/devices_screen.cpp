/*
 * Shows the account's devices as cards and turns a card's buttons into calls on the devices
 * notifier. The list, loading flag and error live in that notifier; its changed signal and the
 * text binding both lead to render(), which discards the cards and builds new ones from the
 * current state. A card keeps its own copy of one record and emits a signal carrying it. The
 * screen then asks before removing or wiping, but cancels a wipe at once. Outcomes of these
 * actions go to a snack bar, while an error held in the state is shown on the page.
 */
#include "account/ui/devices_screen.h"

#include "account/ui/account_widgets.h"

#include "account/devices_notifier.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/snack_bar_host.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/widgets/clear_layout.h"
#include "kit/widgets/confirm_dialog.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/progress_ring.h"
#include "l10n/failure_text.h"

#include "platform/run_for.h"
#include "session/server/http_clients.h"
#include "session/server/server_config.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace kelvory {

// There is no default case, so a compiler that warns about unhandled enumerators can point out a
// new device type here. A value that matches no case ends at the same fallback glyph as unknown.
IconGlyph deviceTypeIcon(DeviceType type) {
    switch (type) {
    case DeviceType::android:
        return accountIcons::android;
    case DeviceType::iOS:
        return accountIcons::phoneIphone;
    case DeviceType::chromeBrowser:
    case DeviceType::firefoxBrowser:
    case DeviceType::operaBrowser:
    case DeviceType::edgeBrowser:
    case DeviceType::webVault:
    case DeviceType::ie:
        return accountIcons::web;
    case DeviceType::windowsDesktop:
        return accountIcons::laptopWindows;
    case DeviceType::macOsDesktop:
        return accountIcons::laptopMac;
    case DeviceType::linuxDesktop:
        return accountIcons::laptopChromebook;
    case DeviceType::chromeExtension:
    case DeviceType::firefoxExtension:
    case DeviceType::edgeExtension:
        return accountIcons::extension;
    case DeviceType::unknown:
        break;
    }
    return accountIcons::devicesOther;
}

// The record decides once, during construction, which chips and buttons exist; afterwards only
// their texts change. A changed record therefore needs a new card, which is what
// DevicesScreen::render() makes.
DeviceCard::DeviceCard(const DeviceInfo& device, QWidget* parent) : QFrame(parent), m_device(device) {
    setObjectName(QStringLiteral("deviceCard"));
    setRole(this, roles::kCard);
    QBoxLayout* layout = Column{}.margins(16).spacing(8).attachTo(this);

    auto* avatar = makeAvatar(deviceTypeIcon(device.type), this);
    avatar->setObjectName(QStringLiteral("deviceAvatar"));
    auto* name = plainLabel(this, "deviceName");
    name->setText(device.name);
    name->setWordWrap(true);
    QFont bold = name->font();
    bold.setWeight(QFont::DemiBold);
    name->setFont(bold);
    // Stays null on other devices. The same pattern holds for the address, the pending chip and
    // the buttons below: null means absent, and the text binding tests for it.
    StatusChip* current = nullptr;
    if (device.isCurrent) {
        current = new StatusChip(QString(), roles::kTonePrimary, this);
        current->setObjectName(QStringLiteral("thisDeviceChip"));
    }
    auto* kind = plainLabel(this, "deviceKind", roles::kMuted);
    kind->setText(deviceTypeLabel(device.type));
    // The name has the stretch, so a long one wraps in the width left over while the avatar and
    // chip stay at the top edge.
    Row{Cell{avatar, 0, Qt::AlignTop},
        Cell{Column{Row{Cell{name, 1}, Cell{current, 0, Qt::AlignTop}}.spacing(8), kind}.spacing(2), 1}}
        .spacing(12)
        .addTo(layout);

    // Rows of chips and of actions: at most three short chips and three buttons, so plain rows
    // keep their height in the scrolling page (a wrapping layout there does not).
    auto* lastSeen = new InfoChip(accountIcons::schedule, QString(), ChipTone::muted, this);
    lastSeen->setObjectName(QStringLiteral("lastSeenChip"));
    InfoChip* address = nullptr;
    // The address is data rather than a translated text, so it is set here and the binding below
    // leaves it alone.
    if (device.lastIpAddress) {
        address = new InfoChip(icons::lan, *device.lastIpAddress, ChipTone::muted, this);
        address->setObjectName(QStringLiteral("addressChip"));
    }
    Row{lastSeen, address, Stretch{1}}.spacing(6).addTo(layout);
    InfoChip* pending = nullptr;
    if (device.wipePending()) {
        pending = new InfoChip(icons::deleteSweep, QString(), ChipTone::error, this);
        pending->setObjectName(QStringLiteral("wipePendingChip"));
        layout->addWidget(pending, 0, Qt::AlignLeft);
    }

    // What the record allows: cancelling a pending order (this device's own too), else wiping
    // another device (again, once an earlier order was carried out); signing another one out.
    QPushButton* cancel = nullptr;
    QPushButton* wipe = nullptr;
    QPushButton* remove = nullptr;
    if (device.wipePending()) {
        cancel = makeActionButton(this, "cancelWipeButton", ButtonLook::text, accountIcons::undo, true);
        // The signals pass a reference to this card's own m_device. A receiver that needs the
        // record after the card may be gone has to copy it, as confirmRemove() does with the id.
        connect(cancel, &QPushButton::clicked, this, [this] { emit cancelWipeRequested(m_device); });
    } else if (!device.isCurrent) {
        wipe =
            makeActionButton(this, "wipeDeviceButton", ButtonLook::filledError, icons::deleteForever, true);
        connect(wipe, &QPushButton::clicked, this, [this] { emit wipeRequested(m_device); });
    }
    if (!device.isCurrent) {
        remove = makeActionButton(this, "removeDeviceButton", ButtonLook::outlinedError, icons::logout, true);
        connect(remove, &QPushButton::clicked, this, [this] { emit removeRequested(m_device); });
    }
    // Another device gets two buttons: cancel and remove while a wipe is pending, otherwise wipe
    // and remove. This device gets cancel alone or nothing, and in the last case the row and its
    // top margin are left out.
    if (cancel || wipe || remove) {
        Row{cancel, wipe, remove, Stretch{1}}.margins(0, 4, 0, 0).spacing(8).addTo(layout);
    }

    // The capture copies the pointers as they are now, nulls included, so the binding has to come
    // after every widget it names has been created.
    bindTexts(this, [=, this](const AppLocalizations& l) {
        if (current) {
            current->setText(l.thisDevice());
        }
        // The label is found by its object name and used without a null check, so this string must
        // stay equal to the name InfoChip gives its label.
        lastSeen->findChild<QLabel*>(QStringLiteral("infoChipLabel"))
            ->setText(l.lastSeenAtDate(formatDeviceTime(m_device.lastSeenAt)));
        // The chip exists only if wipePending() was true, and the dereference relies on that
        // implying a set wipeRequestedAt.
        if (pending) {
            pending->findChild<QLabel*>(QStringLiteral("infoChipLabel"))
                ->setText(l.wipeRequestedAtDate(formatDeviceTime(*m_device.wipeRequestedAt)));
        }
        // All three texts are looked up even for absent buttons; the loop skips the null ones. The
        // accessible name takes the translation as it is, without the pass through buttonText().
        const std::pair<QPushButton*, QString> labels[] = {
            {cancel, l.cancelWipe()}, {wipe, l.wipeRemotely()}, {remove, l.remove()}};
        for (const auto& [button, text] : labels) {
            if (button) {
                button->setText(buttonText(text));
                button->setAccessibleName(text);
            }
        }
    });
}

// Only builds the page; the first load waits for showEvent(). The text binding comes last because
// it calls render(), which touches the members created before it.
DevicesScreen::DevicesScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_notifier(container.read(DevicesNotifierProvider)),
      m_serverConfig(container.read(ServerConfigProvider)) {
    setObjectName(QStringLiteral("DevicesScreen"));
    m_appBar = makeAccountAppBar(this);
    m_refresh = m_appBar->addAction(icons::refresh, "refreshDevicesButton");
    connect(m_refresh, &QToolButton::clicked, this, [this] {
        // Both callbacks are empty because the page takes its loading and error display from the
        // notifier's state, through render().
        runFor(
            this, m_notifier->loadDevices(), [] {}, [](const Failure&) {});
    });

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("devicesContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // The ring and the body share one column, and render() shows exactly one of them.
    m_ring = new ProgressRing(36, content);
    m_ring->setObjectName(QStringLiteral("devicesLoading"));
    column->addWidget(m_ring, 0, Qt::AlignHCenter);
    m_body = new QWidget(content);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(12);
    // The helper returns the card and hands back its label through the last argument, so that the
    // binding can set the text.
    m_intro = makeIntroCard(m_body, "devicesIntroCard", "devicesIntro", &m_introText);
    body->addWidget(m_intro);
    m_error = plainLabel(m_body, "devicesError", roles::kError);
    m_error->setWordWrap(true);
    body->addWidget(m_error);
    m_cards = new QWidget(m_body);
    m_cardLayout = new QVBoxLayout(m_cards);
    m_cardLayout->setContentsMargins(0, 0, 0, 0);
    m_cardLayout->setSpacing(12);
    body->addWidget(m_cards);
    m_empty = makeEmptyPlaceholder(m_body, icons::devices, "devicesEmpty", "devicesEmptyText", &m_emptyText);
    body->addWidget(m_empty);
    column->addWidget(m_body);
    fillFormPage(this, m_appBar, content, PanelPlacement::top);

    // With this screen as the receiver, Qt drops the connection when the screen is destroyed, even
    // if the shared notifier lives on.
    connect(m_notifier.get(), &DevicesNotifier::changed, this, &DevicesScreen::render);
    bindTexts(this, [this](const AppLocalizations& l) {
        m_appBar->setTitle(l.devices());
        m_refresh->setToolTip(l.refresh());
        m_refresh->setAccessibleName(l.refresh());
        m_introText->setText(l.devicesIntro());
        m_emptyText->setText(l.noDevicesRegistered());
        // Card and error texts are made in render(), so a change of language has to run it as
        // well.
        render();
    });
}

void DevicesScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The flag is set before the load is queued, so a second show event cannot queue another. It
    // is never reset: later shows keep the list, and the refresh button loads it again.
    if (!m_loaded) {
        m_loaded = true;
        // The zero timer lets showEvent() return before the load starts, and the context object
        // drops the call if the screen is destroyed first.
        QTimer::singleShot(0, this, [this] {
            runFor(
                this, m_notifier->loadDevices(), [] {}, [](const Failure&) {});
        });
    }
}

void DevicesScreen::render() {
    const DevicesState& s = m_notifier->state();
    const auto l = AppLocalizations::of(this);
    m_refresh->setEnabled(!s.loading);
    // The ring replaces the page only while there is nothing to show. A refresh with three devices
    // listed keeps their cards and just disables the button.
    const bool onlyRing = s.loading && s.devices.isEmpty();
    m_ring->setVisible(onlyRing);
    m_body->setVisible(!onlyRing);
    m_error->setVisible(s.error.has_value());
    if (s.error) {
        m_error->setText(failureWithDetail(*l, *s.error));
    }
    // Without this, each render would append a second set of cards below the old ones.
    clearLayout(m_cardLayout);
    // An error with an empty list counts as showing cards: the card area is then empty, but the
    // placeholder stays hidden, since a failed load does not prove that no devices exist.
    const bool showCards = !s.devices.isEmpty() || s.error;
    m_cards->setVisible(showCards);
    m_empty->setVisible(!showCards);
    for (const DeviceInfo& device : s.devices) {
        auto* card = new DeviceCard(device, m_cards);
        connect(card, &DeviceCard::removeRequested, this, &DevicesScreen::confirmRemove);
        connect(card, &DeviceCard::wipeRequested, this, &DevicesScreen::confirmWipe);
        connect(card, &DeviceCard::cancelWipeRequested, this, &DevicesScreen::cancelWipe);
        m_cardLayout->addWidget(card);
    }
}

// Reports failed removals, wipes and cancellations. Without a snack bar host around the screen the
// failure is not shown.
void DevicesScreen::showFailure(const Failure& failure) {
    if (auto* snack = SnackBarHost::of(this)) {
        const auto l = AppLocalizations::of(this);
        snack->showError(failureWithDetail(*l, failure));
    }
}

// Without a navigator no question can be asked, so nothing is removed.
void DevicesScreen::confirmRemove(const DeviceInfo& device) {
    auto* navigator = Navigator::of(this);
    if (!navigator) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    // The answer comes later, and a render() in the meantime may have replaced the card that owns
    // the record, so the callback captures a copy of the id.
    const QString id = device.id;
    ConfirmDialog::ask(*navigator, l->signOutDeviceQuestion(), l->signOutDeviceWarningForDevice(device.name),
                       l->remove(), true, boundTo(this, [this, id](bool yes) {
                           if (!yes) {
                               return;
                           }
                           // Success shows no message; only a failure reaches the snack bar.
                           runFor(
                               this, m_notifier->removeDevice(id), [] {},
                               [this](const Failure& f) { showFailure(f); });
                       }));
}

bool DevicesScreen::serverOverPlainHttp() const {
    const QString base = normalizedBaseUrl(m_serverConfig->value());
    return QUrl(base).scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
}

void DevicesScreen::confirmWipe(const DeviceInfo& device) {
    auto* navigator = Navigator::of(this);
    if (!navigator) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    const QString id = device.id;
    // Plain http only adds a paragraph to the warning; the user can still go ahead and send the
    // order.
    QString warning = l->remoteWipeWarningForDevice(device.name);
    if (serverOverPlainHttp()) {
        // The lost device refuses an order that anyone on the path could have sent.
        warning += QStringLiteral("\n\n") + l->remoteWipeIgnoredOverPlainHttp();
    }
    ConfirmDialog::ask(*navigator, l->wipeDeviceQuestion(), warning, l->wipe(), true,
                       boundTo(this, [this, id](bool yes) {
                           if (!yes) {
                               return;
                           }
                           runFor(
                               this, m_notifier->requestWipe(id),
                               [this] {
                                   // The host is looked up when the request has finished, not when
                                   // it was started. The message confirms that the order was
                                   // placed, not that the device has been wiped.
                                   if (auto* snack = SnackBarHost::of(this)) {
                                       snack->showMessage(AppLocalizations::of(this)->wipeRequested());
                                   }
                               },
                               [this](const Failure& f) { showFailure(f); });
                       }));
}

// Runs straight from the card's button with no dialog, so it needs no navigator.
void DevicesScreen::cancelWipe(const DeviceInfo& device) {
    runFor(
        this, m_notifier->cancelWipe(device.id),
        [this] {
            if (auto* snack = SnackBarHost::of(this)) {
                snack->showMessage(AppLocalizations::of(this)->wipeCancelled());
            }
        },
        [this](const Failure& f) { showFailure(f); });
}

} // namespace kelvory
