/*
 * Builds the form that creates or edits a secret and sends the result to a secrets list. The
 * constructor lays out the fields, copies in an existing secret and picks the starting project.
 * From then on m_selected holds the chosen project, and fillProjects can rebuild the choices from
 * it whenever the project list or the texts change. saveSecret checks the input, locks the buttons
 * and calls the notifier of the list the dialog was opened for; success accepts the dialog, while
 * failure unlocks it with the typed text still in place.
 */
#include "account/ui/secrets/secret_edit_dialog.h"

#include "account/secrets/secret_items_notifier.h"
#include "account/secrets/secrets_projects_notifier.h"
#include "account/ui/account_widgets.h"
#include "account/ui/secrets/secrets_widgets.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/widgets/page_widgets.h"

#include "platform/run_for.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvory {

namespace {

// A plain-text field between minLines and maxLines high, in the dialog's font.
QPlainTextEdit* linesField(QWidget* parent, const char* name, int minLines, int maxLines) {
    auto* field = new QPlainTextEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    // Tab moves on to the next field instead of typing a tab character into the text.
    field->setTabChangesFocus(true);
    const int line = field->fontMetrics().lineSpacing();
    // The height needed besides the text: frame and document margin on both sides, plus 8 pixels
    // to spare. With a line spacing of 16, a frame of 1 and a margin of 4 this is 18, so 2 to 4
    // lines give 50 to 82 pixels.
    const int frame = 2 * (field->frameWidth() + static_cast<int>(field->document()->documentMargin())) + 8;
    field->setMinimumHeight(minLines * line + frame);
    field->setMaximumHeight(maxLines * line + frame);
    return field;
}

QLabel* caption(QWidget* parent, const char* name, QWidget* buddy) {
    auto* label = plainLabel(parent, name, roles::kMuted);
    label->setBuddy(buddy);
    return label;
}

} // namespace

// listProjectId names the list whose notifier does the saving, which is not the same as
// m_selected, the project the secret is to belong to. Without existing the dialog creates a
// secret.
SecretEditDialog::SecretEditDialog(ProviderContainer& container, std::optional<QString> listProjectId,
                                   std::optional<SecretItem> existing, QWidget* parent)
    : QDialog(parent), m_container(container), m_listProjectId(std::move(listProjectId)),
      m_existing(std::move(existing)), m_projects(watch(container, secretsProjectsProvider)) {
    setObjectName(QStringLiteral("SecretEditDialog"));
    const SecretsFormDialog form = secretsFormDialog(this, 6);
    QVBoxLayout* layout = form.layout;
    QLabel* title = form.title;
    QWidget* content = form.content;
    QVBoxLayout* fields = form.fields;
    m_key = new QLineEdit(content);
    m_key->setObjectName(QStringLiteral("secretKeyField"));
    m_value = linesField(content, "secretValueField", 2, 4);
    m_note = linesField(content, "secretNoteField", 1, 2);
    m_project = new QComboBox(content);
    m_project->setObjectName(QStringLiteral("secretProjectChoice"));
    auto* keyCaption = caption(content, "secretKeyCaption", m_key);
    auto* valueCaption = caption(content, "secretValueCaption", m_value);
    auto* noteCaption = caption(content, "secretNoteCaption", m_note);
    auto* projectCaption = caption(content, "secretProjectCaption", m_project);
    for (auto [label, field] : {std::pair<QLabel*, QWidget*>{keyCaption, m_key},
                                {valueCaption, m_value},
                                {noteCaption, m_note},
                                {projectCaption, m_project}}) {
        fields->addWidget(label);
        fields->addWidget(field);
        fields->addSpacing(6);
    }
    addScrollingContent(form)->setObjectName(QStringLiteral("secretDialogScroll"));

    m_cancel = dialogButton(this, "cancelButton", roles::kTextButton);
    m_save = new BusyButton(16, this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    setRole(m_save, roles::kFilledButton);
    // Push buttons in a dialog are auto-default, so without this Enter in the key field could
    // trigger a save.
    m_save->setAutoDefault(false);
    Row{Stretch{1}, m_cancel, m_save}.addTo(layout);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &SecretEditDialog::saveSecret);

    // Filled once: a reload of the lists while the dialog is open leaves the fields alone.
    if (m_existing) {
        m_key->setText(m_existing->key);
        m_value->setPlainText(m_existing->value);
        m_note->setPlainText(m_existing->note.value_or(QString()));
    }
    // An existing secret's own project wins over the list's; a new secret starts in the project of
    // the list it was opened from, or in none.
    m_selected = m_existing && m_existing->projectId ? m_existing->projectId : m_listProjectId;
    // activated fires for a user's choice only. A signal that also follows changes made in code
    // would let clear() and setCurrentIndex() in fillProjects overwrite m_selected.
    connect(m_project, &QComboBox::activated, this, [this](int index) {
        const QVariant id = m_project->itemData(index);
        // The no-project entry is added without data, so its invalid variant becomes nullopt.
        m_selected = id.isValid() ? std::optional<QString>(id.toString()) : std::nullopt;
    });
    connect(m_projects.get(), &SecretsListSignals::changed, this, &SecretEditDialog::fillProjects);

    const bool editing = m_existing.has_value();
    bindTexts(this, [=, this](const AppLocalizations& l) {
        const QString heading = editing ? l.editSecret() : l.newSecret();
        setWindowTitle(heading);
        title->setText(heading);
        keyCaption->setText(l.secretKey());
        valueCaption->setText(l.fieldValue());
        noteCaption->setText(l.noteOptional());
        projectCaption->setText(l.project());
        m_key->setAccessibleName(l.secretKey());
        m_value->setAccessibleName(l.fieldValue());
        m_note->setAccessibleName(l.noteOptional());
        m_project->setAccessibleName(l.project());
        m_cancel->setText(buttonText(l.cancel()));
        m_save->setLabel(buttonText(l.save()));
        // The no-project entry and the project names are worded through the localizations, so the
        // choices are rebuilt along with the other texts.
        fillProjects();
    });
    m_key->setFocus();
}

// Rebuilds the choices and finds the selection again by project id, not by position, so projects
// may be added, removed or reordered while the dialog is open.
void SecretEditDialog::fillProjects() {
    const auto l = AppLocalizations::of(this);
    m_project->clear();
    m_project->addItem(l->noProjectOption());
    // The latest list counts, also while it reloads or after a failed reload.
    if (const auto& projects = m_projects->state().data) {
        for (const SecretsProject& p : *projects) {
            m_project->addItem(projectDisplayName(*l, p.name), p.id);
        }
    }
    // With projects a and b loaded and b selected, findData gives 2, as entry 0 is the no-project
    // one. If the id is not in the list, for instance before it has loaded, -1 becomes 0, but
    // m_selected keeps the id and a later fill can select it.
    const int index = m_selected ? m_project->findData(*m_selected) : 0;
    m_project->setCurrentIndex(std::max(index, 0));
}

void SecretEditDialog::setSaving(bool saving) {
    m_save->setBusy(saving);
    m_cancel->setEnabled(!saving);
}

void SecretEditDialog::saveSecret() {
    // The busy state doubles as the lock against a second request; saveSecret is public, so it can
    // be called without the button.
    if (m_save->isBusy()) {
        return;
    }
    const QString key = m_key->text().trimmed();
    // The value is taken as typed: leading or trailing blanks may be part of a secret.
    const QString value = m_value->toPlainText();
    // The parent is looked up at save time because openSecretEditDialog passes none to the
    // constructor.
    QWidget* snackHost = parentWidget() ? parentWidget() : this;
    // Only the key is trimmed before this check: a key of blanks is refused, a value of blanks
    // goes through.
    if (key.isEmpty() || value.isEmpty()) {
        showSecretsMessage(snackHost, AppLocalizations::of(this)->keyAndValueRequired());
        return;
    }
    setSaving(true);
    // Looked up by the list's project, not by m_selected, so the change goes through the list the
    // user came from even when the secret moves to another project.
    const auto list = watch(m_container, secretItemsProvider, m_listProjectId);
    const QString note = m_note->toPlainText().trimmed();
    const auto onError = [this, snackHost](const Failure& failure) {
        setSaving(false);
        showSecretsError(snackHost, failure);
    };
    if (m_existing) {
        // An edit passes the note even when it is empty, so clearing the field reaches the update;
        // a new secret with an empty note passes nullopt instead.
        runFor(
            this, list->updateSecret(m_existing->id, key, value, note, m_selected), [this] { accept(); },
            onError);
    } else {
        runFor(
            this,
            list->createSecret(key, value, note.isEmpty() ? std::nullopt : std::optional<QString>(note),
                               m_selected),
            [this](const SecretItem&) { accept(); }, onError);
    }
}

void openSecretEditDialog(QWidget* context, ProviderContainer& container, std::optional<QString> projectId,
                          std::optional<SecretItem> existing) {
    // The dialog is made only once a navigator is found; without one nothing opens.
    if (auto* navigator = Navigator::of(context)) {
        navigator->openDialog(new SecretEditDialog(container, std::move(projectId), std::move(existing)));
    }
}

} // namespace kelvory
