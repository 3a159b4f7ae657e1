#include "shell/app_shell.h"

#include <QVBoxLayout>

namespace kelvory {

AppShell::AppShell(QWidget* child, QWidget* parent) : QWidget(parent), m_child(child) {
    setObjectName(QStringLiteral("appShell"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

} // namespace kelvory
