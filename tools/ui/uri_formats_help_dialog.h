#pragma once

#include "tools/remote_connection.h"

#include <QDialog>
#include <QWidget>

#include <vector>

class QDialogButtonBox;
class QLabel;
class QPushButton;

namespace kelvory {

// "Supported URL formats": the explanation with its examples and the nine connection types
// with their schemes; OK closes it.
class UriFormatsHelpDialog : public QDialog {
    Q_OBJECT
public:
    explicit UriFormatsHelpDialog(QWidget* parent = nullptr);

    QPushButton* okButton() const;
    // The rows' texts in order: label and scheme with "://".
    std::vector<std::pair<QString, QString>> rows() const;

private:
    QLabel* m_title;
    QLabel* m_text;
    std::vector<std::pair<QLabel*, QLabel*>> m_rows;
    QDialogButtonBox* m_buttons;
};

} // namespace kelvory
