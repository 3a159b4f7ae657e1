#pragma once

#include <QWidget>

namespace kelvory {

// A blank page with a centred progress ring: shown while a value a screen needs still loads.
class LoadingPage : public QWidget {
    Q_OBJECT
public:
    explicit LoadingPage(QWidget* parent = nullptr);
};

} // namespace kelvory
