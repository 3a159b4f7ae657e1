#pragma once

#include "platform/provider_container.h"

#include <QWidget>

#include <array>

class QButtonGroup;
class QStackedLayout;
class QToolButton;

namespace kelvory {

class AppBar;

// The Secrets Manager page: three tabs (projects, secrets, machine accounts). Only the tab
// shown is built, so its list lives while it shows and is fetched anew when it shows again.
class SecretsManagerShell : public QWidget {
    Q_OBJECT
public:
    explicit SecretsManagerShell(ProviderContainer& container, QWidget* parent = nullptr);

    int currentTab() const { return m_current; }
    void showTab(int index);
    QToolButton* tabButton(int index) const { return m_tabs[static_cast<std::size_t>(index)]; }
    QWidget* currentContent() const { return m_content; }

private:
    void paintTabs();

    ProviderContainer& m_container;
    AppBar* m_appBar;
    QButtonGroup* m_group;
    std::array<QToolButton*, 3> m_tabs{};
    QStackedLayout* m_body;
    QWidget* m_content = nullptr;
    int m_current = -1;
};

} // namespace kelvory
