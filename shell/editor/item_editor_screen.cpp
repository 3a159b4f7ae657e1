#include "shell/editor/item_editor_screen.h"

#include "shell/editor/editor_date_field.h"
#include "shell/editor/editor_support.h"
#include "shell/editor/folder_picker_field.h"
#include "shell/editor/item_editor_fields.h"
#include "shell/editor/item_editor_lists.h"
#include "shell/editor/reprompt_switch.h"

#include "kit/failure_snack.h"
#include "kit/kit_roles.h"
#include "kit/navigator.h"
#include "kit/snack_bar_host.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/tool_dialogs.h"
#include "kit/widgets/centered_form_panel.h"
#include "kit/widgets/clear_layout.h"
#include "kit/widgets/confirm_dialog.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/progress_ring.h"
#include "kit/widgets/screen_background.h"
#include "kit/widgets/secret_widgets.h"

#include "platform/async.h"
#include "platform/clock_providers.h"
#include "platform/log.h"
#include "platform/run_for.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

using namespace editorui;

namespace {
const QString kEditorTag = QStringLiteral("VaultEdit");

// A widget holding a column (or a row) with the given spacing and no margins.
template <typename Box> Box* boxIn(QWidget* parent, int spacing) {
    auto* box = new Box(parent);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(spacing);
    return box;
}

// The save, its failure logged even when the editor is closed by the time it ends.
QCoro::Task<> saveLogged(std::shared_ptr<EditorVault> vault, VaultItem item) {
    try {
        co_await vault->save(std::move(item));
    } catch (...) {
        const Failure failure = currentFailure();
        logLine(kEditorTag,
                QStringLiteral("save error: ") + failure.code +
                    (failure.detail.isEmpty() ? QString() : QStringLiteral(": ") + failure.detail));
        throw;
    }
}

} // namespace

ItemEditorScreen::ItemEditorScreen(ProviderContainer& container, VaultItem item,
                                   std::shared_ptr<EditorVault> vault, QWidget* parent)
    : QWidget(parent), m_container(container), m_item(std::move(item)), m_vault(std::move(vault)),
      m_form(editorFormOf(m_item)) {
    setObjectName(QStringLiteral("ItemEditorScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildAppBar());

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_name = new EditorTextField(
        QStringLiteral("nameField"), [](const AppLocalizations& l) { return l.nameLabel(); }, m_form.name,
        content, 1, true);
    connect(m_name, &EditorTextField::edited, this, [this](const QString& t) { m_form.name = t; });
    column->addWidget(m_name);
    column->addSpacing(12);
    m_folder = new FolderPickerField(
        m_vault->folders(), m_form.folderId,
        [this](std::optional<QString> id) {
            m_form.folderId = std::move(id);
            m_folder->setSelected(m_form.folderId);
        },
        [vault = m_vault](QString name) { return vault->createFolder(std::move(name)); }, content);
    column->addWidget(m_folder);
    connect(m_vault.get(), &EditorVault::changed, this, [this] { m_folder->setFolders(m_vault->folders()); });
    column->addSpacing(12);
    QWidget* section = nullptr;
    switch (m_item.type) {
    case CipherType::login:
        section = buildLoginSection();
        break;
    case CipherType::card:
        section = buildCardSection();
        break;
    case CipherType::identity:
        section = buildIdentitySection();
        break;
    case CipherType::sshKey:
        section = buildSshSection();
        break;
    case CipherType::secureNote:
        break;
    }
    if (section) {
        section->setParent(content);
        column->addWidget(section);
        column->addSpacing(12);
    }
    column->addWidget(new RepromptSwitch(
        m_form.reprompt, [this](bool on) { m_form.reprompt = on; }, content));
    column->addSpacing(12);
    column->addWidget(field(content, "notesField", &AppLocalizations::notes, &ItemEditorForm::notes, 4));
    column->addSpacing(20);
    column->addWidget(new CustomFieldsEditor(
        m_form.fields, [this](QList<CustomField> fields) { m_form.fields = std::move(fields); }, content));
    column->addSpacing(20);
    column->addWidget(new TagsEditor(
        m_form.tags, [this](QStringList tags) { m_form.tags = std::move(tags); }, content));
    column->addSpacing(32);
    column->addStretch(1);

    auto* panel = new CenteredFormPanel(content, nullptr, 460, PanelPlacement::top);
    outer->addWidget(new ScreenBackground(panel, this), 1);
}

QWidget* ItemEditorScreen::buildAppBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("editorAppBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(8);
    QToolButton* back = iconButton(bar, "backButton", icons::arrowBack, currentScheme().onSurface, 22);
    connect(back, &QToolButton::clicked, this, &ItemEditorScreen::requestClose);
    row->addWidget(back);
    m_title = textLabel(bar, QString(), "editorTitle", roles::kTitle);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_title, 1);
    m_saveSlot = new QStackedWidget(bar);
    m_save = new QPushButton(bar);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setProperty(roles::kProperty, roles::kTextButton);
    QFont bold = m_save->font();
    bold.setWeight(QFont::DemiBold);
    m_save->setFont(bold);
    m_save->setAutoDefault(false);
    connect(m_save, &QPushButton::clicked, this, &ItemEditorScreen::saveEditedItem);
    m_saveSlot->addWidget(m_save);
    auto* progress = new QWidget(bar);
    progress->setObjectName(QStringLiteral("saveProgress"));
    auto* progressRow = new QHBoxLayout(progress);
    progressRow->setContentsMargins(16, 0, 16, 0);
    progressRow->addWidget(new ProgressRing(20, progress), 0, Qt::AlignCenter);
    m_saveSlot->addWidget(progress);
    row->addWidget(m_saveSlot);
    bindTexts(bar, [this, back](const AppLocalizations& l) {
        m_title->setText(m_item.id.isEmpty() ? l.newItem() : l.edit());
        m_save->setText(escapedForButton(l.save()));
        setTip(back, l.close());
    });
    return bar;
}

EditorTextField* ItemEditorScreen::field(QWidget* parent, const char* name,
                                         QString (AppLocalizations::*label)() const,
                                         QString ItemEditorForm::*value, int maxLines) {
    auto* f = new EditorTextField(
        QString::fromLatin1(name), [label](const AppLocalizations& l) { return (l.*label)(); }, m_form.*value,
        parent, maxLines);
    connect(f, &EditorTextField::edited, this, [this, value](const QString& text) { m_form.*value = text; });
    return f;
}

QWidget* ItemEditorScreen::buildLoginSection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("loginSection"));
    QVBoxLayout* column = boxIn<QVBoxLayout>(section, 12);
    EditorTextField* username =
        field(section, "usernameField", &AppLocalizations::username, &ItemEditorForm::username);
    column->addWidget(username);
    const auto dialogs = m_container.read(toolDialogsProvider);
    if (dialogs->emailAliasGenerator) {
        QAction* alias = username->lineEdit()->addAction(
            themedIcon(icons::alternateEmail, &ColorScheme::primary, 20), QLineEdit::TrailingPosition);
        alias->setObjectName(QStringLiteral("generateAliasAction"));
        bindTexts(username, [alias](const AppLocalizations& l) {
            alias->setText(l.generateEmailAlias());
            alias->setToolTip(l.generateEmailAlias());
        });
        connect(alias, &QAction::triggered, this, [this, dialogs, username] {
            // setText is reported as an edit, so the form follows.
            dialogs->emailAliasGenerator(
                this, boundTo(this, [username](const QString& email) { username->setText(email); }));
        });
    }

    // The password: kept exactly as typed; its own eye button reveals it.
    auto* passwordBox = new QWidget(section);
    QVBoxLayout* passwordColumn = boxIn<QVBoxLayout>(passwordBox, 4);
    QLabel* passwordLabel = textLabel(passwordBox, QString(), "passwordLabel", roles::kMuted);
    passwordColumn->addWidget(passwordLabel);
    QHBoxLayout* passwordRow = boxIn<QHBoxLayout>(nullptr, 4);
    m_password = new PasswordField(passwordBox);
    m_password->setObjectName(QStringLiteral("passwordFieldInput"));
    m_password->setText(m_form.password);
    addFieldIcon(m_password, themedIcon(icons::lockOutline, &ColorScheme::onSurfaceVariant, 20));
    connect(m_password, &QLineEdit::textEdited, this, [this](const QString& t) { m_form.password = t; });
    passwordRow->addWidget(m_password, 1);
    const auto tools = m_container.read(toolDialogsProvider);
    QToolButton* generate = nullptr;
    if (tools->passwordGenerator) {
        generate = iconButton(passwordBox, "generatePasswordButton", icons::autoAwesome,
                              currentScheme().primary, 22);
        // The same in every language, as the generator's own texts are.
        setTip(generate, QStringLiteral("Genera password"));
        connect(generate, &QToolButton::clicked, this, [this, tools] {
            tools->passwordGenerator(this, boundTo(this, [this](const QString& password) {
                                         m_password->setText(password);
                                         m_form.password = password;
                                         m_password->setRevealed(true);
                                     }));
        });
        passwordRow->addWidget(generate);
    }
    passwordColumn->addLayout(passwordRow);
    column->addWidget(passwordBox);
    bindTexts(passwordBox, [this, passwordLabel](const AppLocalizations& l) {
        passwordLabel->setText(l.password());
        setFieldName(m_password, l.password());
    });

    EditorTextField* totp = field(section, "totpField", &AppLocalizations::totp, &ItemEditorForm::totp);
    column->addWidget(totp);
    m_expiry = new EditorDateField(
        m_form.passwordExpiresAt,
        [this](std::optional<DateTime> date) {
            m_form.passwordExpiresAt = std::move(date);
            m_expiry->setValue(m_form.passwordExpiresAt);
        },
        [clock = m_container.read(clockProvider)] { return clock->now(); }, section);
    column->addWidget(m_expiry);
    column->addSpacing(4); // 16 before the URLs

    auto* uris = new QWidget(section);
    uris->setObjectName(QStringLiteral("uriRows"));
    m_uriRows = boxIn<QVBoxLayout>(uris, 8);
    column->addWidget(uris);
    QHBoxLayout* uriActions = boxIn<QHBoxLayout>(nullptr, 4);
    auto* addUri = new QPushButton(section);
    addUri->setObjectName(QStringLiteral("addUrlButton"));
    addUri->setProperty(roles::kProperty, roles::kTextButton);
    addUri->setIcon(themedIcon(icons::add, &ColorScheme::primary, 18));
    addUri->setAutoDefault(false);
    connect(addUri, &QPushButton::clicked, this, [this] {
        m_form.uris << QString();
        rebuildUriRows();
    });
    uriActions->addWidget(addUri);
    QToolButton* help = nullptr;
    if (tools->uriFormatsHelp) {
        help = iconButton(section, "urlFormatsHelpButton", icons::helpOutline,
                          currentScheme().onSurfaceVariant, 18);
        connect(help, &QToolButton::clicked, this, [this, tools] { tools->uriFormatsHelp(this); });
        uriActions->addWidget(help);
    }
    uriActions->addStretch(1);
    column->addLayout(uriActions);
    bindTexts(section, [this, addUri, help](const AppLocalizations& l) {
        addUri->setText(escapedForButton(l.addUrl()));
        if (help) {
            setTip(help, l.supportedUrlFormats());
        }
        rebuildUriRows();
    });
    return section;
}

void ItemEditorScreen::rebuildUriRows() {
    clearLayout(m_uriRows);
    QWidget* parent = m_uriRows->parentWidget();
    const bool removable = m_form.uris.size() > 1;
    for (int i = 0; i < m_form.uris.size(); ++i) {
        auto* row = new QWidget(parent);
        row->setObjectName(QStringLiteral("uriRow:%1").arg(i));
        QHBoxLayout* line = boxIn<QHBoxLayout>(row, 4);
        const QString number = QString::number(i + 1);
        auto* f = new EditorTextField(
            QStringLiteral("uriField"),
            [number](const AppLocalizations& l) { return l.url() + QLatin1Char(' ') + number; },
            m_form.uris[i], row);
        connect(f, &EditorTextField::edited, this, [this, i](const QString& t) {
            if (i < m_form.uris.size()) {
                m_form.uris[i] = t;
            }
        });
        line->addWidget(f, 1);
        const auto tools = m_container.read(toolDialogsProvider);
        if (tools->remoteConnectionEditor) {
            QToolButton* fromTemplate =
                iconButton(row, "urlTemplateButton", glyphs::addLink, currentScheme().onSurfaceVariant, 20);
            setTip(fromTemplate, AppLocalizations::of(this)->urlFromTemplate());
            connect(fromTemplate, &QToolButton::clicked, this, [this, tools, f, i] {
                QPointer<EditorTextField> field(f);
                tools->remoteConnectionEditor(this, [this, field, i](const QString& uri) {
                    if (field && i < m_form.uris.size()) {
                        field->setText(uri); // reported back into the row through edited()
                    }
                });
            });
            line->addWidget(fromTemplate, 0, Qt::AlignBottom);
        }
        if (removable) {
            QToolButton* remove =
                iconButton(row, "removeUrlButton", glyphs::removeCircleOutline, currentScheme().error, 20);
            setTip(remove, AppLocalizations::of(this)->remove());
            connect(remove, &QToolButton::clicked, this, [this, i] {
                if (m_form.uris.size() > 1 && i < m_form.uris.size()) {
                    m_form.uris.removeAt(i);
                    rebuildUriRows();
                }
            });
            line->addWidget(remove, 0, Qt::AlignBottom);
        }
        m_uriRows->addWidget(row);
    }
}

QWidget* ItemEditorScreen::buildCardSection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("cardSection"));
    QVBoxLayout* column = boxIn<QVBoxLayout>(section, 12);
    column->addWidget(field(section, "cardholderNameField", &AppLocalizations::cardholderName,
                            &ItemEditorForm::cardholderName));
    column->addWidget(field(section, "brandField", &AppLocalizations::brand, &ItemEditorForm::brand));
    EditorTextField* number =
        field(section, "cardNumberField", &AppLocalizations::cardNumber, &ItemEditorForm::cardNumber);
    number->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    column->addWidget(number);
    QHBoxLayout* expiry = boxIn<QHBoxLayout>(nullptr, 12);
    EditorTextField* month =
        field(section, "expMonthField", &AppLocalizations::expiryMonth, &ItemEditorForm::expMonth);
    EditorTextField* year =
        field(section, "expYearField", &AppLocalizations::expiryYear, &ItemEditorForm::expYear);
    month->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    year->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    // The expiry is checked as it is typed: a month from 1 to 12 (a leading zero allowed), a year
    // of up to four digits. A value stored before (an import) is shown as it is.
    month->lineEdit()->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("0?[1-9]|1[0-2]")), month->lineEdit()));
    year->lineEdit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), year->lineEdit()));
    expiry->addWidget(month, 1);
    expiry->addWidget(year, 1);
    column->addLayout(expiry);
    column->addWidget(field(section, "codeField", &AppLocalizations::cvv, &ItemEditorForm::code));
    return section;
}

QWidget* ItemEditorScreen::buildIdentitySection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("identitySection"));
    QVBoxLayout* column = boxIn<QVBoxLayout>(section, 12);
    const auto row = [&](std::initializer_list<EditorTextField*> fields) {
        QHBoxLayout* line = boxIn<QHBoxLayout>(nullptr, 12);
        for (EditorTextField* f : fields) {
            line->addWidget(f, 1);
        }
        column->addLayout(line);
    };
    using L = AppLocalizations;
    using F = ItemEditorForm;
    column->addWidget(field(section, "titleField", &L::title, &F::title));
    row({field(section, "firstNameField", &L::firstName, &F::firstName),
         field(section, "middleNameField", &L::middleName, &F::middleName),
         field(section, "lastNameField", &L::lastName, &F::lastName)});
    column->addWidget(field(section, "companyField", &L::company, &F::company));
    EditorTextField* email = field(section, "emailField", &L::emailLabel, &F::email);
    email->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    column->addWidget(email);
    EditorTextField* phone = field(section, "phoneField", &L::phone, &F::phone);
    phone->lineEdit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    column->addWidget(phone);
    column->addWidget(field(section, "address1Field", &L::address, &F::address1));
    column->addWidget(field(section, "address2Field", &L::address2, &F::address2));
    row({field(section, "cityField", &L::city, &F::city),
         field(section, "stateField", &L::stateProvince, &F::state)});
    row({field(section, "postalCodeField", &L::postalCode, &F::postalCode),
         field(section, "countryField", &L::country, &F::country)});
    column->addWidget(field(section, "identityUsernameField", &L::username, &F::identityUsername));
    return section;
}

QWidget* ItemEditorScreen::buildSshSection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("sshKeySection"));
    QVBoxLayout* column = boxIn<QVBoxLayout>(section, 12);
    auto* generate =
        new QPushButton(themedIcon(icons::autoAwesome, &ColorScheme::primary, 18), QString(), section);
    generate->setObjectName(QStringLiteral("generateSshKeyButton"));
    generate->setProperty(roles::kProperty, roles::kOutlinedButton);
    generate->setAutoDefault(false);
    connect(generate, &QPushButton::clicked, this, &ItemEditorScreen::generateSshKeyForItem);
    column->addWidget(generate);
    m_fingerprint =
        field(section, "fingerprintField", &AppLocalizations::fingerprint, &ItemEditorForm::fingerprint);
    m_fingerprint->setHint(QStringLiteral("SHA256:..."));
    column->addWidget(m_fingerprint);
    m_publicKey =
        field(section, "publicKeyField", &AppLocalizations::publicKey, &ItemEditorForm::publicKey, 3);
    m_publicKey->setHint(QStringLiteral("ssh-ed25519 AAAA... user@host"));
    m_publicKey->setMonospace(12);
    // A key is one word of Base64: wrapped at any character its lines run full and even, where a
    // word wrap would break them at each "/" and "+". An RSA public key takes a dozen lines.
    m_publicKey->textEdit()->setWordWrapMode(QTextOption::WrapAnywhere);
    m_publicKey->growUpTo(14);
    column->addWidget(m_publicKey);

    // The private key: a mask while hidden, the text itself (kept exactly) while shown.
    auto* privateBox = new QWidget(section);
    QHBoxLayout* privateRow = boxIn<QHBoxLayout>(privateBox, 4);
    auto* privateStack = new QWidget(privateBox);
    QVBoxLayout* privateColumn = boxIn<QVBoxLayout>(privateStack, 4);
    m_privateKey =
        field(privateStack, "privateKeyField", &AppLocalizations::privateKey, &ItemEditorForm::privateKey, 5);
    m_privateKey->setHint(QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----"));
    m_privateKey->setMonospace(12);
    m_privateKey->textEdit()->setWordWrapMode(QTextOption::WrapAnywhere);
    // A key file is longer than five lines: the box grows with it, far enough to show an
    // Ed25519 key whole in the form's column (its lines wrap there), and scrolls beyond.
    m_privateKey->growUpTo(14);
    privateColumn->addWidget(m_privateKey);
    m_privateKeyMask = textLabel(privateStack, QString(), "privateKeyMask");
    m_privateKeyMask->setContentsMargins(0, 4, 0, 4);
    privateColumn->addWidget(m_privateKeyMask);
    privateRow->addWidget(privateStack, 1);
    m_privateKeyEye = iconButton(privateBox, "privateKeyRevealButton", icons::visibility,
                                 currentScheme().onSurfaceVariant, 20);
    connect(m_privateKeyEye, &QToolButton::clicked, this,
            [this] { setPrivateKeyHidden(!m_privateKeyHidden); });
    privateRow->addWidget(m_privateKeyEye, 0, Qt::AlignTop);
    column->addWidget(privateBox);
    bindTexts(section, [this, generate](const AppLocalizations& l) {
        generate->setText(escapedForButton(l.generateSshKeyLabel()));
        setPrivateKeyHidden(m_privateKeyHidden);
    });
    return section;
}

void ItemEditorScreen::setPrivateKeyHidden(bool hidden) {
    m_privateKeyHidden = hidden;
    const auto l = AppLocalizations::of(this);
    // While hidden, only the label of the field shows, above a mask that never tells the length.
    m_privateKey->textEdit()->setVisible(!hidden);
    m_privateKeyMask->setVisible(hidden);
    m_privateKeyMask->setText(m_form.privateKey.isEmpty() ? QString() : QString(32, QChar(0x2022)));
    m_privateKeyEye->setIcon(
        themedIcon(hidden ? icons::visibility : icons::visibilityOff, &ColorScheme::onSurfaceVariant, 20));
    setTip(m_privateKeyEye, hidden ? l->show() : l->hide());
}

bool ItemEditorScreen::hasUnsavedChanges() const {
    return formChangesItem(m_item, m_form);
}

void ItemEditorScreen::setBusy(Busy what, bool busy) {
    (what == Busy::saving ? m_saving : m_generatingKey) = busy;
    m_saveSlot->setCurrentIndex(isBusy() ? 1 : 0);
}

void ItemEditorScreen::generateSshKeyForItem() {
    chooseSshKeyType(this, boundTo(this, [this](SshKeyType type) {
                         setBusy(Busy::generatingKey, true);
                         QCoro::Task<SshKeyPair> task = generateSshKey(m_form.name.trimmed(), type);
                         runFor(
                             this, std::move(task),
                             [this](const SshKeyPair& key) {
                                 // All three replace what the fields held; the private key as
                                 // generated, with its final line break.
                                 m_publicKey->setText(key.publicKey);
                                 m_privateKey->setText(key.privateKey);
                                 m_fingerprint->setText(key.fingerprint);
                                 m_form.publicKey = key.publicKey;
                                 m_form.privateKey = key.privateKey;
                                 m_form.fingerprint = key.fingerprint;
                                 setPrivateKeyHidden(m_privateKeyHidden);
                                 setBusy(Busy::generatingKey, false);
                             },
                             [this](const Failure& failure) {
                                 showFailureSnack(this, failure, kSnackBarMs);
                                 setBusy(Busy::generatingKey, false);
                             });
                     }));
}

void ItemEditorScreen::saveEditedItem() {
    if (isBusy() || !m_name->validate()) {
        return;
    }
    setBusy(Busy::saving, true);
    storeItem(buildItemFromForm(m_item, m_form));
}

void ItemEditorScreen::storeItem(VaultItem item) {
    runFor(
        this, saveLogged(m_vault, std::move(item)),
        [this] {
            setBusy(Busy::saving, false);
            closePage();
        },
        [this](const Failure& failure) {
            setBusy(Busy::saving, false);
            showFailureSnack(this, failure, kSnackBarSaveErrorMs);
        });
}

void ItemEditorScreen::requestClose() {
    if (!hasUnsavedChanges()) {
        closePage();
        return;
    }
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    ConfirmDialog::ask(*navigator, l->discardChangesTitle(), l->discardChangesMessage(), l->discard(), true,
                       boundTo(this, [this](bool discard) {
                           if (discard) {
                               closePage();
                           }
                       }));
}

void ItemEditorScreen::closePage() {
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        return;
    }
    // The page this editor fills may sit below a page pushed meanwhile: pop down to it, then it.
    for (int i = navigator->depth() - 1; i > 0; --i) {
        QWidget* page = navigator->page(i);
        if (page == this || page->isAncestorOf(this)) {
            navigator->popUntil(page);
            navigator->pop();
            return;
        }
    }
}

} // namespace kelvory
