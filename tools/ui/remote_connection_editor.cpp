/*
 * Lets the user compose a remote connection URI from a template, and lists the supported schemes
 * in a help dialog. Choosing a type replaces the state of the form and its inputs; each keystroke
 * updates that state, and a refresh derives the preview and the invalid field from it. The form
 * then emits previewChanged, on which the editor dialog enables OK and fits its height. Only OK
 * with a complete URI stores a result. The type chips and the help table both come from
 * remoteConnectionTypes(), so a new type turns up in both.
 */
#include "tools/ui/remote_connection_editor.h"
#include "tools/ui/uri_formats_help_dialog.h"

#include "kit/icons.h"
#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/layout_widgets.h"
#include "tools/ui/tool_widgets.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvory {

namespace {

// The device id case breaks out to the final return, which also gives the function a result for a
// value outside the enumeration. Without a default branch, compilers can warn when a new field is
// not handled. The next two functions have the same shape.
QString fieldLabelText(const AppLocalizations& l, UriTemplateField field) {
    switch (field) {
    case UriTemplateField::host:
        return l.hostAddress();
    case UriTemplateField::port:
        return l.portLabel();
    case UriTemplateField::username:
        return l.username();
    case UriTemplateField::deviceId:
        break;
    }
    return l.deviceId();
}

// One fixed message per field; it does not depend on what was typed.
QString fieldErrorText(const AppLocalizations& l, UriTemplateField field) {
    switch (field) {
    case UriTemplateField::host:
        return l.templateHostInvalid();
    case UriTemplateField::port:
        return l.templatePortInvalid();
    case UriTemplateField::username:
        return l.templateUsernameInvalid();
    case UriTemplateField::deviceId:
        break;
    }
    return l.templateDeviceIdInvalid();
}

// The name of the input; its error label adds a suffix, as in "templatePort" and
// "templatePortError".
const char* fieldObjectName(UriTemplateField field) {
    switch (field) {
    case UriTemplateField::host:
        return "templateHost";
    case UriTemplateField::port:
        return "templatePort";
    case UriTemplateField::username:
        return "templateUsername";
    case UriTemplateField::deviceId:
        break;
    }
    return "templateDeviceId";
}

// A column that scrolls vertically at a fixed width, as the dialogs' contents do.
QScrollArea* scrollingColumn(QWidget* parent, QWidget* content, int width) {
    ScrollPage page(parent);
    // The fixed width is what fitHeight() later measures wrapped text against, so it must be set
    // before the first fit.
    content->setFixedWidth(width);
    QScrollArea* scroll = page.finish(content);
    // Leaves room for the scroll bar beside the content: with a bar 12 pixels wide, a 360 column
    // gets a 372 area, and nothing is covered once scrolling starts.
    scroll->setFixedWidth(width + scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    return scroll;
}

// The content's own height, up to a limit above which the column scrolls.
void fitHeight(QScrollArea* scroll, QWidget* content, int limit) {
    // Applies pending layout changes first; otherwise fields just added or errors just shown would
    // be missing from the height. The content must have a layout.
    content->layout()->activate();
    // Wrapped labels get taller as they get narrower, so the height is asked for at the actual
    // width where the content supports that.
    const int height = content->hasHeightForWidth() ? content->heightForWidth(content->width())
                                                    : content->sizeHint().height();
    // With a limit of 560, content 300 high asks for 300, and content 700 high asks for 560 and
    // scrolls.
    scroll->setMinimumHeight(std::min(height, limit));
}

} // namespace

// Builds the chips, an empty place for the inputs and the preview box. The inputs themselves come
// from rebuildFields() once a type is selected.
RemoteConnectionForm::RemoteConnectionForm(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("remoteConnectionForm"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* chips = new QWidget(this);
    chips->setObjectName(QStringLiteral("templateChips"));
    auto* flow = new FlowLayout(chips, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    const auto& types = remoteConnectionTypes();
    for (std::size_t i = 0; i < types.size(); ++i) {
        const QString name = QStringLiteral("templateType_") + types[i].scheme;
        QPushButton* chip = makeToolChip(chips, types[i].label, name.toLatin1().constData());
        chip->setIconSize(QSize(18, 18));
        chip->setIcon(themedIcon(schemeIconGlyph(types[i].icon), &ColorScheme::onSurfaceVariant, 18));
        flow->addWidget(chip);
        m_chips.push_back(chip);
        // The index is captured by value and means the same position in the type list and in
        // m_chips, which is why the chips are added in list order.
        connect(chip, &QPushButton::clicked, this, [this, i] { selectType(i); });
    }
    column->addWidget(chips);

    m_divider = makeDivider(this);
    column->addWidget(m_divider);
    m_fieldsLayout = new QVBoxLayout;
    m_fieldsLayout->setSpacing(12);
    column->addLayout(m_fieldsLayout);

    m_previewBox = new QFrame(this);
    m_previewBox->setObjectName(QStringLiteral("templatePreviewBox"));
    m_previewBox->setProperty(roles::kProperty, roles::kValueBox);
    auto* previewLayout = new QVBoxLayout(m_previewBox);
    previewLayout->setContentsMargins(12, 10, 12, 10);
    m_previewText = new WrappedTextView(m_previewBox, monospaceFont(14));
    m_previewText->setObjectName(QStringLiteral("templatePreview"));
    previewLayout->addWidget(m_previewText);
    column->addWidget(m_previewBox);
    column->addStretch(1);

    bindTexts(this, [this](const AppLocalizations&) { applyTexts(); });
    // Brings chips, divider and preview into line with the initial state. The signal it emits
    // reaches nobody yet, as no one can have connected during construction.
    refresh();
}

RemoteConnectionForm::~RemoteConnectionForm() = default;

// Starts from a new state, so values typed so far are dropped, even when the same type is chosen
// again. The inputs must be rebuilt before the refresh, which walks through them.
void RemoteConnectionForm::selectType(std::size_t typeIndex) {
    m_state = selectRemoteConnectionType(typeIndex);
    rebuildFields();
    refresh();
}

// Returns null when the selected type has no such field or no type is selected.
QLineEdit* RemoteConnectionForm::field(UriTemplateField field) const {
    for (const FieldRow& row : m_fields) {
        if (row.field == field) {
            return row.edit;
        }
    }
    return nullptr;
}

QString RemoteConnectionForm::fieldError(UriTemplateField field) const {
    for (const FieldRow& row : m_fields) {
        if (row.field == field) {
            // The error label always holds its text, so its visibility tells whether there is an
            // error. isVisibleTo() ignores whether the form itself is on screen, which makes the
            // answer right in a hidden dialog too.
            return row.error->isVisibleTo(this) ? row.error->text() : QString();
        }
    }
    return {};
}

QString RemoteConnectionForm::shownPreview() const {
    return m_previewBox->isVisibleTo(this) ? m_previewText->text() : QString();
}

void RemoteConnectionForm::rebuildFields() {
    // The inputs of the previous type go with their values, fields both types share included.
    for (const FieldRow& row : m_fields) {
        // Hidden at once, so that the old inputs leave the layout immediately; the deletion itself
        // waits for the event loop.
        row.row->hide();
        row.row->deleteLater();
    }
    m_fields.clear();
    if (!m_state.selectedType) {
        return;
    }
    const RemoteConnectionType& type = remoteConnectionTypes()[*m_state.selectedType];
    for (UriTemplateField f : type.fields) {
        // The label, input and error pointers start null and are filled in below; all three
        // widgets are children of the row widget and go with it.
        FieldRow row{f, new QWidget(this), nullptr, nullptr, nullptr};
        auto* layout = new QVBoxLayout(row.row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        row.label = new QLabel(row.row);
        row.label->setTextFormat(Qt::PlainText);
        row.label->setProperty(roles::kProperty, roles::kMuted);
        layout->addWidget(row.label);
        row.edit = new QLineEdit(row.row);
        row.edit->setObjectName(QString::fromLatin1(fieldObjectName(f)));
        if (f == UriTemplateField::port) {
            // A hint for on-screen keyboards only: what is typed is checked, not restricted.
            row.edit->setInputMethodHints(Qt::ImhDigitsOnly);
            if (type.defaultPort) {
                // A placeholder is only displayed: the input stays empty and its text() does not
                // return the default port.
                row.edit->setPlaceholderText(*type.defaultPort);
            }
        }
        row.label->setBuddy(row.edit);
        layout->addWidget(row.edit);
        row.error = new QLabel(row.row);
        row.error->setObjectName(QString::fromLatin1(fieldObjectName(f)) + QStringLiteral("Error"));
        row.error->setTextFormat(Qt::PlainText);
        row.error->setWordWrap(true);
        row.error->setProperty(roles::kProperty, roles::kError);
        row.error->hide();
        layout->addWidget(row.error);
        m_fieldsLayout->addWidget(row.row);
        // textChanged also fires when code sets the text, so a value filled in by program takes
        // the same path as typing.
        connect(row.edit, &QLineEdit::textChanged, this, [this, f](const QString& text) {
            // The state is moved into the call and replaced by the one returned, so the preview is
            // always computed from the updated values.
            m_state = withTemplateValue(std::move(m_state), f, text);
            refresh();
        });
        m_fields.push_back(row);
    }
    // Tab order follows the reading order: each field after the one above it.
    for (std::size_t i = 1; i < m_fields.size(); ++i) {
        setTabOrder(m_fields[i - 1].edit, m_fields[i].edit);
    }
    // The language binding filled only the fields that existed when it last ran; these new ones
    // still need their texts.
    applyTexts();
    if (!m_fields.empty()) {
        m_fields.front().edit->setFocus();
    }
}

// Derives everything visible from m_state in one pass. It runs after each change to the state, and
// the preview comes first because the steps below read it.
void RemoteConnectionForm::refresh() {
    m_preview = previewUri(m_state);
    for (std::size_t i = 0; i < m_chips.size(); ++i) {
        // Comparing the optional with the index gives false when no type is selected, so no chip
        // is checked then. It also restores the check mark if a click on the selected chip
        // switched it off.
        m_chips[i]->setChecked(m_state.selectedType == i);
    }
    m_divider->setVisible(m_state.selectedType.has_value());
    for (const FieldRow& row : m_fields) {
        // The preview names at most one invalid field, so at most one error shows at a time.
        const bool invalid = m_preview.invalidField == row.field;
        // Style sheet rules that test a property are not applied again when it changes, hence the
        // unpolish and polish. An unset property reads as false, so a new valid field skips this
        // work, as does a keystroke that leaves the validity as it was.
        if (row.edit->property("invalid").toBool() != invalid) {
            row.edit->setProperty("invalid", invalid);
            row.edit->style()->unpolish(row.edit);
            row.edit->style()->polish(row.edit);
        }
        row.error->setVisible(invalid);
    }
    m_previewBox->setVisible(m_preview.uri.has_value());
    m_previewText->set(m_preview.uri.value_or(QString()), &ColorScheme::onSurface);
    // Emitted last, because listeners read preview() and measure the form with its errors already
    // shown or hidden.
    emit previewChanged();
}

// Fills the error texts of valid fields as well; refresh() then only has to switch their
// visibility.
void RemoteConnectionForm::applyTexts() {
    const auto l = AppLocalizations::of(this);
    for (const FieldRow& row : m_fields) {
        row.label->setText(fieldLabelText(*l, row.field));
        row.edit->setAccessibleName(fieldLabelText(*l, row.field));
        row.error->setText(fieldErrorText(*l, row.field));
    }
}

// Puts the form into a scrolling column above the buttons. The button getters look into m_buttons,
// so they can be called only after it is created.
RemoteConnectionEditor::RemoteConnectionEditor(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("remoteConnectionEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);
    m_title = dialogTitle(this, "remoteConnectionTitle");
    column->addWidget(m_title);
    m_form = new RemoteConnectionForm;
    QScrollArea* scroll = scrollingColumn(this, m_form, 360);
    column->addWidget(scroll, 1);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Cancel | QDialogButtonBox::Ok, this);
    okButton()->setObjectName(QStringLiteral("remoteConnectionOk"));
    okButton()->setProperty(roles::kProperty, roles::kFilledButton);
    cancelButton()->setObjectName(QStringLiteral("remoteConnectionCancel"));
    column->addWidget(m_buttons);

    connect(m_buttons, &QDialogButtonBox::accepted, this, [this] {
        // Tested again here, so that the dialog cannot be accepted without a URI. Cancel goes
        // straight to reject() and leaves m_result untouched.
        if (m_form->preview().uri) {
            m_result = m_form->preview().uri;
            accept();
        }
    });
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The dialog grows with the fields and errors shown, up to a height above which the
    // column scrolls.
    connect(m_form, &RemoteConnectionForm::previewChanged, this, [this, scroll] {
        okButton()->setEnabled(m_form->preview().uri.has_value());
        // The column is fitted before adjustSize(), which takes the dialog's size from the new
        // minimum height.
        fitHeight(scroll, m_form, 560);
        adjustSize();
    });
    // The form did its first refresh inside its own constructor, before the connection above
    // existed, so the initial state of the button has to be set by hand.
    okButton()->setEnabled(false);
    bindTexts(this, [this](const AppLocalizations& l) {
        setWindowTitle(l.urlFromTemplate());
        setAccessibleName(l.urlFromTemplate());
        m_title->setText(l.urlFromTemplate());
    });
}

QPushButton* RemoteConnectionEditor::okButton() const {
    return m_buttons->button(QDialogButtonBox::Ok);
}

QPushButton* RemoteConnectionEditor::cancelButton() const {
    return m_buttons->button(QDialogButtonBox::Cancel);
}

// Shows the help text above a table of the connection types. The table is filled once from the
// type list; only the title and the help text follow the language.
UriFormatsHelpDialog::UriFormatsHelpDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("uriFormatsHelpDialog"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    QLabel* helpIcon = makeIconLabel(icons::helpOutline, 22, this);
    helpIcon->setProperty(roles::kProperty, roles::kAccent);
    titleRow->addWidget(helpIcon);
    m_title = dialogTitle(this, "uriFormatsTitle");
    titleRow->addWidget(m_title, 1);
    column->addLayout(titleRow);

    auto* content = new QWidget;
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(10);
    m_text = new QLabel(content);
    m_text->setObjectName(QStringLiteral("uriFormatsText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    inner->addWidget(m_text);
    inner->addWidget(makeDivider(content));
    // A grid keeps the schemes in one column; the label column is 80 wide unless a label
    // needs more.
    auto* table = new QGridLayout;
    table->setHorizontalSpacing(12);
    table->setVerticalSpacing(10);
    table->setColumnMinimumWidth(1, 80);
    table->setColumnStretch(2, 1);
    // Row of the grid, shared by the icon in column 0, the label in column 1 and the scheme in
    // column 2, which takes the remaining width.
    int line = 0;
    for (const RemoteConnectionType& type : remoteConnectionTypes()) {
        table->addWidget(makeIconLabel(schemeIconGlyph(type.icon), 20, content, roles::kAccent), line, 0);
        auto* label = new QLabel(type.label, content);
        label->setTextFormat(Qt::PlainText);
        QFont bold = label->font();
        bold.setWeight(QFont::DemiBold);
        label->setFont(bold);
        table->addWidget(label, line, 1);
        auto* scheme = new QLabel(type.scheme + QStringLiteral("://"), content);
        scheme->setTextFormat(Qt::PlainText);
        scheme->setFont(monospaceFont(14));
        table->addWidget(scheme, line, 2);
        // Remembers the labels in display order, so that rows() can read back what the table
        // shows.
        m_rows.emplace_back(label, scheme);
        ++line;
    }
    inner->addLayout(table);
    inner->addStretch(1);
    QScrollArea* scroll = scrollingColumn(this, content, 400);
    column->addWidget(scroll, 1);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    okButton()->setObjectName(QStringLiteral("uriFormatsOk"));
    column->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    bindTexts(this, [this, scroll, content](const AppLocalizations& l) {
        setWindowTitle(l.supportedUrlFormats());
        setAccessibleName(l.supportedUrlFormats());
        m_title->setText(l.supportedUrlFormats());
        m_text->setText(l.urlFormatsHelp());
        // Fitted after the text is set, and again on each language change, because a translation
        // can wrap to a different number of lines. Beyond 520 the column scrolls.
        fitHeight(scroll, content, 520);
    });
}

QPushButton* UriFormatsHelpDialog::okButton() const {
    return m_buttons->button(QDialogButtonBox::Ok);
}

// Reads the texts from the labels themselves, from top to bottom, so the result is what is
// displayed, with "://" included in the scheme.
std::vector<std::pair<QString, QString>> UriFormatsHelpDialog::rows() const {
    std::vector<std::pair<QString, QString>> out;
    for (const auto& [label, scheme] : m_rows) {
        out.emplace_back(label->text(), scheme->text());
    }
    return out;
}

} // namespace kelvory
