/*
 * Turns a failure code into a StartupProblem and builds the page that explains it. The constructor
 * lays out icon, title, body, detail and retry button in one centred column, while the translated
 * texts come from the callback handed to bindTexts(). The problem is fixed for the life of the
 * page. Retrying is left wholly to the caller's function: the page neither repeats the work nor
 * removes itself.
 */
#include "shell/startup_error_page.h"

#include "kit/icons.h"
#include "kit/kit_roles.h"
#include "kit/texts.h"
#include "kit/widgets/centered_form_panel.h"
#include "kit/widgets/screen_background.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvory {

// Codes must match exactly, including case. Any other code, an empty one or "start_failed" for
// example, ends as startFailed.
StartupProblem startupProblemFor(const QString& code) {
    if (code == QLatin1String("secure_store_unavailable")) {
        return StartupProblem::keyringUnavailable;
    }
    if (code == QLatin1String("secure_store_locked")) {
        return StartupProblem::keyringLocked;
    }
    if (code == QLatin1String("secure_store_read_failed")) {
        return StartupProblem::secureStoreReadFailed;
    }
    return StartupProblem::startFailed;
}

namespace {
QLabel* plainWrapped(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Qt would otherwise guess the format, and a failure text holding something like "<b>" could
    // be drawn as markup instead of being shown as it is.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}
} // namespace

StartupErrorPage::StartupErrorPage(StartupProblem problem, QString detail, std::function<void()> retry,
                                   QWidget* parent)
    : QWidget(parent), m_problem(problem) {
    setObjectName(QStringLiteral("startupErrorPage"));
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // This stretch and the equal one below the button share the spare height, which keeps the
    // column in the vertical middle.
    layout->addStretch(1);
    auto* icon = makeIconLabel(problem == StartupProblem::keyringLocked ? icons::lock : icons::errorOutline,
                               56, column);
    icon->setProperty(roles::kProperty, roles::kError);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(24);
    m_title = plainWrapped(column, "startupErrorTitle");
    m_title->setProperty(roles::kProperty, roles::kHeadline);
    layout->addWidget(m_title);
    layout->addSpacing(16);
    m_body = plainWrapped(column, "startupErrorBody");
    QFont bodyFont = m_body->font();
    bodyFont.setPixelSize(15);
    m_body->setFont(bodyFont);
    layout->addWidget(m_body);
    auto* detailLabel = plainWrapped(column, "startupErrorDetail");
    detailLabel->setProperty(roles::kProperty, roles::kMuted);
    // The detail is not translated, so it is set once here and not in the bindTexts() callback.
    detailLabel->setText(detail);
    // Hiding the label does not remove the fixed gaps around it: without a detail, body and button
    // are 12 + 32 = 44 pixels apart.
    detailLabel->setVisible(!detail.isEmpty());
    detailLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addSpacing(12);
    layout->addWidget(detailLabel);
    layout->addSpacing(32);
    m_retry = new QPushButton(column);
    m_retry->setObjectName(QStringLiteral("startupErrorRetry"));
    m_retry->setProperty(roles::kProperty, roles::kFilledButton);
    m_retry->setDefault(true);
    layout->addWidget(m_retry);
    layout->addStretch(1);
    // An empty function makes the click do nothing. The function runs inside the button's clicked
    // signal, so the page must outlive that call.
    connect(m_retry, &QPushButton::clicked, this, [retry = std::move(retry)] {
        if (retry) {
            retry();
        }
    });

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new ScreenBackground(new CenteredFormPanel(column), this));

    // The callback can run after the constructor has returned, so it holds its own copy of detail.
    // Only startFailed puts the detail into the body text as well.
    bindTexts(this, [this, detail](const AppLocalizations& l) {
        switch (m_problem) {
        case StartupProblem::keyringUnavailable:
            m_title->setText(l.keyringUnavailableTitle());
            m_body->setText(l.keyringUnavailableBody());
            break;
        case StartupProblem::keyringLocked:
            m_title->setText(l.keyringLockedTitle());
            m_body->setText(l.keyringLockedBody());
            break;
        case StartupProblem::secureStoreReadFailed:
            m_title->setText(l.secureStoreReadFailedTitle());
            m_body->setText(l.secureStoreReadFailedBody());
            break;
        case StartupProblem::startFailed:
            m_title->setText(l.error());
            m_body->setText(l.startupFailedWithError(detail));
            break;
        }
        // Copied from the label, so this has to come after the switch has set the title for the
        // current language.
        m_title->setAccessibleName(m_title->text());
        m_retry->setText(l.retry());
        m_retry->setAccessibleName(l.retry());
    });
}

} // namespace kelvory
