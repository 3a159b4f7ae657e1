#pragma once

#include <QWidget>

namespace kelvory {

// Sits directly under the navigator's first route for the whole run and holds the home router.
// What must outlive every change of home (the tray and its listeners) belongs here.
class AppShell : public QWidget {
    Q_OBJECT
public:
    explicit AppShell(QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return m_child; }

private:
    QWidget* m_child;
};

} // namespace kelvory
