#pragma once

#include "core/vault_item.h"
#include "kit/icons.h"
#include "l10n/app_localizations.h"
#include "tools/ssh_key_generator.h"

#include <QCheckBox>
#include <QFrame>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

namespace kelvory {

// A labelled text field of the editor: the label above, the entry (one line, or a plain-text
// box of maxLines lines), and the "Required field" message below it once a required field is
// validated blank. Validation runs only when asked (on save), never while typing.
class EditorTextField : public QWidget {
    Q_OBJECT
public:
    using Label = std::function<QString(const AppLocalizations&)>;
    EditorTextField(const QString& name, Label label, const QString& text, QWidget* parent = nullptr,
                    int maxLines = 1, bool required = false);

    QString text() const;
    void setText(const QString& text);
    void setHint(const QString& hint);
    void setMonospace(int pixelSize);
    // A box of several lines grows with its text from its own lines up to maxLines, and
    // scrolls beyond them.
    void growUpTo(int maxLines);
    // Shows the message when the field is required and blank; true when it passed.
    bool validate();
    QString errorText() const;
    QLineEdit* lineEdit() const { return m_line; }
    QPlainTextEdit* textEdit() const { return m_multi; }
    QLabel* label() const { return m_label; }

signals:
    void edited(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The box's height for its lines (and, while it grows, for the lines its text takes).
    void fitHeight();
    int wrappedLineCount() const;

    QLabel* m_label;
    QLineEdit* m_line = nullptr;
    QPlainTextEdit* m_multi = nullptr;
    QLabel* m_error;
    bool m_required;
    int m_lines = 1;
    int m_growLimit = 0;
};

// "Generate SSH key": the three key types as tiles over context's window; chosen gets the
// type picked and is never called when the dialog is dismissed.
void chooseSshKeyType(QWidget* context, std::function<void(SshKeyType)> chosen);

} // namespace kelvory
