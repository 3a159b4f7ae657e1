/*
 * Builds the CSV import page and ties it to its controller. The constructor creates the widgets
 * once; after that render() copies the controller's state into them whenever the controller
 * reports a change or the texts are bound. A pick clears the old file, waits for the file dialog
 * and starts the parse, while an import waits for the controller and then turns its outcome into a
 * snack bar. The page itself remembers only whether the file dialog is open; everything else it
 * shows comes from the controller, so new display logic belongs in render().
 */
#include "exchange/ui/csv_import_screen.h"

#include "exchange/ui/file_dialogs.h"

#include "kit/icons.h"
#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/snack_bar_host.h"
#include "kit/texts.h"
#include "kit/themed_icon.h"
#include "kit/widgets/flow_layout.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/page_frame.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/progress_ring.h"
#include "l10n/failure_text.h"

#include "platform/async.h"
#include "platform/run_for.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvory {

namespace {

const QString kTag = QStringLiteral("CsvImportScreen");
// "upload_file" of the icon font.
constexpr IconGlyph kUploadFileIcon{0xe9fc};

// The supported sources: a heading above one compact chip per layout, in the order the
// detection knows them. The display names are the sources' own and stay untranslated.
class CsvFormatsCard final : public SectionCard {
public:
    // The base card gets an empty title because the heading with its icon takes that place. Only
    // the heading is bound to the language; the chips get their names once, here.
    explicit CsvFormatsCard(QWidget* parent) : SectionCard(QString(), parent) {
        setObjectName(QStringLiteral("csvFormatsCard"));
        auto* heading = new SectionHeader(icons::autoAwesome, QString(), this);
        heading->setObjectName(QStringLiteral("csvFormatsHeading"));
        contentLayout()->addWidget(heading);
        auto* chips = new QWidget(this);
        chips->setObjectName(QStringLiteral("csvFormatChips"));
        auto* wrap = new FlowLayout(chips, 8);
        wrap->setContentsMargins(0, 0, 0, 0);
        // A layout added to kAllCsvFormats gets its chip without a change here.
        for (const DetectedCsvFormat format : kAllCsvFormats) {
            auto* chip = new QLabel(displayName(format), chips);
            chip->setObjectName(QStringLiteral("csvFormatChip"));
            // QLabel otherwise guesses the format from the text, so a name that looked like markup
            // would be rendered as such.
            chip->setTextFormat(Qt::PlainText);
            chip->setProperty(roles::kProperty, QString::fromLatin1(roles::kFormatChip));
            wrap->addWidget(chip);
        }
        contentLayout()->addWidget(chips);
        bindTexts(this,
                  [heading](const AppLocalizations& l) { heading->setTitle(l.supportedImportFormats()); });
    }
};

// The layout found in the picked file: a check mark and the source's name on a tinted,
// rounded box.
class DetectedFormatBanner final : public QFrame {
public:
    explicit DetectedFormatBanner(QWidget* parent) : QFrame(parent) {
        setObjectName(QStringLiteral("detectedFormatBanner"));
        // Makes Qt paint the background the style sheet gives this widget.
        setAttribute(Qt::WA_StyledBackground);
        setProperty(roles::kProperty, QString::fromLatin1(roles::kPrimaryBanner));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(10);
        // Aligned to the top, the check mark stays beside the first line if the text takes
        // several.
        row->addWidget(makeIconLabel(icons::checkCircle, 20, this, roles::kAccent), 0, Qt::AlignTop);
        m_text = plainLabel(this, "detectedFormatText");
        QFont font = m_text->font();
        font.setWeight(QFont::DemiBold);
        m_text->setFont(font);
        row->addWidget(m_text, 1);
    }
    QLabel* text() const { return m_text; }

private:
    // A child of the banner, handed out through text() so that render() can fill in the source's
    // name; it must not be used after the banner is gone.
    QLabel* m_text;
};

// The page's scrolling column: at the top, at most kMaxWidth wide and centred across, with the
// padding of the form pages around it.
class PageColumn final : public QWidget {
public:
    explicit PageColumn(QWidget* content) : m_layout(new QVBoxLayout(this)) {
        setAutoFillBackground(false);
        m_layout->addWidget(content);
        m_layout->addStretch(1);
        // With the horizontal policy Ignored the content's own width hint counts for nothing: it
        // takes the width the margins leave, so a long text cannot widen the column.
        content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        place();
    }

protected:
    // The side margins depend on the width, so they are worked out again at each resize.
    void resizeEvent(QResizeEvent* event) override {
        place();
        QWidget::resizeEvent(event);
    }

private:
    static constexpr int kMaxWidth = 560;
    static constexpr int kSide = 24;
    // Centres by margins alone. At a width of 1000 each side gets (1000 - 560) / 2 = 220, which
    // leaves 560 for the content; at 600 the formula gives 20, so the minimum of 24 applies and
    // 552 are left. The two meet at a width of 608.
    void place() {
        const int side = std::max(kSide, (width() - kMaxWidth) / 2);
        m_layout->setContentsMargins(side, 16, side, 32);
    }

    QVBoxLayout* m_layout;
};

// Puts the content, in a scrolling PageColumn, under the app bar.
void fillCsvPage(QWidget* screen, AppBar* appBar, QWidget* content) {
    ScrollPage scroll;
    scroll.name("csvImportScroll").seeThrough();
    fillPage(screen, appBar, scroll.finish(new PageColumn(content)));
}

QPushButton* filledButton(QWidget* parent, const char* objectName) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    setRole(button, roles::kFilledButton);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Qt reads a single ampersand in a button's text as the mark of a shortcut key and doesn't draw
// it. Doubled, it shows as itself: "Open & check" becomes "Open && check" and is drawn with one.
// Accessible names are not drawn this way and take the plain text.
QString buttonText(QString text) {
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// The dialog service stays held until its answer is in.
QCoro::Task<std::optional<QString>> choosePath(std::shared_ptr<OpenFileDialog> dialog,
                                               QPointer<QWidget> context, QString title,
                                               QStringList extensions) {
    // The parameters are taken by value, so they live in the coroutine's frame across the wait;
    // references to the caller's locals would dangle once pickCsvFile() returns.
    co_return co_await dialog->chooseOpenPath(std::move(context), std::move(title), std::move(extensions));
}

} // namespace

// The container is kept by reference and read again at each pick, so it has to outlive the page.
CsvImportScreen::CsvImportScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_controller(new CsvImportController(container, this)) {
    setObjectName(routeName<CsvImportRoute>());

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("csvImportContent"));
    auto* help = plainLabel(content, "csvImportHelp", roles::kMuted);
    auto* formats = new CsvFormatsCard(content);
    m_pick = filledButton(content, "csvPickButton");
    m_pick->setIcon(themedIcon(kUploadFileIcon, &ColorScheme::onPrimary, 20));
    m_fileName = plainLabel(content, "csvFileName", roles::kMuted);
    QFont small = m_fileName->font();
    small.setPixelSize(12);
    m_fileName->setFont(small);
    m_parsing = new ProgressRing(16, content);
    m_parsing->setObjectName(QStringLiteral("csvParsingRing"));
    m_error = plainLabel(content, "csvParseError", roles::kError);
    m_error->setContentsMargins(0, 8, 0, 0);

    // Holds everything that makes sense only with a parsed file, so that render() hides or shows
    // the banner, counts, button and progress bar with one call.
    m_result = new QWidget(content);
    m_result->setObjectName(QStringLiteral("csvParseResult"));
    auto* banner = new DetectedFormatBanner(m_result);
    m_detected = banner->text();
    m_summary = plainLabel(m_result, "csvSummary");
    m_import = new BusyButton(20, m_result);
    m_import->setObjectName(QStringLiteral("csvImportButton"));
    setRole(m_import, roles::kFilledButton);
    m_import->setCursor(Qt::PointingHandCursor);
    m_progress = new QProgressBar(m_result);
    m_progress->setObjectName(QStringLiteral("csvImportProgress"));
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    Column{banner, m_summary, m_import, m_progress}.margins(0, 16, 0, 0).spacing(12).attachTo(m_result);
    Column{
        help,      Space{16}, formats,
        Space{24}, m_pick,    Row{Cell{m_fileName, 1}, m_parsing}.margins(0, 8, 0, 0).spacing(8),
        m_error,   m_result,
    }
        .margins(0)
        .spacing(0)
        .attachTo(content);

    auto* appBar = new AppBar;
    QToolButton* back = appBar->setLeading(icons::arrowBack, "csvImportBack");
    fillCsvPage(this, appBar, content);

    // Pops only while this page is the current one; otherwise the click would close whatever page
    // lies on top.
    connect(back, &QToolButton::clicked, this, [this] {
        Navigator* navigator = Navigator::of(this);
        if (navigator != nullptr && navigator->currentPage() == this) {
            navigator->pop();
        }
    });
    connect(m_pick, &QPushButton::clicked, this, &CsvImportScreen::pickAndParseCsv);
    connect(m_import, &QPushButton::clicked, this, &CsvImportScreen::runCsvImport);
    connect(m_controller, &CsvImportController::changed, this, &CsvImportScreen::render);
    // Comes after all widgets exist, because the callback ends in render(), which dereferences
    // nearly all of them. The failure and count texts are composed there, so they follow the
    // language together with the fixed texts.
    bindTexts(this, [this, appBar, back, help](const AppLocalizations& l) {
        appBar->setTitle(l.importCsvTitle());
        back->setToolTip(l.back());
        back->setAccessibleName(l.back());
        help->setText(l.csvImportHelp());
        m_pick->setText(buttonText(l.chooseCsvFile()));
        m_pick->setAccessibleName(l.chooseCsvFile());
        m_import->setLabel(l.importIntoVault());
        m_progress->setAccessibleName(l.importIntoVault());
        render();
    });
}

CsvImportScreen::~CsvImportScreen() = default;

// Sets each widget from the state alone and keeps no memory of the last call, so it can run at any
// time and any number of times once the constructor has built the widgets.
void CsvImportScreen::render() {
    const CsvImportState& s = m_controller->state();
    const auto l = AppLocalizations::of(this);
    // The controller's state has no part in the file dialog, so the page adds its own flag to the
    // condition.
    m_pick->setEnabled(s.canPick() && !m_dialogOpen);
    m_fileName->setText(s.fileName.value_or(QString()));
    m_fileName->setVisible(s.fileName.has_value());
    m_parsing->setVisible(s.parsing);
    m_error->setText(s.parseFailure ? parseFailureText(*l, *s.parseFailure) : QString());
    m_error->setVisible(s.parseFailure.has_value());
    m_result->setVisible(s.result != nullptr);
    // Without a result the two labels keep their old texts, which is harmless because m_result was
    // hidden just above.
    if (s.result) {
        m_detected->setText(l->detectedFormatName(displayName(s.result->format)));
        m_summary->setText(l->csvImportPreviewCounts(s.result->items.size(), s.result->skipped));
    }
    m_import->setBusy(s.importing);
    m_import->setEnabled(s.canImport());
    m_progress->setVisible(s.importing);
    // QProgressBar takes a range of 0 to 0 as "busy" and animates; with a total of 0 the upper
    // bound of 1 keeps it an empty bar. The range is set before the value because a value outside
    // the current range is ignored: after a run over 10 items, a value of 50 would be dropped
    // until the new total is in.
    m_progress->setRange(0, std::max(s.total, 1));
    m_progress->setValue(s.done);
}

// The detail is used only for an unreadable file, the inner failure only for the kind "other". The
// switch has no default, so a compiler can point out a kind that is added and not handled; such a
// kind would end in the general failure text.
QString CsvImportScreen::parseFailureText(const AppLocalizations& l, const CsvParseFailure& failure) const {
    switch (failure.kind) {
    case CsvParseFailure::Kind::unknownFormat:
        return l.csvFormatUnrecognized();
    case CsvParseFailure::Kind::unreadable:
        return l.invalidCsvWithReason(failure.detail);
    case CsvParseFailure::Kind::other:
        break;
    }
    // Checked before the general mapping, so that a read error gets this page's own wording.
    if (failure.failure.code == QLatin1String("file_read_failed")) {
        return l.couldNotReadFile();
    }
    return failureText(l, failure.failure);
}

// Public, so it can be called without the button; it repeats the condition that render() puts on
// the button, and a second call while the dialog is open does nothing.
void CsvImportScreen::pickAndParseCsv() {
    if (m_dialogOpen || !m_controller->state().canPick()) {
        return;
    }
    pickCsvFile();
}

void CsvImportScreen::pickCsvFile() {
    // The screen shows nothing of the previous file while the dialog is open.
    m_controller->clearPick();
    // Set before render(), so the pick button is disabled at once. Both callbacks below reset it
    // before anything else; an ending that skipped this would leave the button disabled.
    m_dialogOpen = true;
    render();
    const std::shared_ptr<OpenFileDialog> dialog = m_container.read(openFileDialogProvider);
    const QString title = AppLocalizations::of(this)->chooseCsvFile();
    const QStringList extensions{QStringLiteral("csv")};
    const QPointer<QWidget> context(this);
    runFor(
        this, choosePath(dialog, context, title, extensions),
        [this](const std::optional<QString>& path) {
            m_dialogOpen = false;
            render();
            // No path or an empty one ends the pick here. The previous file was cleared before the
            // dialog opened, so it does not come back.
            if (!path || path->isEmpty()) {
                return;
            }
            // The file is read on the parse's worker, so a large export never stalls the window.
            PickedCsvFile file{QFileInfo(*path).fileName(), *path, std::nullopt};
            // A file that can't be parsed is not reported here: it arrives as parseFailure in the
            // controller's state, and render() shows it under the button.
            runFor(this, m_controller->parsePickedFile(std::move(file)), kTag);
        },
        [this](const Failure& failure) {
            m_dialogOpen = false;
            render();
            // Without a host above the page there is nowhere to show the message, and it is
            // dropped.
            if (SnackBarHost* host = SnackBarHost::of(this)) {
                host->showError(failureText(*AppLocalizations::of(this), failure), kSnackBarMs);
            }
        });
}

// Public as well, so it checks canImport() itself and not only through the button's enabled state.
void CsvImportScreen::runCsvImport() {
    if (!m_controller->state().canImport()) {
        return;
    }
    runFor(this, importTask(), kTag);
}

QCoro::Task<> CsvImportScreen::importTask() {
    const Steps step(this);
    // Goes on to its end when the screen closes meanwhile; the controller then publishes nothing.
    CsvImportController* controller = m_controller;
    co_await step(controller->runCsvImport());
    // Without an outcome there is nothing to tell, and the page stays as it is.
    if (!m_controller->state().outcome) {
        co_return;
    }
    showOutcome(*m_controller->state().outcome);
}

// Handles each kind of outcome on its own; only a finished import closes the page. A missing host
// drops just the message, so the page still closes after a successful import.
void CsvImportScreen::showOutcome(const CsvImportOutcome& outcome) {
    const auto l = AppLocalizations::of(this);
    SnackBarHost* host = SnackBarHost::of(this);
    if (std::holds_alternative<CsvImportVaultNotOpen>(outcome)) {
        if (host != nullptr) {
            host->showMessage(l->unlockBeforeImport(), kSnackBarMs);
        }
    } else if (const auto* failed = std::get_if<CsvImportFailed>(&outcome)) {
        if (host != nullptr) {
            // The items stored before the failure stay: the text says how many, so a second run's
            // duplicates are no surprise.
            const QString error = failureText(*l, failed->failure);
            // With 12 items stored before the failure the text names the 12 and the error; with
            // none it gives the error alone.
            host->showError(failed->imported > 0 ? l->csvImportFailedAfterCount(failed->imported, error)
                                                 : l->importFailedWithError(error),
                            kSnackBarMs);
        }
    } else if (const auto* done = std::get_if<CsvImportFinished>(&outcome)) {
        if (host != nullptr) {
            host->showMessage(l->csvImportResultCounts(done->imported, done->duplicates, done->skipped),
                              kSnackBarMs);
        }
        // Last on purpose: the outcome is a reference into the controller's state, so the counts
        // are read before the page closes, and nothing touches the page after the pop.
        Navigator* navigator = Navigator::of(this);
        if (navigator != nullptr && navigator->currentPage() == this) {
            navigator->pop();
        }
    }
}

} // namespace kelvory
