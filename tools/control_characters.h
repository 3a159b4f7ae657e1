#pragma once

#include <QChar>

namespace kelvory {

// Characters that break a line or steer a terminal: C0 and C1 controls, DEL, and the Unicode
// line and paragraph separators. One-line texts (an OpenSSH public key line, a URI handed to
// another application) must not hold them.
inline bool isControlOrLineBreak(QChar c) {
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

} // namespace kelvory
