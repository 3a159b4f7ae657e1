#pragma once

#include "account/secrets/secrets_state.h"
#include "platform/provider_container.h"

#include <QFrame>
#include <QWidget>

namespace kelvory {

class CardMenuButton;

// One project: the folder, its name (or the unnamed text), the time of its last change, and
// the edit and delete entries. Clicking it (or Enter) opens the project's secrets.
class SecretsProjectTile : public QFrame {
    Q_OBJECT
public:
    explicit SecretsProjectTile(const SecretsProject& project, QWidget* parent = nullptr);
    const SecretsProject& project() const { return m_project; }
    CardMenuButton* menu() const { return m_menu; }

signals:
    void opened(const SecretsProject& project);
    void menuChosen(const QString& value, const SecretsProject& project);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    SecretsProject m_project;
    CardMenuButton* m_menu;
};

} // namespace kelvory
