#pragma once

#include "platform/provider_container.h"

#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace kelvory {

class InfoChip;
class ThemedIconLabel;

// Creates a fresh e-mail alias as soon as it opens; accepted with the address the user chose
// to use, in result(). A generation that fails keeps the alias shown before it.
class AliasGeneratorSheet : public QDialog {
    Q_OBJECT
public:
    explicit AliasGeneratorSheet(ProviderContainer& container, QWidget* parent = nullptr);

    const std::optional<QString>& result() const { return m_alias; }
    void generate();

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class ErrorKind { none, notConfigured, apiError };
    void render();
    void copyAlias();

    ProviderContainer& m_container;
    std::optional<QString> m_alias;
    bool m_generating = false;
    bool m_copied = false;
    bool m_started = false;
    ErrorKind m_error = ErrorKind::none;

    InfoChip* m_chip = nullptr;
    QStackedWidget* m_body;
    QWidget* m_notice;
    ThemedIconLabel* m_noticeIcon;
    QLabel* m_noticeText;
    QWidget* m_progress;
    QWidget* m_aliasBox;
    QLabel* m_aliasCaption;
    QLabel* m_aliasText;
    QToolButton* m_copy;
    QWidget* m_nothing;
    QPushButton* m_close;
    QPushButton* m_newAlias;
    QPushButton* m_use;
};

struct ToolDialogs;

// Puts the generator behind the editors' dialog hooks.
void fillAliasDialogs(ToolDialogs& dialogs, ProviderContainer& container);

} // namespace kelvory
