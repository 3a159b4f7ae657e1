#pragma once

#include "kit/pages.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QDialog;
class QStackedLayout;

namespace kelvory {

// The stack of pages in the main window, plus the modal dialogs opened over it. The first page
// (the home) is never popped; a popped page is deleted. Lock calls popToFirst() and
// closeDialogs(), so nothing of the vault stays on screen.
class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);

    // The page registry behind the typed push (not owned; may stay unset).
    void setRoutes(const RouteRegistry* routes) { m_routes = routes; }

    // The navigator of a widget inside it (the nearest ancestor), else none.
    static Navigator* of(const QWidget* widget);

    // Takes ownership and shows the page on top.
    void push(QWidget* page);
    // The page registered for the arguments' struct, made with them and shown on top
    // (AppError "unknown_route", also while no registry is set).
    template <PageArguments A> QWidget* push(const A& arguments) {
        QWidget* page = routes(routeName<A>()).create(arguments, this);
        push(page);
        return page;
    }
    // Removes the top page; false (and nothing changes) when only the first is left.
    bool pop();
    // Removes every page above the first.
    void popToFirst();
    // Pops down to page and keeps it (a page not on the stack changes nothing).
    void popUntil(const QWidget* page);

    int depth() const;
    QWidget* currentPage() const;
    QWidget* page(int index) const;

    // Opens a dialog modal over the window (window-modal, not blocking) and takes ownership;
    // done gets the dialog's result code once it closes, also when closeDialogs() closes it
    // (QDialog::Rejected). The dialog is deleted after done returns. Closed while it had the
    // keyboard, it gives the window the keyboard back.
    void openDialog(QDialog* dialog, std::function<void(int result)> done = {});
    // Rejects every open dialog, the newest first.
    void closeDialogs();
    int openDialogCount() const;

signals:
    void currentPageChanged(QWidget* page);

private:
    const RouteRegistry& routes(const QString& name) const;
    void removeTop();

    QStackedLayout* m_stack;
    const RouteRegistry* m_routes = nullptr;
    std::vector<QPointer<QDialog>> m_dialogs;
};

} // namespace kelvory
