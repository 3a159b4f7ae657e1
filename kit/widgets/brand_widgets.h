#pragma once

#include "kit/icons.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace kelvory {

// The brand mark: a tinted, outlined circle with the shield at 0.52 of its size, the product
// name "Kelvory" (the same in every language) and the maker's picture for the brightness (60
// high; nothing when it cannot be loaded).
class BrandLogo : public QWidget {
    Q_OBJECT
public:
    explicit BrandLogo(int size, QWidget* parent = nullptr);
    int logoSize() const { return m_size; }
    // Whether the maker's picture is shown (false when it could not be loaded).
    bool showsBrandPicture() const;

    static const char* picturePath(bool dark);

private:
    void updatePicture();

    int m_size;
    QLabel* m_picture;
};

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

// The placeholder of an empty profile list: people icon, "No profiles configured", the hint and
// a "New profile" button that runs onAdd.
class EmptyStatePlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit EmptyStatePlaceholder(std::function<void()> onAdd, QWidget* parent = nullptr);

private:
    QLabel* m_title;
    QLabel* m_message;
    QPushButton* m_add;
};

} // namespace kelvory
