#pragma once

#include "account/secrets/secrets_state.h"
#include "l10n/app_localizations.h"
#include "platform/provider_container.h"

#include <QDate>
#include <QDialog>
#include <QWidget>

class QCalendarWidget;

namespace kelvory {

// Which days the expiry picker offers: today to 1,825 days on, starting at 30 days on.
struct ExpiryDayRange {
    QDate first, initial, last;
};
ExpiryDayRange expiryDayRange(const QDate& today);

// Picks the expiry day with a calendar limited to the range; accepted with the day in day().
class ExpiryDatePicker : public QDialog {
    Q_OBJECT
public:
    ExpiryDatePicker(const ExpiryDayRange& range, QWidget* parent = nullptr);
    QDate day() const;
    QCalendarWidget* calendar() const { return m_calendar; }

private:
    QCalendarWidget* m_calendar;
};

} // namespace kelvory
