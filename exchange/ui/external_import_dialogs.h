#pragma once

#include "exchange/external/connector_ui_context.h"
#include "kit/icons.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <QCoroSignal>
#include <QCoroTask>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kelvory {

class PasswordField;

// The frame the connectors' credential dialogs share: a modal dialog 400 wide, a title, a form
// column, and Cancel and Connect. Fields are checked only when the user submits; a field that
// fails shows its message under it and the dialog stays open.
class CredentialDialog : public QDialog {
    Q_OBJECT
public:
    explicit CredentialDialog(QWidget* parent = nullptr);
    QPushButton* connectButton() const { return m_connect; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    QVBoxLayout* form() const { return m_form; }
    void setTitle(const QString& title);
    // A labelled text field with an icon in front and an error line below it.
    QLineEdit* addField(const char* objectName, IconGlyph glyph, QLabel** label, QLabel** error);
    PasswordField* addPasswordField(const char* objectName, QLabel** label, QLabel** error);
    // Checks the fields; true closes the dialog with its result.
    virtual bool validate() = 0;
    void showEvent(QShowEvent* event) override;

private:
    void submit();
    // The label, the field with its icon in front, and the error line, down the form.
    void placeField(QLineEdit* edit, const char* objectName, IconGlyph glyph, QLabel** label, QLabel** error);
    // The height the content takes at the dialog's width.
    void fitHeight();

    QLabel* m_title;
    QVBoxLayout* m_form;
    QPushButton* m_cancel;
    QPushButton* m_connect;
};

// Shows dialog modal over context's window (through its navigator when there is one) and
// gives the dialog's credentials once it is accepted, none when it is cancelled or dismissed.
template <typename Dialog>
QCoro::Task<std::optional<decltype(std::declval<Dialog&>().credentials())>>
askCredentials(QPointer<QWidget> context, Dialog* dialog);

namespace detail {
// Opens the dialog and waits for it; the dialog is deleted later by whoever opened it.
QCoro::Task<int> openCredentialDialog(QPointer<QWidget> context, QDialog* dialog);
} // namespace detail

template <typename Dialog>
QCoro::Task<std::optional<decltype(std::declval<Dialog&>().credentials())>>
askCredentials(QPointer<QWidget> context, Dialog* dialog) {
    // Read as the dialog finishes: whoever opened it deletes it then, and that deletion may
    // come before this coroutine resumes.
    auto value = std::make_shared<std::optional<decltype(std::declval<Dialog&>().credentials())>>();
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, value](int result) {
        if (result == QDialog::Accepted) {
            *value = dialog->credentials();
        }
    });
    co_await detail::openCredentialDialog(context, dialog);
    co_return *value;
}

} // namespace kelvory
