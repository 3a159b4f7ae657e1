#pragma once

#include "kit/icons.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace kelvory {

// The brand mark: a tinted, outlined circle with the shield at 0.52 of its size, the product
// name "Kelvory" (the same in every language) and the maker's picture for the brightness (60
// high, swapped when the theme changes; nothing when it cannot be loaded).
class BrandLogo : public QWidget {
    Q_OBJECT
public:
    explicit BrandLogo(int size, QWidget* parent = nullptr);
    int logoSize() const { return m_size; }
    // Whether the maker's picture is shown (false when it could not be loaded).
    bool showsBrandPicture() const;

    static const char* picturePath(bool dark);

private:
    int m_size;
    QWidget* m_picture;
};

} // namespace kelvory
