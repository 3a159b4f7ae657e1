/*
 * Draws the password health page out of the states of three notifiers and starts their checks from
 * its buttons. A changed signal queues a single rebuild for the next turn of the event loop.
 * render() then drops the old report and shows the spinner, the failure text or a newly built
 * column of cards. A click only starts work on a notifier, and the page learns of the outcome
 * through the same changed signal. Since the cards do not survive a rebuild, the open or closed
 * choice of the user is kept apart in m_expanded, under the object name of the card.
 */
#include "tools/ui/password_health_screen.h"

#include "kit/kit_roles.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/flow_layout.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/progress_ring.h"
#include "l10n/failure_text.h"
#include "l10n/url_threat_text.h"
#include "platform/run_for.h"
#include "tools/dark_web_monitor.h"
#include "tools/password_health_notifier.h"
#include "tools/ui/expandable_card.h"
#include "tools/ui/finding_list.h"
#include "tools/ui/health_score_ring.h"
#include "tools/ui/health_widgets.h"
#include "tools/url_safety.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <string_view>

namespace kelvory {

namespace {

// The badges of an entry: fixed literals, the same in every language.
QList<std::pair<QString, QColor>> badgesOf(const PasswordHealthEntry& e) {
    // The flags are tested independently, so one entry can carry several badges in this fixed
    // order: a weak and pwned login gives Weak, then Pwned. Expiry has no badge, so a login that
    // is merely expired returns an empty list.
    QList<std::pair<QString, QColor>> out;
    if (e.weak) {
        out.push_back({QStringLiteral("Weak"), health_colors::orange});
    }
    if (e.reused) {
        out.push_back({QStringLiteral("Reused"), health_colors::amber});
    }
    if (e.pwned) {
        out.push_back({QStringLiteral("Pwned"), health_colors::red});
    }
    return out;
}

// Turns entries into rows for a FindingList. Each entry must have an item, because it is
// dereferenced without a test.
QList<FindingRow> entryRows(const QList<PasswordHealthEntry>& entries) {
    QList<FindingRow> rows;
    rows.reserve(entries.size());
    for (const PasswordHealthEntry& e : entries) {
        // Both the login part and the user name in it can be absent; either case gives an empty
        // second line instead of a dropped row.
        const QString user = e.item->login && e.item->login->username ? *e.item->login->username : QString();
        rows.push_back({icons::key, &ColorScheme::onSurfaceVariant, e.item->name, user, {}, badgesOf(e)});
    }
    return rows;
}

// One of the four count tiles: tinted in its tone while the count is above 0.
QWidget* countTile(IconGlyph icon, const char* tone, int count, const QString& title, const char* name,
                   QWidget* parent) {
    // The name serves twice: "weakTile" names the frame and "weakTileCount" the number in it.
    auto* tile = new QFrame(parent);
    tile->setObjectName(QString::fromLatin1(name));
    tile->setAttribute(Qt::WA_StyledBackground);
    const bool some = count > 0;
    setRole(tile, roles::kCountTile);
    // At 0 the frame and the number get a null tone, while the icon, which is given a tone by
    // name, takes the muted one.
    setTone(tile, some ? tone : nullptr);
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(8, 12, 8, 12);
    column->setSpacing(4);
    column->addWidget(makeTonedIcon(icon, 24, tile, some ? tone : roles::kToneMuted), 0, Qt::AlignHCenter);
    auto* value = new QLabel(QString::number(count), tile);
    value->setObjectName(QString::fromLatin1(name) + QStringLiteral("Count"));
    QFont f = value->font();
    f.setPixelSize(20);
    f.setBold(true);
    value->setFont(f);
    setRole(value, roles::kTonedText);
    setTone(value, some ? tone : nullptr);
    column->addWidget(value, 0, Qt::AlignHCenter);
    auto* label = new QLabel(title, tile);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setProperty(roles::kProperty, QString::fromLatin1(roles::kMuted));
    QFont small = label->font();
    small.setPixelSize(12);
    label->setFont(small);
    column->addWidget(label);
    return tile;
}

// Makes a check button that looks busy from the start if its work is already running. The busy
// flag has to be passed in at each build, because the button that was clicked is gone after a
// rebuild. The caller connects the click.
BusyButton* checkButton(IconGlyph icon, const QString& text, bool busy, const QString& busyText,
                        const char* name, QWidget* parent) {
    auto* button = new BusyButton(16, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setProperty(roles::kProperty, QString::fromLatin1(roles::kFilledButton));
    button->setIcon(themedIcon(icon, &ColorScheme::onPrimary, 20));
    button->setLabel(text);
    button->setMinimumHeight(44);
    button->setBusy(busy, busyText);
    return button;
}

QLabel* wrapped(const QString& text, QWidget* parent, const char* name, const char* role = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    // By default QLabel guesses the format and would render text that looks like markup. Breach
    // titles pass through here as data and must appear literally.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (role) {
        label->setProperty(roles::kProperty, QString::fromLatin1(role));
    }
    return label;
}

} // namespace

// Makes the loading and error pages once and keeps them for the life of the screen; only the
// report is rebuilt. Both pages must exist before the texts are bound below, since render()
// switches to them.
PasswordHealthScreen::PasswordHealthScreen(ProviderContainer& container, QWidget* parent)
    : ToolPage("passwordHealthBack", "passwordHealthRefresh", parent),
      m_health(container.read(passwordHealthProvider)), m_urls(container.read(urlSafetyProvider)),
      m_darkWeb(container.read(darkWebMonitorProvider)) {
    setObjectName(QStringLiteral("passwordHealthScreen"));
    // This page and the error label start without a parent; the stack becomes their owner when
    // they are added to it.
    m_loading = new QWidget;
    auto* loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addWidget(new ProgressRing(36), 0, Qt::AlignCenter);
    m_error = wrapped(QString(), nullptr, "passwordHealthError");
    m_error->setAlignment(Qt::AlignCenter);
    stack()->addWidget(m_loading);
    stack()->addWidget(m_error);

    connect(refreshButton(), &QToolButton::clicked, this, [this] {
        runFor(this, m_health->refreshHealthReport(), QStringLiteral("PasswordHealthScreen"));
    });
    // Several notifiers may change in one turn: one rebuild for all of them.
    const auto queue = [this] {
        // With three changed signals in one turn, the first sets the flag and starts the timer,
        // the other two find the flag set, and render() runs once.
        if (!m_renderQueued) {
            m_renderQueued = true;
            // A zero delay runs once control is back in the event loop, so the code that emitted
            // the signal has returned before its widgets are torn down. With this as context, the
            // call is dropped if the screen is destroyed first.
            QTimer::singleShot(0, this, [this] {
                // Cleared before render(), so that a change arriving during the rebuild queues
                // another one instead of being lost.
                m_renderQueued = false;
                render();
            });
        }
    };
    connect(m_health.get(), &PasswordHealthNotifier::changed, this, queue);
    connect(m_urls.get(), &UrlSafetyNotifier::changed, this, queue);
    connect(m_darkWeb.get(), &DarkWebMonitorNotifier::changed, this, queue);
    // Nothing else in the constructor calls render(), so the first display depends on this
    // binding. A language change renders directly, without the queue, because every text in the
    // report is fixed when its widget is built.
    bindTexts(this, [this](const AppLocalizations& l) {
        appBar()->setTitle(l.passwordHealth());
        render();
    });
}

// The object name is the key in m_expanded, so it must be unique among the placed cards and the
// same in every rebuild.
void PasswordHealthScreen::place(ExpandableCard* card, bool openByDefault) {
    const QString key = card->objectName();
    // Set before the connection below, so that opening a card by default is not recorded as a
    // choice of the user. A category without a record can therefore start closed at 0 entries and
    // open by itself when a later report has 3.
    card->setExpanded(m_expanded.value(key, openByDefault));
    connect(card, &ExpandableCard::toggled, this, [this, key](bool open) { m_expanded.insert(key, open); });
}

// The health state alone decides which page shows. While it is loading or failed, the URL and dark
// web cards are not built either, as they are part of the report column.
void PasswordHealthScreen::render() {
    const auto l = AppLocalizations::of(this);
    const PasswordHealthState& state = m_health->state();
    // Rebuilt whole; render runs from the queue or a language change.
    dropReport();
    if (std::holds_alternative<PasswordHealthLoading>(state)) {
        stack()->setCurrentWidget(m_loading);
        return;
    }
    if (const auto* failed = std::get_if<PasswordHealthFailed>(&state)) {
        m_error->setText(failureText(*l, failed->failure));
        stack()->setCurrentWidget(m_error);
        return;
    }
    // std::get throws if the variant holds something else, so the loading and failed cases must
    // have returned by now. A new alternative in the state needs its own branch above.
    showReport(buildReport(std::get<PasswordHealthReport>(state), *l),
               QStringLiteral("passwordHealthReport"));
}

// Builds the whole column from top to bottom and returns it without a parent; render() hands it on
// to showReport(). Widgets are added in reading order, so moving a block here moves it on the
// page.
QWidget* PasswordHealthScreen::buildReport(const PasswordHealthReport& report, const AppLocalizations& l) {
    auto* column = new QWidget;
    auto* list = new QVBoxLayout(column);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(12);

    // The score.
    const int score = healthScore(report);
    const HealthBand band = healthBand(score);
    auto* scoreCard = new SectionCard;
    scoreCard->setObjectName(QStringLiteral("healthScoreCard"));
    auto* ring = new HealthScoreRing(scoreCard);
    ring->setScore(score, healthBandColor(band));
    scoreCard->contentLayout()->addWidget(ring, 0, Qt::AlignHCenter);
    // The last branch is the fallback: a band that is none of the three named ones reads as poor.
    const QString bandText = band == HealthBand::excellent ? l.healthExcellent()
                             : band == HealthBand::good    ? l.healthGood()
                             : band == HealthBand::fair    ? l.healthFair()
                                                           : l.healthPoor();
    auto* bandLabel = wrapped(bandText, scoreCard, "healthBand");
    QFont bandFont = bandLabel->font();
    bandFont.setPixelSize(18);
    bandFont.setWeight(QFont::DemiBold);
    bandLabel->setFont(bandFont);
    bandLabel->setAlignment(Qt::AlignHCenter);
    setRole(bandLabel, roles::kTonedText);
    setTone(bandLabel, healthBandTone(band));
    scoreCard->contentLayout()->addWidget(bandLabel);
    auto* analysed =
        wrapped(l.loginsAnalysedCount(report.totalLogins), scoreCard, "healthAnalysedCount", roles::kMuted);
    analysed->setAlignment(Qt::AlignHCenter);
    scoreCard->contentLayout()->addWidget(analysed);
    list->addWidget(scoreCard);

    // The four counts.
    auto* tiles = new QWidget(column);
    auto* tileRow = new QHBoxLayout(tiles);
    tileRow->setContentsMargins(0, 0, 0, 0);
    tileRow->setSpacing(8);
    // The equal stretch of 1 gives the tiles the same share of the row. Each tile repeats the
    // icon, tone and title of its category card further down, so a change to one belongs in the
    // other as well.
    tileRow->addWidget(
        countTile(icons::lockOpen, roles::kToneOrange, report.weakCount(), l.weak(), "weakTile", tiles), 1);
    tileRow->addWidget(countTile(health_icons::copyAll, roles::kToneAmber, report.reusedCount(), l.reused(),
                                 "reusedTile", tiles),
                       1);
    tileRow->addWidget(countTile(icons::removeModerator, roles::kToneRed, report.pwnedCount(),
                                 l.compromised(), "pwnedTile", tiles),
                       1);
    tileRow->addWidget(countTile(health_icons::eventBusy, roles::kToneDeepOrange, report.expiredCount(),
                                 l.expiredPasswords(), "expiredTile", tiles),
                       1);
    list->addWidget(tiles);

    // The breach check, until one has answered for every password.
    const bool uncheckedLeft = report.breachesChecked && report.breachUnchecked > 0;
    if (!report.breachesChecked || uncheckedLeft) {
        // Busy comes from the notifier and not from the report, which holds results and can stay
        // on screen during the check.
        BusyButton* check = checkButton(icons::shield, l.checkCompromisedPasswords(), m_health->isLoading(),
                                        l.checkingBreaches(), "checkBreachesButton", column);
        connect(check, &QPushButton::clicked, this,
                [this] { runFor(this, m_health->checkBreaches(), QStringLiteral("PasswordHealthScreen")); });
        list->addWidget(check);
    }

    // The categories.
    struct Category {
        // Object name of the card, and through place() also its key in m_expanded; "pwnedCategory"
        // is compared by value in the loop below.
        const char* name;
        IconGlyph icon;
        const char* tone;
        QString title;
        QString description;
        // Shown in place of the list when the category has no entries.
        QString empty;
        QList<PasswordHealthEntry> entries;
    };
    // Until the breach check has run, an empty pwned list proves nothing, so its card asks for the
    // check instead of reporting that none are compromised.
    const bool checked = report.breachesChecked;
    const Category categories[] = {
        {"weakCategory", icons::lockOpen, roles::kToneOrange, l.weak(), l.weakDescription(),
         l.noWeakPasswords(), report.weakEntries()},
        {"reusedCategory", health_icons::copyAll, roles::kToneAmber, l.reused(), l.reusedDescription(),
         l.noReusedPasswords(), report.reusedEntries()},
        {"pwnedCategory", icons::removeModerator, roles::kToneRed, l.compromised(),
         checked ? l.compromisedDescription() : l.tapToCheckPasswords(),
         checked ? l.noCompromisedPasswords() : l.tapToCheckPasswords(), report.pwnedEntries()},
        {"expiredCategory", health_icons::eventBusy, roles::kToneDeepOrange, l.expiredPasswords(),
         l.expiredPasswordsHint(), l.noExpiredPasswords(), report.expiredEntries()},
    };
    for (const Category& c : categories) {
        auto* card = new ExpandableCard(c.name, column);
        const bool some = !c.entries.isEmpty();
        // Compared as a string_view, because == on two const char* would compare addresses and not
        // the characters.
        const bool pwnedGaps = std::string_view(c.name) == "pwnedCategory" && uncheckedLeft;
        // With 3 entries the title ends in " (3)" and takes the tone of the category; with 0 it
        // ends in " (0)", the icon is muted and the title has no tone.
        card->setHeader(c.icon, some ? c.tone : roles::kToneMuted,
                        c.title + QStringLiteral(" (") + QString::number(c.entries.size()) + QLatin1Char(')'),
                        some ? c.tone : nullptr, c.description);
        // Entries give the list, and gaps in the check add the warning beneath it. With gaps but
        // no entries the warning stands alone, since the line for an empty category would claim
        // more than the check found out.
        if (some) {
            card->contentLayout()->addWidget(new FindingList(entryRows(c.entries), card));
        } else if (!pwnedGaps) {
            card->contentLayout()->addWidget(
                makeStatusLine(icons::checkCircle, roles::kToneGreen, c.empty, card, "categoryEmpty"));
        }
        if (pwnedGaps) {
            // Passwords the check could not look up are not known to be safe.
            card->contentLayout()->addWidget(makeStatusLine(icons::warning, roles::kToneOrange,
                                                            l.passwordsUncheckedCount(report.breachUnchecked),
                                                            card, "breachUnchecked"));
        }
        // By default a card opens when it has something to act on: entries or passwords left
        // unchecked.
        place(card, some || pwnedGaps);
        list->addWidget(card);
    }

    list->addWidget(buildUrlCard(l));
    list->addWidget(buildDarkWebCard(l));
    // Takes up the spare height, so that the cards stay together at the top of a tall window.
    list->addStretch(1);
    return column;
}

// Shows the last URL check with a button to run it again. The card is made without a parent and
// gets one when buildReport() adds it to the column.
QWidget* PasswordHealthScreen::buildUrlCard(const AppLocalizations& l) {
    const UrlSafetyState& state = m_urls->state();
    const UrlSafetyReport& r = state.report;
    // Counts flagged items, not URLs: one item with two dangerous URLs makes the title say (1)
    // while the list shows two rows.
    const int n = static_cast<int>(r.entries.size());
    auto* card = new ExpandableCard("urlSafetyCard");
    card->setHeader(icons::link, n > 0 ? roles::kToneRed : roles::kToneMuted,
                    l.urlSafety() + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')'),
                    n > 0 ? roles::kToneRed : nullptr,
                    r.checked ? l.urlsCheckedCount(r.urlsChecked) : l.tapToCheckUrls());
    if (n > 0) {
        QList<FindingRow> rows;
        for (const FlaggedItem& f : r.entries) {
            // One row per verdict, so the item name repeats for each of its flagged URLs.
            for (const UrlVerdict& v : f.verdicts) {
                rows.push_back({icons::warning,
                                health_colors::red,
                                f.item.name,
                                v.url,
                                &ColorScheme::error,
                                {{urlThreatLabel(l, v.threatType), health_colors::red}}});
            }
        }
        card->contentLayout()->addWidget(new FindingList(rows, card));
    }
    // Independent of the findings: a partly failed check can show flagged URLs and this warning
    // together.
    if (r.checked && r.urlsUnchecked > 0) {
        card->contentLayout()->addWidget(makeStatusLine(icons::warning, roles::kToneOrange,
                                                        l.urlsUncheckedCount(r.urlsUnchecked), card,
                                                        "urlsUnchecked"));
    }
    // The refresh icon marks a repeat worth making, after findings or gaps; before the first check
    // and after one without either, the shield shows.
    BusyButton* button =
        checkButton(n > 0 || r.urlsUnchecked > 0 ? icons::refresh : icons::shield, l.checkUrlsForThreats(),
                    state.loading, l.checking(), "checkUrlsButton", card);
    connect(button, &QPushButton::clicked, this,
            [this] { runFor(this, m_urls->checkUrlSafety(), QStringLiteral("PasswordHealthScreen")); });
    card->contentLayout()->addWidget(button);
    // The all-clear needs all three conditions. With 10 URLs checked, none flagged and 2
    // unchecked, just the warning above appears.
    if (r.checked && n == 0 && r.urlsUnchecked == 0) {
        card->contentLayout()->addWidget(makeStatusLine(icons::checkCircle, roles::kToneGreen,
                                                        l.noDangerousUrls(), card, "noDangerousUrls"));
    }
    place(card, n > 0 || r.urlsUnchecked > 0);
    return card;
}

// Nests three levels: the card, a foldable row per breached account, and a block per breach within
// that row. Checking, gaps and the all-clear follow the same rules as in buildUrlCard().
QWidget* PasswordHealthScreen::buildDarkWebCard(const AppLocalizations& l) {
    const DarkWebState& state = m_darkWeb->state();
    const DarkWebReport& r = state.report;
    // Counts breached accounts; the number of breaches stands in the header of each account row.
    const int n = static_cast<int>(r.entries.size());
    auto* card = new ExpandableCard("darkWebCard");
    card->setHeader(health_icons::publicOff, n > 0 ? roles::kToneRed : roles::kToneMuted,
                    l.darkWebMonitoring() + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')'),
                    n > 0 ? roles::kToneRed : nullptr,
                    r.checked ? l.emailsCheckedCount(r.emailsChecked) : l.tapToCheckEmails());
    int index = 0;
    for (const BreachedAccount& account : r.entries) {
        // The index keeps the object names distinct: darkWebAccount0, darkWebAccount1 and so on.
        // The buffer behind qPrintable lasts only to the end of this statement, so the name cannot
        // be used through that pointer later.
        auto* row = new ExpandableCard(qPrintable(QStringLiteral("darkWebAccount%1").arg(index++)), card);
        setRole(row, roles::kTintedCard);
        setTone(row, roles::kToneRed);
        row->setHeader(icons::warning, roles::kToneRed,
                       account.item.name + QStringLiteral("  ·  ") + l.breachesCount(account.breaches.size()),
                       nullptr, account.email);
        for (const BreachInfo& b : account.breaches) {
            auto* breach = new QWidget(row);
            auto* lines = new QVBoxLayout(breach);
            lines->setContentsMargins(0, 4, 0, 4);
            lines->setSpacing(2);
            auto* head = new QHBoxLayout;
            // The title can be empty; the breach name then stands in, so a block is not left
            // without a heading.
            auto* title = wrapped(b.title.isEmpty() ? b.name : b.title, breach, "breachTitle");
            QFont bold = title->font();
            bold.setBold(true);
            title->setFont(bold);
            head->addWidget(title, 1);
            if (b.isSensitive) {
                head->addWidget(
                    makeColorChip(l.sensitiveBreach(), roles::kToneDeepOrange, breach, "sensitiveChip"));
            }
            // The head row can be filled before it joins the block, because its widgets were
            // already given breach as their parent.
            lines->addLayout(head);
            if (!b.breachDate.isEmpty()) {
                lines->addWidget(
                    wrapped(l.breachDateValue(b.breachDate), breach, "breachDate", roles::kMuted));
            }
            // A count of 0 leaves the line out instead of stating that no accounts were exposed.
            // An empty date or an empty list of data classes is left out in the same way.
            if (b.pwnCount > 0) {
                lines->addWidget(
                    wrapped(l.accountsExposedCount(b.pwnCount), breach, "breachCount", roles::kMuted));
            }
            if (!b.dataClasses.isEmpty()) {
                lines->addWidget(wrapped(l.exposedData() + QLatin1Char(':'), breach, "exposedData"));
                auto* chips = new QWidget(breach);
                auto* flow = new FlowLayout(chips, 6);
                flow->setContentsMargins(0, 0, 0, 0);
                for (const QString& dataClass : b.dataClasses) {
                    flow->addWidget(makeColorChip(dataClass, roles::kToneMuted, chips, "dataClassChip"));
                }
                lines->addWidget(chips);
            }
            row->contentLayout()->addWidget(breach);
        }
        // Account rows do not go through place(), so their state is not remembered and each
        // rebuild folds them again. Their names are just positions, which could stand for another
        // account after a new check.
        row->setExpanded(false);
        card->contentLayout()->addWidget(row);
    }
    if (r.checked && r.emailsUnchecked > 0) {
        card->contentLayout()->addWidget(makeStatusLine(icons::warning, roles::kToneOrange,
                                                        l.emailsUncheckedCount(r.emailsUnchecked), card,
                                                        "emailsUnchecked"));
    }
    BusyButton* button =
        checkButton(n > 0 || r.emailsUnchecked > 0 ? icons::refresh : health_icons::travelExplore,
                    l.checkEmailsForBreaches(), state.loading, l.checking(), "checkEmailsButton", card);
    connect(button, &QPushButton::clicked, this,
            [this] { runFor(this, m_darkWeb->checkDarkWeb(), QStringLiteral("PasswordHealthScreen")); });
    card->contentLayout()->addWidget(button);
    // Shown only after a check that found nothing and left no address unchecked.
    if (r.checked && n == 0 && r.emailsUnchecked == 0) {
        card->contentLayout()->addWidget(makeStatusLine(
            icons::checkCircle, roles::kToneGreen, l.noCompromisedEmails(), card, "noCompromisedEmails"));
    }
    place(card, n > 0 || r.emailsUnchecked > 0);
    return card;
}

} // namespace kelvory
