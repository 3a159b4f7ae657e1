#pragma once

#include "account/audit_log.h"
#include "account/ui/audit_event_model.h"

#include "kit/icons.h"

#include "platform/provider_container.h"

#include <QAbstractListModel>
#include <QColor>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QListView;
class QStackedWidget;
class QToolButton;

namespace kelvory {

class AppBar;
class AppLocalizations;

// The catalogue's label of a known event type; any other type as it stands.
QString auditActionLabel(const AppLocalizations& l, const QString& action);

struct AuditActionStyle {
    IconGlyph icon;
    std::optional<QColor> color; // none: the theme's primary colour
};
// The first rule that matches the type wins; see the table in the implementation.
AuditActionStyle auditActionStyle(const QString& action);

// "5.3.2026 10:07:00": the locale's numeric date with a four-digit year, and the 24-hour time.
QString auditTimestampText(const DateTime& time, const QString& localeName);

// The account's audit events, a page at a time, narrowed to one type by the filter.
class AuditLogScreen : public QWidget {
    Q_OBJECT
public:
    explicit AuditLogScreen(ProviderContainer& container, QWidget* parent = nullptr);

private:
    void render();
    void fillFilter();

    std::shared_ptr<AuditLogNotifier> m_notifier;
    AppBar* m_appBar;
    QToolButton* m_refresh;
    QStackedWidget* m_body;
    QWidget* m_loading;
    QLabel* m_error;
    QWidget* m_listPage;
    QComboBox* m_filter;
    QStackedWidget* m_listOrEmpty;
    QListView* m_list;
    AuditEventModel* m_model;
    QLabel* m_empty;
    QLabel* m_position;
    QToolButton* m_previous;
    QToolButton* m_next;
};

} // namespace kelvory
