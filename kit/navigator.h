#pragma once

#include "kit/registries.h"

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

    // The page registry behind pushNamed (not owned; may stay unset).
    void setRoutes(const RouteRegistry* routes) { m_routes = routes; }

    // The navigator of a widget inside it (the nearest ancestor), else none.
    static Navigator* of(const QWidget* widget);

    // Takes ownership and shows the page on top.
    void push(QWidget* page);
    // The page registered under name, made with the arguments (AppError "unknown_route").
    QWidget* pushNamed(const QString& name, const QVariantMap& arguments = {});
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
    // (QDialog::Rejected). The dialog is deleted after done returns.
    void openDialog(QDialog* dialog, std::function<void(int result)> done = {});
    // Rejects every open dialog, the newest first.
    void closeDialogs();
    int openDialogCount() const;

signals:
    void currentPageChanged(QWidget* page);

private:
    void removeTop();

    QStackedLayout* m_stack;
    const RouteRegistry* m_routes = nullptr;
    std::vector<QPointer<QDialog>> m_dialogs;
};

} // namespace kelvory
