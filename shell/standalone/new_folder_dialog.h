#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLineEdit;
class QPushButton;

namespace kelvory {

// The dialog that names a new folder: one field, "Cancel" and "Create". Enter in the field does
// nothing; the result is the trimmed text (none when cancelled or blank).
class NewFolderDialog : public QDialog {
    Q_OBJECT
public:
    explicit NewFolderDialog(QWidget* parent = nullptr);
    QLineEdit* field() const { return m_field; }
    std::optional<QString> folderName() const;
    QPushButton* createButton() const { return m_create; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    QLineEdit* m_field;
    QPushButton* m_cancel;
    QPushButton* m_create;
};

} // namespace kelvory
