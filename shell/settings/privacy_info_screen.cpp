/*
 * Shows a fixed set of titled text sections under a notice, and below them a link row when the
 * address is a usable web link. The constructor settles the address and the layout once; the bound
 * text function then fills the labels, which are made without words. A click on the row goes
 * through openWebsite to the injected opener, and a refusal ends in an error snack bar.
 */
#include "shell/settings/privacy_info_screen.h"

#include "shell/settings/settings_screen_widgets.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/snack_bar_host.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/widgets/settings_tile.h"
#include "shell/entry/entry_widgets.h"

#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

namespace {

QLabel* bodyLabel(QWidget* parent, const char* objectName, bool semiBold) {
    auto* label = plainLabel(parent, objectName);
    label->setWordWrap(true);
    if (semiBold) {
        QFont font = label->font();
        font.setWeight(QFont::DemiBold);
        label->setFont(font);
    }
    return label;
}

} // namespace

// The host is required as well as the scheme: a bare host name parses as a relative path with an
// empty host and fails, and a mail link fails on its scheme.
bool isDeveloperWebsiteLink(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

PrivacyInfoScreen::PrivacyInfoScreen(QWidget* parent, OpenUrl openUrl, QString website)
    : QWidget(parent), m_openUrl(std::move(openUrl)), m_websiteOverride(std::move(website)) {
    setObjectName(QStringLiteral("PrivacyInfoScreen"));
    // An empty function would throw when called, so the system's opener takes its place.
    if (!m_openUrl) {
        m_openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    }
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("privacyBody"));
    auto* notice = new QFrame(body);
    notice->setObjectName(QStringLiteral("privacyNotice"));
    notice->setProperty(roles::kProperty, roles::kNotice);
    auto* noticeText = bodyLabel(notice, "privacyNoticeText", true);
    Column{noticeText}.margins(12).attachTo(notice);

    std::vector<std::pair<QLabel*, QLabel*>> sections;
    std::vector<LayoutItem> sectionItems;
    // The count must equal the number of title and body pairs in the text function, which indexes
    // its array by the sections made here.
    for (int i = 0; i < 5; ++i) {
        auto* title = bodyLabel(body, "privacySectionTitle", true);
        auto* text = bodyLabel(body, "privacySectionBody", false);
        sectionItems.insert(sectionItems.end(), {title, Space{8}, text, Space{20}});
        sections.emplace_back(title, text);
    }

    // Read once, while the page is built: a later change of language renews the words but not the
    // address.
    const QUrl address(m_websiteOverride.isEmpty() ? AppLocalizations::of(this)->developerWebsiteUrl()
                                                   : m_websiteOverride);
    if (isDeveloperWebsiteLink(address)) {
        m_url = address;
        m_website = new SettingsTile(icons::openInNew, "developerWebsiteRow", body);
        m_website->setTrailingVisible(false);
        connect(m_website, &SettingsTile::clicked, this, &PrivacyInfoScreen::openWebsite);
    }
    // The items are moved into the column, while the label pointers stay in sections for the
    // texts. Without a link both the row and its gap of 8 are left out.
    Column{notice, Space{20}, std::move(sectionItems), If{m_website != nullptr, {Space{8}, m_website}},
           Stretch{1}}
        .margins(16, 8, 16, 32)
        .spacing(0)
        .attachTo(body);

    ScrollPage scroll;
    scroll.name("privacyScroll").seeThrough();

    auto* appBar = new AppBar;
    QToolButton* back = appBar->setLeading(icons::arrowBack, "privacyBack");
    Column{appBar, Cell{scroll.finish(body), 1}}.margins(0).spacing(0).attachTo(this);
    connect(back, &QToolButton::clicked, this, [this] {
        if (Navigator* navigator = Navigator::of(this)) {
            navigator->pop();
        }
    });

    // The captures are copies, label list and address included, so the function does not depend on
    // the constructor's locals.
    bindTexts(this, [=, this](const AppLocalizations& l) {
        appBar->setTitle(l.privacyHowWeHandleData());
        back->setToolTip(l.back());
        back->setAccessibleName(l.back());
        noticeText->setText(l.privacyTemplateNotice());
        const std::pair<QString, QString> texts[] = {{l.privacyIntroTitle(), l.privacyIntroBody()},
                                                     {l.privacyDataTitle(), l.privacyDataBody()},
                                                     {l.security(), l.privacySecurityBody()},
                                                     {l.privacyRightsTitle(), l.privacyRightsBody()},
                                                     {l.privacyContactTitle(), l.privacyContact()}};
        for (std::size_t i = 0; i < sections.size(); ++i) {
            sections[i].first->setText(texts[i].first);
            sections[i].second->setText(texts[i].second);
        }
        if (m_website != nullptr) {
            m_website->setTexts(l.openDeveloperWebsite(), address.toString());
        }
    });
}

// Callers may come here without the row, and then m_url was never set.
void PrivacyInfoScreen::openWebsite() {
    if (m_website == nullptr) {
        return;
    }
    if (!m_openUrl(m_url)) {
        if (SnackBarHost* host = SnackBarHost::of(this)) {
            host->showError(AppLocalizations::of(this)->couldNotOpenLink(), kSnackBarMs);
        }
    }
}

} // namespace kelvory
