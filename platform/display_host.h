#pragma once

#include <QString>

namespace kelvory {

// A host name as the app shows it. In Unicode only when every label of it passes ICU's spoof
// checker: one script, or a mix it accepts (Latin with Japanese, Chinese or Korean), no
// invisible or unusual characters, and no label that looks like an ASCII one (a Cyrillic
// "аррӏе" for "apple"); otherwise in its ASCII form ("xn--..."), as browsers show look-alike
// names. Takes either form. A name of ASCII letters only, and what is no international name
// (an address, a name IDNA refuses), come back as they came.
QString displayHost(const QString& host);

// A stored URI as the app shows it: the text as it is, except a host that displayHost shows in
// its ASCII form, which takes that form. The host is found as a browser's URL parser finds it
// (uriHost), in every form a stored URI may come in: with or without a scheme or slashes,
// behind "\" or a run of slashes, with tabs, line breaks or escapes in it. Where the host
// takes its ASCII form, the text comes trimmed and without its tabs and line breaks.
QString displayUri(const QString& uri);

// The host of a stored URI as a browser's URL parser reads it: the text trimmed of surrounding
// white space and without tabs and line breaks; after a special scheme (http, https, ws, wss,
// ftp, file) any run of "/" and "\", after another one "//"; without a scheme the text is a
// host or a host and path; the authority ends at "/", "\", "?" or "#", the host starts after
// its last "@" and ends at a ":". Percent-decoded; an address literal without its brackets.
// The empty text when there is none (another scheme without "//", a name no host can have).
QString uriHost(const QString& uri);

} // namespace kelvory
