#pragma once

#include "exchange/cloud/cloud_backup.h"
#include "platform/failure.h"
#include "platform/provider_container.h"

#include <QDialog>
#include <QWidget>

#include <optional>
#include <vector>

class QListWidget;

namespace kelvory {

// The list of backups to choose one from; closes accepted with the chosen entry.
class BackupPickerDialog : public QDialog {
    Q_OBJECT
public:
    BackupPickerDialog(std::vector<CloudBackupEntry> entries, QWidget* parent = nullptr);
    const std::optional<CloudBackupEntry>& chosen() const { return m_chosen; }
    QListWidget* list() const { return m_list; }

private:
    std::vector<CloudBackupEntry> m_entries;
    std::optional<CloudBackupEntry> m_chosen;
    QListWidget* m_list;
};

} // namespace kelvory
