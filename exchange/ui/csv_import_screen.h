// `CsvImportScreen`: renders its `CsvImportController` (the formats card with a chip per source,
// the pick button, the file name, the parse failure's text, `DetectedFormatBanner`, the counts, the
// import button with its progress ring and a progress bar over the items); the pick clears the
// page, asks `openFileDialogProvider` for a ".csv" file and hands the path to the parse (read on a
// worker); the outcome is a 4 s snack bar (counts, then the page closes; the vault-not-open text;
// the failure's catalogue text on the error colour, the page staying open); a page closed during an
// import lets it finish silently.
#pragma once

#include "exchange/csv/csv_import_controller.h"
#include "platform/provider_container.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kelvory {

class AppLocalizations;
class BusyButton;
class ProgressRing;

// The page that imports a CSV file of another password manager (or of this app) into the open
// vault: the supported sources, the file pick, the layout found and the counts, then the import
// with its progress. It renders the state of its CsvImportController and adds nothing a test
// without a display could not reach; a finished import reports its counts and closes the page,
// a failed one keeps it open with the file still shown.
class CsvImportScreen : public QWidget {
    Q_OBJECT
public:
    explicit CsvImportScreen(ProviderContainer& container, QWidget* parent = nullptr);
    ~CsvImportScreen() override;

    const CsvImportController& controller() const { return *m_controller; }

    // The pick button's action: the open dialog, then the parse on a worker.
    void pickAndParseCsv();
    // The import button's action.
    void runCsvImport();

private:
    void pickCsvFile();
    QCoro::Task<> importTask();
    void render();
    void showOutcome(const CsvImportOutcome& outcome);
    QString parseFailureText(const AppLocalizations& l, const CsvParseFailure& failure) const;

    ProviderContainer& m_container;
    CsvImportController* m_controller;
    bool m_dialogOpen = false;

    QPushButton* m_pick = nullptr;
    QLabel* m_fileName = nullptr;
    ProgressRing* m_parsing = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_result = nullptr;
    QLabel* m_detected = nullptr;
    QLabel* m_summary = nullptr;
    BusyButton* m_import = nullptr;
    QProgressBar* m_progress = nullptr;
};

} // namespace kelvory
