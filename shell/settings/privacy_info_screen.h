#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>

namespace kelvory {

class SettingsTile;

// The address of the maker's site as the link row uses it: shown only when it is an http or
// https URL.
bool isDeveloperWebsiteLink(const QUrl& url);

// What the app does with the user's data, in plain words, and a link to the maker's site. A
// read-only page with the usual back navigation.
class PrivacyInfoScreen : public QWidget {
    Q_OBJECT
public:
    // Opens a URL in the system's browser; false when the platform could not.
    using OpenUrl = std::function<bool(const QUrl&)>;

    // website: the maker's address (the catalogue's, the same in every language, unless given).
    explicit PrivacyInfoScreen(QWidget* parent = nullptr, OpenUrl openUrl = {}, QString website = {});

    // The link row, none when the address is not a web link.
    SettingsTile* websiteRow() const { return m_website; }
    void openWebsite();

private:
    OpenUrl m_openUrl;
    QString m_websiteOverride;
    QUrl m_url;
    SettingsTile* m_website = nullptr;
};

} // namespace kelvory
