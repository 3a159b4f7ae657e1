#pragma once

#include <QString>
#include <QWidget>

class QStackedWidget;
class QToolButton;

namespace kelvory {

class AppBar;
class CenteredFormPanel;

// The frame of a tool screen: an app bar with the back arrow and a refresh action over a stack
// of views, on the screen background. The screen's report is built whole on each change and
// replaces the one before it, scrolled to where the user left the old one.
class ToolPage : public QWidget {
    Q_OBJECT
protected:
    // The two buttons' object names, for tests and screen readers.
    ToolPage(const char* backName, const char* refreshName, QWidget* parent);

    AppBar* appBar() const { return m_appBar; }
    QToolButton* refreshButton() const { return m_refresh; }
    // The screen's own views (loading, error, empty) go here; the report is added by showReport.
    QStackedWidget* stack() const { return m_stack; }

    // Drops the report shown last, remembering its scroll position. Never called from inside
    // one of the report's own handlers, so the report can go at once.
    void dropReport();
    // Shows content as the report: a column 640 wide from the top, scrolled as the last one was.
    void showReport(QWidget* content, const QString& objectName);

private:
    AppBar* m_appBar;
    QToolButton* m_refresh;
    QStackedWidget* m_stack;
    CenteredFormPanel* m_report = nullptr;
    int m_scroll = 0;
};

} // namespace kelvory
