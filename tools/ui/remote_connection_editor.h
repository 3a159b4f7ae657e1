// `RemoteConnectionForm` (the nine type chips, the selected type's fields with the error of a value
// `previewUri` refuses, the preview), `RemoteConnectionEditor` ("URL from template", OK only while
// there is a URI), `UriFormatsHelpDialog`.
#pragma once

#include "tools/remote_connection.h"

#include <QDialog>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

class QDialogButtonBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kelvory {

class WrappedTextView;

// The connection-type chips, the selected type's fields (each with its error when its value
// cannot go into a URI) and the preview of the URI they make. Choosing a chip, also the one
// selected, starts its fields empty.
class RemoteConnectionForm : public QWidget {
    Q_OBJECT
public:
    explicit RemoteConnectionForm(QWidget* parent = nullptr);
    ~RemoteConnectionForm() override;

    const RemoteConnectionEditorState& state() const { return m_state; }
    const RemoteUriPreview& preview() const { return m_preview; }

    void selectType(std::size_t typeIndex);
    // The input of one field of the selected type; none when the type has no such field.
    QLineEdit* field(UriTemplateField field) const;
    // The error shown under a field ("" when none).
    QString fieldError(UriTemplateField field) const;
    QString shownPreview() const;

signals:
    void previewChanged();

private:
    struct FieldRow {
        UriTemplateField field;
        QWidget* row;
        QLabel* label;
        QLineEdit* edit;
        QLabel* error;
    };

    void rebuildFields();
    void refresh();
    void applyTexts();

    RemoteConnectionEditorState m_state;
    RemoteUriPreview m_preview;
    std::vector<QPushButton*> m_chips;
    QFrame* m_divider;
    QVBoxLayout* m_fieldsLayout;
    std::vector<FieldRow> m_fields;
    QFrame* m_previewBox;
    WrappedTextView* m_previewText;
};

// "URL from template": the form above with Cancel and OK; OK, enabled only while the form
// makes a URI, accepts with it.
class RemoteConnectionEditor : public QDialog {
    Q_OBJECT
public:
    explicit RemoteConnectionEditor(QWidget* parent = nullptr);

    RemoteConnectionForm* form() const { return m_form; }
    QPushButton* okButton() const;
    QPushButton* cancelButton() const;
    // The URI OK handed back; absent unless the dialog was accepted.
    const std::optional<QString>& result() const { return m_result; }

private:
    QLabel* m_title;
    RemoteConnectionForm* m_form;
    QDialogButtonBox* m_buttons;
    std::optional<QString> m_result;
};

} // namespace kelvory
