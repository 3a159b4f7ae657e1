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

// A stored URI as the app shows it: the text as it is, except a host written in Unicode that
// displayHost shows in its ASCII form, which takes that form.
QString displayUri(const QString& uri);

} // namespace kelvory
