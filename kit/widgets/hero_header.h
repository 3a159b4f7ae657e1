#pragma once

#include "kit/icons.h"

#include <QWidget>

namespace kelvory {

// One page of the introduction.
struct HeroPage {
    IconGlyph icon;
    QString title;
    QString subtitle;
    bool showLogo = false;
};

// The head of an introduction page: the logo at 88 (showLogo) or a filled circle of 96 with the
// page's icon at 48, then the title (bold, centred) and the subtitle (line height 1.5).
class HeroHeader : public QWidget {
    Q_OBJECT
public:
    explicit HeroHeader(HeroPage page, QWidget* parent = nullptr);
    const HeroPage& page() const { return m_page; }

private:
    HeroPage m_page;
};

} // namespace kelvory
