/*
 * Lists machine accounts and runs the dialogs that create, toggle and delete them. The tab redraws
 * its tiles from the notifier's state whenever that signals a change; a tile sends its menu choice
 * with its account to act(). Creation runs as a chain: the form submits to the notifier and keeps
 * the returned token, the flow reads it after the form was accepted, and a second dialog shows it.
 * The done callback travels along that chain, so it is called when the last dialog closes or the
 * flow ends early.
 */
#include "account/ui/secrets/machine_accounts_tab.h"
#include "account/ui/secrets/expiry_date_picker.h"
#include "account/ui/secrets/machine_account_create_dialog.h"
#include "account/ui/secrets/machine_account_tile.h"
#include "account/ui/secrets/machine_account_token_dialog.h"

#include "account/secrets/machine_accounts_notifier.h"
#include "account/secrets/secrets_projects_notifier.h"
#include "account/ui/account_widgets.h"
#include "account/ui/secrets/card_menu_button.h"
#include "account/ui/secrets/secrets_list_frame.h"
#include "account/ui/secrets/secrets_widgets.h"

#include "core/clipboard_service.h"
#include "kit/fonts.h"
#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/widgets/confirm_dialog.h"
#include "kit/widgets/elided_label.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/page_widgets.h"

#include "platform/clock_providers.h"
#include "platform/run_for.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

namespace {

// How a headless client reads secrets with a token; the app itself never sends it.
const QString kUsageHint =
    QStringLiteral("GET /api/secrets/by-token\nX-Kelvory-Secrets-Token: ky_sm_<prefix>_<secret>");

// The day comes from the container's clock and is taken after conversion to local time. The order
// matters near midnight: 23:30 UTC is already the next day for a user two hours ahead.
QDate today(ProviderContainer& container) {
    const DateTime::Fields f = container.read(clockProvider)->now().toLocal().fields();
    return {f.year, f.month, f.day};
}

} // namespace

// The prefix comes first and is always present; expiry and last use appear only when set. An empty
// project list means no restriction and is spelled out. An account without expiry, use or projects
// thus gets two parts joined by one dot: the prefix and the text for all projects.
QString machineAccountSubtitle(const AppLocalizations& l, const MachineAccount& account) {
    QStringList parts{l.tokenPrefix() + QStringLiteral(": ") + account.tokenPrefix};
    if (account.expiresAt) {
        parts << l.expiresOn() + QStringLiteral(": ") + formatSecretsDate(*account.expiresAt);
    }
    if (account.lastAccessedAt) {
        parts << l.lastUsed() + QStringLiteral(": ") + formatSecretsTime(*account.lastAccessedAt);
    }
    if (account.projectIds.isEmpty()) {
        parts << l.allProjectsNoRestriction();
    }
    return parts.join(QStringLiteral(" · "));
}

// The tile keeps its own copy of the account, which its callbacks use later. What depends on the
// disabled state, such as strike-out and chip, is fixed here, so a changed state needs a new tile.
MachineAccountTile::MachineAccountTile(const MachineAccount& account, QWidget* parent)
    : QFrame(parent), m_account(account), m_menu(new CardMenuButton(this)) {
    setObjectName(QStringLiteral("machineAccountTile"));
    setRole(this, roles::kCard);
    auto* icon = makeIconLabel(secretsIcons::memory, 24, this);
    icon->setObjectName(QStringLiteral("machineAccountIcon"));
    const bool disabled = account.disabled;
    setRole(icon, disabled ? roles::kFaint : roles::kAccent);
    auto* name = new ElidedLabel(this);
    name->setObjectName(QStringLiteral("machineAccountName"));
    QFont font = name->font();
    font.setStrikeOut(disabled);
    name->setFont(font);
    name->setFullText(account.name);
    // Stays null for an enabled account, which is why the text callback checks it before use.
    StatusChip* chip = nullptr;
    if (disabled) {
        chip = new StatusChip(QString(), roles::kToneMuted, this);
        chip->setObjectName(QStringLiteral("disabledChip"));
    }
    auto* subtitle = plainLabel(this, "machineAccountSubtitle", roles::kMuted);
    QFont small = subtitle->font();
    small.setPixelSize(12);
    subtitle->setFont(small);
    subtitle->setWordWrap(true);
    Row{icon, Cell{Column{Row{Cell{name, 1}, chip}.spacing(8), subtitle}.spacing(2), 1}, m_menu}
        .margins(16, 12, 8, 12)
        .spacing(16)
        .attachTo(this);
    // The menu knows only the chosen value; the tile adds its account, so the tab can handle all
    // tiles with one slot.
    connect(m_menu, &CardMenuButton::chosen, this,
            [this](const QString& value) { emit menuChosen(value, m_account); });
    bindTexts(this, [this, chip, subtitle](const AppLocalizations& l) {
        if (chip) {
            chip->setText(l.disabled());
        }
        subtitle->setText(machineAccountSubtitle(l, m_account));
        // The values "toggle" and "delete" are fixed keys that MachineAccountsTab::act compares
        // against, so both places must change together. Only the labels are translated. The toggle
        // label names the action, not the state: a disabled account offers "enable".
        m_menu->setEntries({{QStringLiteral("toggle"), m_account.disabled ? l.enable() : l.disable()},
                            {QStringLiteral("delete"), l.delete_()}});
        m_menu->button()->setToolTip((m_account.disabled ? l.enable() : l.disable()) + QStringLiteral(" / ") +
                                     l.delete_());
        setAccessibleName(m_account.name);
    });
}

// Counted from 1 January, the initial day is 31 January. The last day lies 5 × 365 = 1825 days on,
// so each leap day in between puts it one day short of the fifth anniversary.
ExpiryDayRange expiryDayRange(const QDate& day) {
    return {day, day.addDays(30), day.addDays(1825)};
}

ExpiryDatePicker::ExpiryDatePicker(const ExpiryDayRange& range, QWidget* parent)
    : QDialog(parent), m_calendar(new QCalendarWidget(this)) {
    setObjectName(QStringLiteral("ExpiryDatePicker"));
    m_calendar->setObjectName(QStringLiteral("expiryCalendar"));
    // The calendar itself enforces the limits, so day() needs no range check. The initial day must
    // lie between the two bounds, as it does in a range from expiryDayRange.
    m_calendar->setMinimumDate(range.first);
    m_calendar->setMaximumDate(range.last);
    m_calendar->setSelectedDate(range.initial);
    m_calendar->setGridVisible(false);
    auto* cancel = dialogButton(this, "cancelButton", roles::kTextButton);
    auto* ok = dialogButton(this, "okButton", roles::kFilledButton);
    ok->setDefault(true);
    Column{m_calendar, Row{Stretch{1}, cancel, ok}}.margins(16, 16, 16, 12).attachTo(this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // Double-clicking a day, or pressing Enter on it, accepts the dialog without the OK button.
    connect(m_calendar, &QCalendarWidget::activated, this, &QDialog::accept);
    bindTexts(this, [this, cancel, ok](const AppLocalizations& l) {
        setWindowTitle(l.pickExpiryDate());
        cancel->setText(buttonText(l.cancel()));
        ok->setText(buttonText(l.done()));
    });
}

// The calendar has a selected day even when the dialog was cancelled, so the caller must check the
// dialog's result before using it, as pickDate does.
QDate ExpiryDatePicker::day() const {
    return m_calendar->selectedDate();
}

MachineAccountCreateDialog::MachineAccountCreateDialog(ProviderContainer& container,
                                                       QList<SecretsProject> projects, QWidget* parent)
    : QDialog(parent), m_container(container) {
    setObjectName(QStringLiteral("MachineAccountCreateDialog"));
    const SecretsFormDialog form = secretsFormDialog(this, 8);
    QVBoxLayout* layout = form.layout;
    QLabel* title = form.title;
    QWidget* content = form.content;
    QVBoxLayout* column = form.fields;
    auto* nameCaption = plainLabel(content, "nameCaption", roles::kMuted);
    m_name = new QLineEdit(content);
    m_name->setObjectName(QStringLiteral("machineAccountNameField"));
    nameCaption->setBuddy(m_name);
    column->addWidget(nameCaption);
    column->addWidget(m_name);
    column->addSpacing(8);
    auto* projectsCaption = plainLabel(content, "allowedProjectsCaption", roles::kSectionTitle);
    column->addWidget(projectsCaption);
    QLabel* noProjects = nullptr;
    // The text stands in for the check boxes when there are none to tick. The pointer stays null
    // otherwise, and the text callback tests it.
    if (projects.isEmpty()) {
        noProjects = plainLabel(content, "allProjectsText", roles::kMuted);
        column->addWidget(noProjects);
    }
    // Holds the raw names in the same order as m_boxes, so that index i in the text callback
    // belongs to the same project in both. Anything that adds a box has to add a name too.
    std::vector<QString> names;
    for (const SecretsProject& project : projects) {
        auto* box = new QCheckBox(content);
        box->setObjectName(QStringLiteral("projectBox"));
        box->setProperty("projectId", project.id);
        m_boxes << box;
        names.push_back(project.name);
        // The id is captured by value because the projects parameter is gone once the constructor
        // returns, while the box can be toggled long after. Ticking A, B, then A off and on again
        // leaves B, A.
        connect(box, &QCheckBox::toggled, this, [this, id = project.id](bool ticked) {
            // Kept in the order of ticking: a project ticked again goes to the end.
            m_ticked.removeAll(id);
            if (ticked) {
                m_ticked << id;
            }
        });
        column->addWidget(box);
    }
    column->addSpacing(8);
    auto* expiryRow = new QHBoxLayout;
    expiryRow->setSpacing(8);
    m_expiryText = plainLabel(content, "expiryText");
    expiryRow->addWidget(m_expiryText, 1);
    m_pick = makeActionButton(content, "pickExpiryButton", ButtonLook::text, icons::calendarToday, true);
    connect(m_pick, &QPushButton::clicked, this, &MachineAccountCreateDialog::pickDate);
    expiryRow->addWidget(m_pick);
    m_clear = secretsIconButton(content, "clearExpiryButton", icons::clear);
    connect(m_clear, &QToolButton::clicked, this, [this] { setExpiryDay(std::nullopt); });
    expiryRow->addWidget(m_clear);
    column->addLayout(expiryRow);

    addScrollingContent(form);

    m_cancel = dialogButton(this, "cancelButton", roles::kTextButton);
    m_create = dialogButton(this, "createButton", roles::kFilledButton);
    Row{Stretch{1}, m_cancel, m_create}.addTo(layout);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_create, &QPushButton::clicked, this, &MachineAccountCreateDialog::submit);
    connect(m_name, &QLineEdit::returnPressed, this, &MachineAccountCreateDialog::submit);

    // The names and the local widget pointers are copied into the callback, which is still needed
    // after the constructor has ended.
    bindTexts(this, [=, this](const AppLocalizations& l) {
        setWindowTitle(l.newMachineAccount());
        title->setText(l.newMachineAccount());
        nameCaption->setText(l.accountName());
        m_name->setAccessibleName(l.accountName());
        projectsCaption->setText(l.allowedProjects());
        if (noProjects) {
            noProjects->setText(l.allProjectsNoRestriction());
        }
        for (int i = 0; i < m_boxes.size(); ++i) {
            m_boxes[i]->setText(buttonText(projectDisplayName(l, names[static_cast<std::size_t>(i)])));
        }
        m_pick->setText(buttonText(l.pickExpiryDate()));
        m_pick->setAccessibleName(l.pickExpiryDate());
        m_clear->setToolTip(l.noExpiration());
        m_clear->setAccessibleName(l.noExpiration());
        m_cancel->setText(buttonText(l.cancel()));
        m_create->setText(buttonText(l.create()));
        // The expiry line contains translated words too, so it is written along with the other
        // texts. This also hides the clear button while no day has been chosen.
        renderExpiry();
    });
    m_name->setFocus();
}

// The picker and the clear button both go through here, so the stored day and the displayed one
// stay in step. An empty value means the token gets no expiry.
void MachineAccountCreateDialog::setExpiryDay(std::optional<QDate> day) {
    m_expiry = day;
    renderExpiry();
}

void MachineAccountCreateDialog::renderExpiry() {
    const auto l = AppLocalizations::of(this);
    // The stored day is shown in ISO form, year-month-day, whatever the language.
    m_expiryText->setText(m_expiry ? l->expiresOn() + QStringLiteral(": ") + m_expiry->toString(Qt::ISODate)
                                   : l->noExpiration());
    m_clear->setVisible(m_expiry.has_value());
}

void MachineAccountCreateDialog::pickDate() {
    // The range is worked out anew for each opening, so it follows the clock if the form stays
    // open past midnight. The picker starts at the range's initial day, not at a day chosen
    // earlier.
    auto* picker = new ExpiryDatePicker(expiryDayRange(today(m_container)), this);
    picker->setWindowModality(Qt::WindowModal);
    // finished() comes for acceptance and cancellation alike, so the picker is released either
    // way. deleteLater() is used because the signal is emitted by the picker itself, which must
    // not be destroyed inside its own call.
    connect(picker, &QDialog::finished, this, [this, picker](int result) {
        if (result == QDialog::Accepted) {
            setExpiryDay(picker->day());
        }
        picker->deleteLater();
    });
    // open() returns at once, so the result is available only in the handler above.
    picker->open();
}

// Reached from the create button and from Enter in the name field. A name of nothing but spaces
// counts as empty and sends no request; otherwise the trimmed name is sent.
void MachineAccountCreateDialog::submit() {
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) {
        return;
    }
    // The token lasts through the whole day shown as its expiry.
    std::optional<DateTime> expiresAt;
    // Without a chosen day expiresAt stays empty and is passed on that way.
    if (m_expiry) {
        expiresAt = endOfLocalDay(m_expiry->year(), m_expiry->month(), m_expiry->day());
    }
    const auto list = watch(m_container, machineAccountsProvider);
    QWidget* snackHost = parentWidget() ? parentWidget() : this;
    runFor(
        this, list->createAccount(name, m_ticked, expiresAt),
        [this](MachineAccountToken token) {
            // The token has to be in place before accept(), because createMachineAccountFlow reads
            // it from the form when it handles the accepted result. On failure the form stays open
            // with its input.
            m_token = std::move(token);
            accept();
        },
        [snackHost](const Failure& failure) { showSecretsError(snackHost, failure); });
}

MachineAccountTokenDialog::MachineAccountTokenDialog(ProviderContainer& container, QString token,
                                                     QWidget* parent)
    : QDialog(parent), m_container(container), m_token(std::move(token)) {
    setObjectName(QStringLiteral("MachineAccountTokenDialog"));
    setMinimumWidth(440);
    auto* title = plainLabel(this, "dialogTitle", roles::kTitle);
    auto* warning = plainLabel(this, "tokenShownOnce", roles::kMuted);
    warning->setWordWrap(true);
    // Uses the member because the token parameter has already been moved from.
    auto* tokenText = new QLabel(m_token, this);
    tokenText->setObjectName(QStringLiteral("machineAccountToken"));
    tokenText->setTextFormat(Qt::PlainText);
    tokenText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    tokenText->setWordWrap(true);
    tokenText->setFont(fixedPitchFont(13));
    tokenText->setProperty(roles::kProperty, roles::kTokenBox);
    m_copy = makeActionButton(this, "copyTokenButton", ButtonLook::text, icons::contentCopy, true);
    m_close = dialogButton(this, "closeTokenButton", roles::kFilledButton);
    Column{title, warning, tokenText, Row{Stretch{1}, m_copy, m_close}}
        .margins(24, 24, 24, 16)
        .spacing(12)
        .attachTo(this);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_copy, &QPushButton::clicked, this, [this] {
        // The token reads every secret the account may: it leaves the clipboard after 30 s.
        const auto clipboard = m_container.read(clipboardServiceProvider);
        runFor(
            this, clipboard->copyWithAutoClear(m_token),
            [this] {
                // Messages go to the parent when there is one, otherwise to the dialog, for
                // success and failure alike.
                showSecretsMessage(parentWidget() ? parentWidget() : this,
                                   AppLocalizations::of(this)->tokenCopied());
            },
            [this](const Failure& failure) {
                showSecretsError(parentWidget() ? parentWidget() : this, failure);
            });
    });
    bindTexts(this, [=, this](const AppLocalizations& l) {
        setWindowTitle(l.machineAccountToken());
        title->setText(l.machineAccountToken());
        warning->setText(l.tokenShownOnce());
        m_copy->setText(buttonText(l.copy()));
        m_copy->setAccessibleName(l.copy());
        m_close->setText(buttonText(l.done()));
    });
}

// QDialog's own handler turns Escape into reject(), so the key is consumed before it gets there.
// Other keys are passed on and keep their usual effect.
void MachineAccountTokenDialog::keyPressEvent(QKeyEvent* event) {
    // Only the buttons close it: a stray Escape must not lose the only view of the token.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void showMachineAccountToken(QWidget* context, ProviderContainer& container, const QString& token,
                             std::function<void()> done) {
    auto* navigator = Navigator::of(context);
    if (!navigator) {
        return;
    }
    // The dialog's result code is ignored: done runs however the dialog was closed. It may be
    // empty, and calling an empty std::function would throw, hence the check.
    navigator->openDialog(new MachineAccountTokenDialog(container, token), [done = std::move(done)](int) {
        if (done) {
            done();
        }
    });
}

// Opens the form, then depending on its result ends, reports an error or goes on to the token
// dialog. The call returns while the form is still open; done tells the caller that the flow is
// over.
void createMachineAccountFlow(QWidget* context, ProviderContainer& container, std::function<void()> done) {
    auto* navigator = Navigator::of(context);
    if (!navigator) {
        return;
    }
    // Read once, without keeping the project list alive: it has data only while a screen
    // watches it.
    QList<SecretsProject> projects;
    // If no list is live, or it has no data yet, projects stays empty and the form shows the text
    // for all projects in place of check boxes.
    if (const auto live = peek(container, secretsProjectsProvider); live && live->state().data) {
        projects = *live->state().data;
    }
    auto* dialog = new MachineAccountCreateDialog(container, projects);
    // A QPointer becomes null when the dialog is destroyed, so the result handler can tell whether
    // the form still exists before reading its token.
    QPointer<MachineAccountCreateDialog> form(dialog);
    ProviderContainer* c = &container;
    // With the screen gone meanwhile there is nothing to show: the flow only ends.
    const auto ended = [done](int) {
        if (done) {
            done();
        }
    };
    navigator->openDialog(
        dialog,
        boundTo(
            context,
            [context, form, c, done = std::move(done)](int result) mutable {
                // A destroyed form, a cancelled one and one without a token all end the flow
                // quietly. The order matters: form must be tested before it is dereferenced.
                if (!form || result != QDialog::Accepted || !form->token()) {
                    if (done) {
                        done();
                    }
                    return;
                }
                // An accepted form can still hold an empty token string. That is reported as an
                // error, so the token dialog does not open with nothing to copy.
                if (form->token()->token.isEmpty()) {
                    showSecretsError(context, Failure{QStringLiteral("machine_account_token_missing"), {}});
                    if (done) {
                        done();
                    }
                    return;
                }
                // done is handed on instead of being called here, so it runs only after the token
                // dialog closes. Moving it out of the capture is why the lambda is mutable.
                showMachineAccountToken(context, *c, form->token()->token, std::move(done));
            },
            ended));
}

MachineAccountsTab::MachineAccountsTab(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_list(watch(container, machineAccountsProvider)),
      m_frame(new SecretsListFrame("newMachineAccountButton", icons::add, this)) {
    setObjectName(QStringLiteral("MachineAccountsTab"));
    Column{m_frame}.margins(0).attachTo(this);

    auto* card = new SectionCard(QString());
    card->setObjectName(QStringLiteral("machineAccountsInfo"));
    auto* info = makeIconLabel(icons::infoOutline, 18, card);
    setRole(info, roles::kAccent);
    auto* intro = plainLabel(card, "machineAccountsIntro");
    intro->setWordWrap(true);
    QFont small = intro->font();
    small.setPixelSize(12);
    intro->setFont(small);
    Row{Cell{info, 0, Qt::AlignTop}, Cell{intro, 1}}.spacing(12).addTo(card->contentLayout());
    // The hint is a fixed protocol example, so it is set once here and not in the text callback.
    // Plain text format matters: QLabel could otherwise take <prefix> and <secret> for tags and
    // leave them out of the display.
    auto* hint = new QLabel(kUsageHint, card);
    hint->setObjectName(QStringLiteral("machineAccountsUsageHint"));
    hint->setTextFormat(Qt::PlainText);
    hint->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    hint->setFont(fixedPitchFont(12));
    card->contentLayout()->addWidget(hint);
    m_frame->headLayout()->addWidget(card);

    connect(m_frame->actionButton(), &QPushButton::clicked, this,
            [this] { createMachineAccountFlow(this, m_container); });
    connect(m_frame, &SecretsListFrame::refreshRequested, this,
            [this] { runFor(this, m_list->refreshMachineAccounts(), QStringLiteral("MachineAccountsTab")); });
    connect(m_list.get(), &SecretsListSignals::changed, this, &MachineAccountsTab::render);
    bindTexts(this, [this, intro](const AppLocalizations& l) {
        intro->setText(l.machineAccountsIntro());
        m_frame->actionButton()->setText(buttonText(l.newMachineAccount()));
        m_frame->actionButton()->setAccessibleName(l.newMachineAccount());
        m_frame->emptyLabel()->setText(l.noMachineAccounts());
    });
    // The changed signal covers later updates only; this first call shows the state the list
    // already has.
    render();
}

// Runs again on every change of the list. The function passed in builds one tile per account and
// connects it to act(), so a tile created anywhere else would not react to its menu.
void MachineAccountsTab::render() {
    m_frame->render(m_list->state(), [this](const MachineAccount& account) {
        auto* tile = new MachineAccountTile(account);
        connect(tile, &MachineAccountTile::menuChosen, this, &MachineAccountsTab::act);
        return tile;
    });
}

// Toggling runs at once because it can be undone the same way, while deleting asks first. Failures
// of either are shown through the same handler.
void MachineAccountsTab::act(const QString& value, const MachineAccount& account) {
    const auto onError = [this](const Failure& failure) { showSecretsError(this, failure); };
    if (value == QLatin1String("toggle")) {
        // The new state is the opposite of the one the tile was built with: a disabled account is
        // sent false and so becomes enabled.
        runFor(
            this, m_list->setAccountDisabled(account.id, !account.disabled), [] {}, onError);
        return;
    }
    auto* navigator = Navigator::of(this);
    // Values other than the two known keys are ignored. Deleting needs a navigator, since the
    // question is asked through it.
    if (value != QLatin1String("delete") || !navigator) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    // The answer arrives after this function has returned, and the account reference may belong to
    // a tile that a redraw has replaced by then. The id is therefore captured by copy, and the
    // name is put into the question now.
    ConfirmDialog::ask(*navigator, l->deleteMachineAccountLabel(),
                       l->confirmDeleteMachineAccountNamed(account.name), l->delete_(), true,
                       boundTo(this, [this, onError, id = account.id](bool yes) {
                           // Declining simply ends here, with no request sent.
                           if (yes) {
                               runFor(
                                   this, m_list->deleteAccount(id), [] {}, onError);
                           }
                       }));
}

} // namespace kelvory
