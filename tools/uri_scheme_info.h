#pragma once

#include "tools/scheme_icon.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace kelvory {

// Every scheme is handed to the operating system, which starts the application registered
// for it.
enum class UriLaunchMode { externalApplication };

// How screens present and open a URI of one scheme.
struct UriSchemeInfo {
    QString scheme; // lower case, without "://"
    SchemeIcon icon = SchemeIcon::link;
    QString label; // may be empty: screens skip an empty label
    UriLaunchMode launchMode = UriLaunchMode::externalApplication;
    bool needsApp = false;             // a refused launch means the application is missing
    bool autofillAfterLaunch = false;  // fill user name and password into the launched app
    std::optional<QString> iconDomain; // web host whose site icon stands for the scheme

    bool operator==(const UriSchemeInfo&) const = default;
};

// The eleven known schemes, in table order.
const std::vector<UriSchemeInfo>& uriSchemeTable();

// The entry of the trimmed URL's scheme (compared in lower case), or a generic one labelled
// with the scheme in upper case; a text without a scheme, or one that is not a URI, gives the
// generic entry with an empty scheme and label. Never fails. A caller with only a scheme
// looks it up as scheme + "://".
UriSchemeInfo uriSchemeInfoFor(QStringView url);

} // namespace kelvory
