#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;

namespace kelvory {

class Navigator;

// A question with "Cancel" and one confirming action; accepted means confirmed. A destructive
// action is drawn in the error colour and Enter then answers Cancel, so a stray Enter never
// deletes anything; otherwise Enter confirms. Escape always cancels. Title and message are
// shown as plain text.
class ConfirmDialog : public QDialog {
    Q_OBJECT
public:
    ConfirmDialog(const QString& title, const QString& message, const QString& confirmLabel, bool destructive,
                  QWidget* parent = nullptr);

    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }

    // Opens the dialog over the navigator's window; done gets true only for a confirmation
    // (false for cancel, Escape, closing the window or the navigator's closeDialogs()).
    static ConfirmDialog* ask(Navigator& navigator, const QString& title, const QString& message,
                              const QString& confirmLabel, bool destructive, std::function<void(bool)> done);

private:
    QLabel* m_title;
    QLabel* m_message;
    QPushButton* m_cancel;
    QPushButton* m_confirm;
};

} // namespace kelvory
