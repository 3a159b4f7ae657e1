/*
 * Lays out a tool screen as an app bar over a stack of views and swaps the report in that stack. A
 * subclass calls dropReport() before showReport(): the first saves the scroll position and deletes
 * the old panel, the second adds a new one and restores the position.
 */
#include "tools/ui/tool_page.h"

#include "kit/icons.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/widgets/centered_form_panel.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/page_frame.h"
#include "kit/widgets/page_widgets.h"
#include "tools/ui/health_widgets.h"

#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

namespace kelvory {

ToolPage::ToolPage(const char* backName, const char* refreshName, QWidget* parent)
    : QWidget(parent), m_appBar(new AppBar), m_stack(new QStackedWidget) {
    QToolButton* back = m_appBar->setBackButton(backName);
    m_refresh = m_appBar->addAction(icons::refresh, refreshName);

    fillPage(this, m_appBar, m_stack);

    connect(back, &QToolButton::clicked, this, [this] {
        // Pops only while this page is the current one, so a late click cannot close another page.
        if (Navigator* navigator = Navigator::of(this); navigator && navigator->currentPage() == this) {
            navigator->pop();
        }
    });
    bindTexts(this, [this](const AppLocalizations& l) {
        m_refresh->setToolTip(l.refresh());
        m_refresh->setAccessibleName(l.refresh());
    });
}

void ToolPage::dropReport() {
    if (m_report) {
        m_scroll = m_report->verticalScrollBar()->value();
        // removeWidget does not delete the panel, hence the delete after it.
        m_stack->removeWidget(m_report);
        delete m_report;
        m_report = nullptr;
    }
}

void ToolPage::showReport(QWidget* content, const QString& objectName) {
    auto* panel = new CenteredFormPanel(content, nullptr, 640, PanelPlacement::top);
    panel->setObjectName(objectName);
    m_report = panel;
    m_stack->addWidget(panel);
    m_stack->setCurrentWidget(panel);
    // The new panel has no scroll range until it is laid out, and setValue would cut 300 down to
    // 0.
    QTimer::singleShot(0, panel,
                       [panel, scroll = m_scroll] { panel->verticalScrollBar()->setValue(scroll); });
}

} // namespace kelvory
