#pragma once

#include "tools/ssh_key_generator.h"

#include <QDialog>

#include <map>
#include <optional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace kelvory {

class ProgressRing;

// Generates an SSH key: the comment, then a key type whose button starts the generation on a
// worker (a progress ring meanwhile, the controls disabled); the fingerprint, the public line
// and the private file (masked until shown) of the new key, and OK to hand it back. Choosing a
// type again makes a new key in place of the shown one. A failure is shown in the dialog and
// keeps the key shown before.
class SshKeyGeneratorDialog : public QDialog {
    Q_OBJECT
public:
    explicit SshKeyGeneratorDialog(QWidget* parent = nullptr);
    ~SshKeyGeneratorDialog() override;

    // The key OK hands back (the one shown), absent until one was generated.
    const std::optional<SshKeyPair>& key() const { return m_key; }
    bool isGenerating() const { return m_generating; }
    QString errorText() const;

    void setComment(const QString& comment);
    // What the private-key box shows now (bullets until revealed).
    QString shownPrivateKey() const;

private:
    void generate(SshKeyType type);
    void render();

    std::optional<SshKeyPair> m_key;
    bool m_generating = false;
    bool m_revealed = false;
    QLabel* m_title;
    QLabel* m_commentLabel;
    QLineEdit* m_comment;
    std::map<SshKeyType, QPushButton*> m_types;
    ProgressRing* m_progress;
    QLabel* m_error;
    QWidget* m_result;
    QLabel* m_fingerprintLabel;
    QLineEdit* m_fingerprint;
    QLabel* m_publicLabel;
    QPlainTextEdit* m_public;
    QLabel* m_privateLabel;
    QToolButton* m_reveal;
    QPlainTextEdit* m_private;
    QDialogButtonBox* m_buttons;
};

} // namespace kelvory
