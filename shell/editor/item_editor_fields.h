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
    // Shows the message when the field is required and blank; true when it passed.
    bool validate();
    QString errorText() const;
    QLineEdit* lineEdit() const { return m_line; }
    QPlainTextEdit* textEdit() const { return m_multi; }
    QLabel* label() const { return m_label; }

signals:
    void edited(const QString& text);

private:
    QLabel* m_label;
    QLineEdit* m_line = nullptr;
    QPlainTextEdit* m_multi = nullptr;
    QLabel* m_error;
    bool m_required;
};

// "Require master password" with its explanation and a switch.
class RepromptSwitch : public QWidget {
    Q_OBJECT
public:
    RepromptSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent = nullptr);
    QCheckBox* toggle() const { return m_switch; }

private:
    QCheckBox* m_switch;
};

// A decorated box that reacts to a click: an icon, a small caption, the value text and an
// optional trailing widget (the folder field's arrow, the date field's clear button).
class EditorPickerBox : public QFrame {
    Q_OBJECT
public:
    EditorPickerBox(const QString& name, IconGlyph icon, QWidget* parent = nullptr);
    void setCaption(const QString& caption);
    void setValue(const QString& text, bool italic, bool muted);
    QString value() const;
    bool valueIsItalic() const;
    void addTrailing(QWidget* widget);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* m_caption;
    QLabel* m_value;
    QWidget* m_trailing;
};

// The item's folder: the selected folder's last name segment (or "No folder", in italics when
// none is selected); a click opens the folder tree, with "New folder" to make one on the spot.
class FolderPickerField : public QWidget {
    Q_OBJECT
public:
    using Create = std::function<QCoro::Task<VaultFolder>(QString name)>;
    FolderPickerField(QList<VaultFolder> folders, std::optional<QString> selected,
                      std::function<void(std::optional<QString>)> onChanged, Create onCreate,
                      QWidget* parent = nullptr);

    void setFolders(QList<VaultFolder> folders);
    void setSelected(std::optional<QString> id);
    EditorPickerBox* box() const { return m_box; }
    void openFolderPicker();
    void showCreateFolderDialog();

private:
    void refresh();

    QList<VaultFolder> m_folders;
    std::optional<QString> m_selected;
    std::function<void(std::optional<QString>)> m_onChanged;
    Create m_onCreate;
    EditorPickerBox* m_box;
};

// The password's expiry: the date or "No expiry"; a click opens the date picker, the clear
// button removes the date.
class EditorDateField : public QWidget {
    Q_OBJECT
public:
    EditorDateField(std::optional<DateTime> value, std::function<void(std::optional<DateTime>)> onChanged,
                    std::function<DateTime()> now, QWidget* parent = nullptr);
    void setValue(std::optional<DateTime> value);
    EditorPickerBox* box() const { return m_box; }
    QToolButton* clearButton() const { return m_clear; }
    void pickExpiryDate();

private:
    void refresh();

    std::optional<DateTime> m_value;
    std::function<void(std::optional<DateTime>)> m_onChanged;
    std::function<DateTime()> m_now;
    EditorPickerBox* m_box;
    QToolButton* m_clear;
};

// "Generate SSH key": the three key types as tiles over context's window; chosen gets the
// type picked and is never called when the dialog is dismissed.
void chooseSshKeyType(QWidget* context, std::function<void(SshKeyType)> chosen);

} // namespace kelvory
