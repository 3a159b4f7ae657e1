/*
 * Shows projects as clickable tiles and runs the create, rename, open and delete actions on them.
 * The tab watches a shared project list and redraws from its state when that list signals a
 * change. A tile only emits signals carrying its own project, and the tab turns them into a pushed
 * screen, a name dialog or a delete question. Confirmed answers go to the list through runFor and
 * failures to showSecretsError; the tiles are not edited in place, since new content arrives
 * through the list's changed signal.
 */
#include "account/ui/secrets/secrets_projects_tab.h"
#include "account/ui/secrets/project_name_dialog.h"
#include "account/ui/secrets/secrets_project_tile.h"

#include "account/secrets/secrets_projects_notifier.h"
#include "account/ui/account_widgets.h"
#include "account/ui/secrets/card_menu_button.h"
#include "account/ui/secrets/project_secrets_screen.h"
#include "account/ui/secrets/secrets_list_frame.h"
#include "account/ui/secrets/secrets_widgets.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/widgets/confirm_dialog.h"
#include "kit/widgets/elided_label.h"
#include "kit/widgets/page_widgets.h"

#include "platform/run_for.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

namespace kelvory {

// Keeps its own copy of the project and sends it with both signals, so a receiver need not look
// the record up.
SecretsProjectTile::SecretsProjectTile(const SecretsProject& project, QWidget* parent)
    : QFrame(parent), m_project(project), m_menu(new CardMenuButton(this)) {
    setObjectName(QStringLiteral("secretsProjectTile"));
    setRole(this, roles::kCard);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* icon = makeIconLabel(icons::folderOpen, 24, this);
    setRole(icon, roles::kAccent);
    auto* title = new ElidedLabel(this);
    title->setObjectName(QStringLiteral("projectName"));
    auto* subtitle = plainLabel(this, "projectUpdated", roles::kMuted);
    QFont small = subtitle->font();
    small.setPixelSize(12);
    subtitle->setFont(small);
    Row{icon, Cell{Column{title, subtitle}.spacing(2), 1}, m_menu}
        .margins(16, 12, 8, 12)
        .spacing(16)
        .attachTo(this);
    connect(m_menu, &CardMenuButton::chosen, this,
            [this](const QString& value) { emit menuChosen(value, m_project); });
    bindTexts(this, [this, title, subtitle](const AppLocalizations& l) {
        title->setFullText(projectDisplayName(l, m_project.name));
        subtitle->setText(l.updated() + QStringLiteral(": ") + formatSecretsTime(m_project.updatedAt));
        // The first string of each pair is the fixed value that SecretsProjectsTab::act compares,
        // and only the second is translated. A value changed here must be changed in act too.
        m_menu->setEntries({{QStringLiteral("edit"), l.edit()}, {QStringLiteral("delete"), l.delete_()}});
        m_menu->button()->setToolTip(l.edit() + QStringLiteral(" / ") + l.delete_());
        setAccessibleName(projectDisplayName(l, m_project.name));
    });
}

void SecretsProjectTile::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    // Testing the release position lets the user cancel a click by dragging off the tile before
    // letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit opened(m_project);
    }
}

void SecretsProjectTile::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        emit opened(m_project);
        // Returning without the base call keeps the key from the parent widgets; other keys go to
        // QFrame, which lets them travel on.
        return;
    }
    QFrame::keyPressEvent(event);
}

ProjectNameDialog::ProjectNameDialog(const std::optional<SecretsProject>& existing, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("ProjectNameDialog"));
    setMinimumWidth(400);
    auto* title = plainLabel(this, "dialogTitle", roles::kTitle);
    auto* caption = plainLabel(this, "projectNameCaption", roles::kMuted);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("projectNameField"));
    m_name->setText(existing ? existing->name : QString());
    caption->setBuddy(m_name);
    m_cancel = dialogButton(this, "cancelButton", roles::kTextButton);
    m_save = new QPushButton(this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    setRole(m_save, roles::kFilledButton);
    // Enter in the name field accepts the dialog through this default button. Cancel comes from
    // dialogButton, which turns auto-default off.
    m_save->setDefault(true);
    Column{title, caption, m_name, Row{Stretch{1}, m_cancel, m_save}}
        .margins(24, 24, 24, 16)
        .spacing(16)
        .attachTo(this);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &QDialog::accept);
    const bool renaming = existing.has_value();
    bindTexts(this, [=, this](const AppLocalizations& l) {
        const QString heading = renaming ? l.editProject() : l.newProject();
        setWindowTitle(heading);
        title->setText(heading);
        caption->setText(l.projectName());
        m_name->setAccessibleName(l.projectName());
        m_cancel->setText(buttonText(l.cancel()));
        m_save->setText(buttonText(l.save()));
    });
    m_name->setFocus();
}

// Trims both ends: "  Alpha " gives "Alpha", and a name of spaces alone gives an empty string,
// which showProjectDialog drops.
QString ProjectNameDialog::name() const {
    return m_name->text().trimmed();
}

// Does nothing without a Navigator above context. Whether existing holds a project decides both
// the dialog's heading and, once accepted, the choice between renameProject and createProject.
void showProjectDialog(QWidget* context, std::shared_ptr<SecretsProjectsNotifier> projects,
                       const std::optional<SecretsProject>& existing) {
    auto* navigator = Navigator::of(context);
    if (!navigator) {
        return;
    }
    auto* dialog = new ProjectNameDialog(existing);
    QPointer<ProjectNameDialog> form(dialog);
    // The callback runs after the caller's arguments may be gone, so it copies existing and shares
    // ownership of projects. It holds context as a raw pointer and relies on boundTo for that
    // widget's lifetime.
    navigator->openDialog(
        dialog, boundTo(context, [context, form, projects, existing](int result) {
            // form is a QPointer, so a dialog that is already destroyed reads as null here instead
            // of being asked for its name.
            if (!form || result != QDialog::Accepted) {
                return;
            }
            const QString name = form->name();
            if (name.isEmpty()) {
                return;
            }
            QWidget* screen = context;
            const auto onError = [screen](const Failure& failure) { showSecretsError(screen, failure); };
            // The typed name is not compared with the old one, so accepting an unchanged name
            // still sends a rename.
            if (existing) {
                runFor(
                    screen, projects->renameProject(existing->id, name), [] {}, onError);
            } else {
                runFor(
                    screen, projects->createProject(name), [](const SecretsProject&) {}, onError);
            }
        }));
}

SecretsProjectsTab::SecretsProjectsTab(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_list(watch(container, secretsProjectsProvider)),
      m_frame(new SecretsListFrame("newProjectButton", icons::add, this)) {
    setObjectName(QStringLiteral("SecretsProjectsTab"));
    Column{m_frame}.margins(0).attachTo(this);
    connect(m_frame->actionButton(), &QPushButton::clicked, this,
            [this] { showProjectDialog(this, m_list, std::nullopt); });
    // One handler serves the refresh button, the shortcut and the error page's retry, which the
    // frame merges into refreshRequested.
    connect(m_frame, &SecretsListFrame::refreshRequested, this,
            [this] { runFor(this, m_list->refreshProjects(), QStringLiteral("SecretsProjectsTab")); });
    connect(m_list.get(), &SecretsListSignals::changed, this, &SecretsProjectsTab::render);
    bindTexts(this, [this](const AppLocalizations& l) {
        m_frame->actionButton()->setText(buttonText(l.newProject()));
        m_frame->actionButton()->setAccessibleName(l.newProject());
        m_frame->emptyLabel()->setText(l.noProjectsYet());
    });
    // The changed signal reports later changes only, so the state the list already has is drawn
    // once here.
    render();
}

// The frame calls the lambda once per record, and only when the state is neither loading nor an
// error. Each tile is made without a parent and gets one when the frame adds it to its card
// layout. A render with data builds new tiles, so their signals are connected here and not in the
// constructor.
void SecretsProjectsTab::render() {
    m_frame->render(m_list->state(), [this](const SecretsProject& project) {
        auto* tile = new SecretsProjectTile(project);
        connect(tile, &SecretsProjectTile::opened, this, &SecretsProjectsTab::open);
        connect(tile, &SecretsProjectTile::menuChosen, this, &SecretsProjectsTab::act);
        return tile;
    });
}

void SecretsProjectsTab::open(const SecretsProject& project) {
    if (auto* navigator = Navigator::of(this)) {
        navigator->push(new ProjectSecretsScreen(m_container, project));
    }
}

void SecretsProjectsTab::act(const QString& value, const SecretsProject& project) {
    if (value == QLatin1String("edit")) {
        showProjectDialog(this, m_list, project);
        return;
    }
    auto* navigator = Navigator::of(this);
    // "edit" has already returned, so a value other than "delete", or a missing Navigator, ends
    // here without a question.
    if (value != QLatin1String("delete") || !navigator) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    // The answer comes later, so the callback takes a copy of the id: project refers to the tile's
    // own copy, and a render can replace the tiles while the question is open.
    ConfirmDialog::ask(*navigator, l->deleteProject(),
                       l->confirmDeleteProjectNamed(projectDisplayName(*l, project.name)), l->delete_(), true,
                       boundTo(this, [this, id = project.id](bool yes) {
                           if (!yes) {
                               return;
                           }
                           runFor(
                               this, m_list->deleteProject(id), [] {},
                               [this](const Failure& failure) { showSecretsError(this, failure); });
                       }));
}

} // namespace kelvory
