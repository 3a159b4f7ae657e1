/*
 * Builds the editor's input pieces: a labelled text entry with a required check, the reprompt
 * check box, and a clickable box behind which the folder and expiry dialogs open. The folder and
 * date fields do not change their own value when the user picks one: the pick goes out through
 * onChanged, and the display follows once the owner calls setSelected or setValue. The dialogs
 * record the user's choice and it is acted on in the callback given to openDialog. Texts set in
 * bindTexts follow the language, while a dialog takes its texts once, when it is built.
 */
#include "shell/editor/item_editor_fields.h"
#include "shell/editor/editor_date_field.h"
#include "shell/editor/editor_picker_box.h"
#include "shell/editor/folder_picker_field.h"
#include "shell/editor/reprompt_switch.h"

#include "shell/editor/editor_support.h"
#include "shell/editor/item_editor_form.h"

#include "kit/fonts.h"
#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/layout_widgets.h"

#include "l10n/failure_text.h"
#include "platform/async.h"
#include "platform/log.h"
#include "platform/run_for.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvory {

using namespace editorui;

// maxLines settles the kind of entry for the field's whole life: above 1 it is a QPlainTextEdit in
// m_multi, otherwise a QLineEdit in m_line. Only one of the two is ever made, and the other
// methods test the pointers to tell which, so code added here must not assume either.
EditorTextField::EditorTextField(const QString& name, Label label, const QString& text, QWidget* parent,
                                 int maxLines, bool required)
    : QWidget(parent), m_required(required) {
    setObjectName(name);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_label = textLabel(this, QString(), nullptr, roles::kMuted);
    column->addWidget(m_label);
    QWidget* entry = nullptr;
    if (maxLines > 1) {
        m_lines = maxLines;
        m_multi = new QPlainTextEdit(this);
        m_multi->setObjectName(name + QStringLiteral("Input"));
        // Otherwise Tab would type a tab character and the keyboard could not leave the box that
        // way.
        m_multi->setTabChangesFocus(true);
        // The starting text is set before textChanged is connected, so filling the field is not
        // reported as an edit.
        m_multi->setPlainText(text);
        fitHeight();
        connect(m_multi, &QPlainTextEdit::textChanged, this, [this] {
            // Only a box that may grow depends on its text; a fixed one is spared the line count
            // on every keystroke.
            if (m_growLimit > m_lines) {
                fitHeight();
            }
            emit edited(m_multi->toPlainText());
        });
        entry = m_multi;
    } else {
        m_line = new QLineEdit(this);
        m_line->setObjectName(name + QStringLiteral("Input"));
        m_line->setText(text);
        // setText leaves the cursor at the end, which would scroll a long value so that its start
        // is hidden.
        m_line->setCursorPosition(0);
        // textEdited fires for the user's typing only, not for setText, which is why
        // EditorTextField::setText emits edited itself for this kind of entry. QPlainTextEdit has
        // just textChanged, which covers both.
        connect(m_line, &QLineEdit::textEdited, this, &EditorTextField::edited);
        entry = m_line;
    }
    column->addWidget(entry);
    m_error = textLabel(this, QString(), "fieldError", roles::kError);
    m_error->hide();
    column->addWidget(m_error);
    bindTexts(this, [this, label = std::move(label), entry](const AppLocalizations& l) {
        m_label->setText(label(l));
        entry->setAccessibleName(label(l));
        if (m_error->isVisible()) {
            m_error->setText(l.requiredField());
        }
    });
}

QString EditorTextField::text() const {
    return m_line ? m_line->text() : m_multi->toPlainText();
}

// Both branches end in edited, so a value set by code reaches the owner the same way as a typed
// one. A handler of edited that calls setText again has to stop the loop itself.
void EditorTextField::setText(const QString& text) {
    if (m_line) {
        m_line->setText(text);
        m_line->setCursorPosition(0);
        emit edited(text);
    } else {
        m_multi->setPlainText(text); // textChanged reports it
    }
}

void EditorTextField::setHint(const QString& hint) {
    if (m_line) {
        m_line->setPlaceholderText(hint);
    } else {
        m_multi->setPlaceholderText(hint);
    }
}

void EditorTextField::setMonospace(int pixelSize) {
    QFont mono = fixedPitchFont(pixelSize);
    (m_line ? static_cast<QWidget*>(m_line) : m_multi)->setFont(mono);
    if (m_multi) {
        fitHeight(); // the lines are the new font's
    }
}

// Has no effect on a single-line entry, or when the limit is not above the starting height. With
// m_lines 3, growUpTo(8) lets the box stand between 3 and 8 lines, while growUpTo(3) leaves it
// fixed.
void EditorTextField::growUpTo(int maxLines) {
    if (!m_multi || maxLines <= m_lines) {
        return;
    }
    m_growLimit = maxLines;
    // Wrapped lines follow the box's width.
    m_multi->viewport()->installEventFilter(this);
    fitHeight();
}

bool EditorTextField::eventFilter(QObject* watched, QEvent* event) {
    if (m_multi && watched == m_multi->viewport() && event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        // Only the width changes the wrapping. fitHeight itself changes the viewport's height, so
        // answering height changes too would start another count for each one.
        if (resize->size().width() != resize->oldSize().width()) {
            fitHeight();
        }
    }
    // The resize is only observed here, and the viewport still has to receive it.
    return QWidget::eventFilter(watched, event);
}

int EditorTextField::wrappedLineCount() const {
    // The lines as the box lays its text out: each paragraph wrapped at the viewport's width
    // less the document's margins, at word boundaries or anywhere (a key has no blanks).
    const QTextDocument* document = m_multi->document();
    const qreal width = m_multi->viewport()->width() - 2 * document->documentMargin();
    // Before the box has been laid out the viewport can be narrower than the margins; nothing can
    // be wrapped then, so each paragraph counts as one line.
    if (width <= 0) {
        return document->blockCount();
    }
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(m_multi->wordWrapMode());
    int lines = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // A throwaway layout per paragraph leaves the document's own layout alone. An empty
        // paragraph still yields one line, so "a", a blank line and "b" count as 3.
        QTextLayout layout(block.text(), m_multi->font());
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Setting the width is what fills the line with text. Without it the next createLine
            // would return an invalid line and every paragraph would count as 1.
            line.setLineWidth(width);
            ++lines;
        }
        layout.endLayout();
    }
    return lines;
}

void EditorTextField::fitHeight() {
    int lines = m_lines;
    if (m_growLimit > m_lines) {
        // With m_lines 3 and a limit of 8, one line of text gives 3, five give 5 and twenty give
        // 8, after which the box scrolls. The test above also keeps the lower bound below the
        // upper one, as std::clamp requires.
        lines = std::clamp(wrappedLineCount(), m_lines, m_growLimit);
    }
    // The sheet's 15 px padding and 1 px border on either side, the document's margins, and
    // the pixel the box keeps below its last line before it counts that line as cut off.
    const int chrome = 2 * 16 + 2 * static_cast<int>(m_multi->document()->documentMargin()) + 1;
    // With a document margin of 4 the extra is 32 + 8 + 1 = 41 px, so three lines at a spacing of
    // 20 px make a box 101 px high.
    m_multi->setFixedHeight(m_multi->fontMetrics().lineSpacing() * lines + chrome);
}

// Shows or clears the message as well as answering, so a later call after the text was filled in
// removes the error. A field that is not required passes with any text.
bool EditorTextField::validate() {
    const bool failed = m_required && isBlankName(text());
    m_error->setVisible(failed);
    m_error->setText(failed ? AppLocalizations::of(this)->requiredField() : QString());
    if (m_line) {
        // A style sheet rule that depends on a property is applied when the widget is polished, so
        // the new value shows only after the unpolish and polish below.
        m_line->setProperty("invalid", failed);
        m_line->style()->unpolish(m_line);
        m_line->style()->polish(m_line);
    }
    return !failed;
}

QString EditorTextField::errorText() const {
    return m_error->isVisible() ? m_error->text() : QString();
}

RepromptSwitch::RepromptSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("repromptTile"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(makeIconLabel(icons::lockOutline, 24, this, roles::kAccent), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* title = textLabel(this, QString(), "repromptTitle");
    QLabel* body = textLabel(this, QString(), "repromptDescription", roles::kMuted);
    body->setWordWrap(true);
    QFont small = body->font();
    small.setPixelSize(12);
    body->setFont(small);
    texts->addWidget(title);
    texts->addWidget(body);
    row->addLayout(texts, 1);
    m_switch = new QCheckBox(this);
    m_switch->setObjectName(QStringLiteral("repromptSwitch"));
    m_switch->setChecked(value);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    // Connected after setChecked, so the starting value is not reported as a change. onChanged is
    // called without a test and must hold a function.
    connect(m_switch, &QCheckBox::toggled, this,
            [onChanged = std::move(onChanged)](bool on) { onChanged(on); });
    bindTexts(this, [this, title, body](const AppLocalizations& l) {
        title->setText(l.requireMasterPassword());
        body->setText(l.repromptDescription());
        m_switch->setAccessibleName(l.requireMasterPassword());
    });
}

EditorPickerBox::EditorPickerBox(const QString& name, IconGlyph icon, QWidget* parent) : QFrame(parent) {
    setObjectName(name);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setProperty(roles::kProperty, QString::fromLatin1(roles::kPickerBox));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 8, 8);
    row->setSpacing(12);
    row->addWidget(makeIconLabel(icon, 22, this, roles::kMuted));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_caption = textLabel(this, QString(), "pickerCaption", roles::kMuted);
    QFont small = m_caption->font();
    small.setPixelSize(12);
    m_caption->setFont(small);
    m_value = textLabel(this, QString(), "pickerValue");
    QFont large = m_value->font();
    large.setPixelSize(16);
    m_value->setFont(large);
    // The text's own width is left out of the layout, so a long folder name is cut off instead of
    // widening the editor.
    m_value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_caption);
    texts->addWidget(m_value);
    row->addLayout(texts, 1);
    // The holder is made even when it stays empty, so addTrailing can be called at any time after
    // construction and its widget lands at the right end.
    m_trailing = new QWidget(this);
    auto* trailing = new QHBoxLayout(m_trailing);
    trailing->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_trailing);
}

void EditorPickerBox::setCaption(const QString& caption) {
    m_caption->setText(caption);
    setAccessibleName(caption);
}

void EditorPickerBox::setValue(const QString& text, bool italic, bool muted) {
    m_value->setText(text);
    QFont f = m_value->font();
    f.setItalic(italic);
    m_value->setFont(f);
    // The empty role takes the muted look off again when a real value follows a placeholder; as
    // with any styled property, it shows only after the polish below.
    m_value->setProperty(roles::kProperty, muted ? roles::kMuted : "");
    m_value->style()->unpolish(m_value);
    m_value->style()->polish(m_value);
    // The box itself takes the focus, not its labels, so a screen reader gets the caption as its
    // name and the value as its description.
    setAccessibleDescription(text);
}

QString EditorPickerBox::value() const {
    return m_value->text();
}

bool EditorPickerBox::valueIsItalic() const {
    return m_value->font().italic();
}

void EditorPickerBox::addTrailing(QWidget* widget) {
    m_trailing->layout()->addWidget(widget);
}

void EditorPickerBox::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    // Letting go outside the box cancels the click, as with a button. The date field's clear
    // button takes its own left clicks, so clearing the date does not open the picker as well.
    if (rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

void EditorPickerBox::keyPressEvent(QKeyEvent* event) {
    // The box can be reached with Tab, so it answers the keys a button would.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit clicked();
        // Not passed on, so that Enter does not also reach the parent, where it could set off a
        // dialog's default button.
        return;
    }
    QFrame::keyPressEvent(event);
}

namespace {
const QString kTag = QStringLiteral("VaultEdit");

// A tile of the folder dialog: icon, label, selected mark; a disabled tile ignores clicks.
QPushButton* folderTile(QWidget* parent, const QString& name, IconGlyph glyph, const QString& label,
                        int indent, bool selected, bool italic) {
    // Folder names are the user's own and may hold "&", so the drawn text is escaped; the
    // accessible name below takes the label as it is.
    auto* tile = new QPushButton(escapedForButton(label), parent);
    tile->setObjectName(name);
    tile->setCheckable(true);
    tile->setChecked(selected);
    tile->setIcon(themedIcon(glyph, &ColorScheme::onSurfaceVariant, 20));
    tile->setIconSize(QSize(20, 20));
    tile->setProperty(roles::kProperty, selected ? roles::kSelectedTile : roles::kTextButton);
    tile->setAccessibleName(label);
    QFont f = tile->font();
    f.setItalic(italic);
    f.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    tile->setFont(f);
    tile->setStyleSheet(
        QStringLiteral("text-align: left; padding: 8px 16px 8px %1px; border-radius: 0;").arg(indent));
    return tile;
}
} // namespace

FolderPickerField::FolderPickerField(QList<VaultFolder> folders, std::optional<QString> selected,
                                     std::function<void(std::optional<QString>)> onChanged, Create onCreate,
                                     QWidget* parent)
    : QWidget(parent), m_folders(std::move(folders)), m_selected(std::move(selected)),
      m_onChanged(std::move(onChanged)), m_onCreate(std::move(onCreate)) {
    setObjectName(QStringLiteral("folderPickerField"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_box = new EditorPickerBox(QStringLiteral("folderBox"), icons::folder, this);
    m_box->addTrailing(makeIconLabel(glyphs::arrowDropDown, 24, m_box, roles::kMuted));
    column->addWidget(m_box);
    connect(m_box, &EditorPickerBox::clicked, this, &FolderPickerField::openFolderPicker);
    bindTexts(this, [this](const AppLocalizations& l) {
        m_box->setCaption(l.folder());
        // "No folder" is a translated text too, so a change of language has to redraw the value
        // along with the caption.
        refresh();
    });
}

void FolderPickerField::setFolders(QList<VaultFolder> folders) {
    // The selection is kept when the list changes, even if the new list no longer holds that
    // folder.
    m_folders = std::move(folders);
    refresh();
}

void FolderPickerField::setSelected(std::optional<QString> id) {
    m_selected = std::move(id);
    refresh();
}

void FolderPickerField::refresh() {
    const auto label = selectedFolderLabel(m_folders, m_selected);
    // Italics depend only on whether an id is selected. An id for which no label is found also
    // shows "No folder", but upright.
    m_box->setValue(label.value_or(AppLocalizations::of(this)->noFolder()), !m_selected, false);
}

void FolderPickerField::openFolderPicker() {
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("folderPickerDialog"));
    dialog->setWindowTitle(l->folder());
    QLabel* title = textLabel(dialog, l->folder(), nullptr, roles::kTitle);
    title->setContentsMargins(24, 0, 24, 0);
    ScrollPage scroll(dialog);
    QWidget* list = scroll.content();
    list->setFixedWidth(320);
    // What was chosen, acted on once the dialog has closed.
    enum class Next { nothing, choose, create };
    // Next::nothing is kept apart from a choice with an empty id: the first is a dismissed dialog
    // and leaves the item's folder alone, the second is the user picking "No folder" and does
    // reach onChanged.
    struct Choice {
        Next next = Next::nothing;
        std::optional<QString> id;
    };
    auto choice = std::make_shared<Choice>();
    QPushButton* none = folderTile(list, QStringLiteral("folderTile:none"), icons::folderOff, l->noFolder(),
                                   16, !m_selected, true);
    connect(none, &QPushButton::clicked, dialog, [dialog, choice] {
        *choice = {Next::choose, std::nullopt};
        dialog->accept();
    });
    QFrame* noneLine = makeDivider(list);
    std::vector<LayoutItem> folderTiles;
    // The tree lives as long as the dialog: the tiles point into it.
    auto tree = std::make_shared<std::vector<FolderPickerNode>>(buildFolderTree(m_folders));
    for (const auto& [depth, node] : flattenFolderTree(*tree)) {
        // A level of the tree without a folder of its own has no folderId. Without the first test
        // it would equal an empty m_selected and be marked as chosen next to "No folder".
        const bool selected = node->folderId && node->folderId == m_selected;
        // The indent is the tile's left padding: 16 px at depth 0, 56 px at depth 2. A node
        // without an id is named by "-" and its label, so two such nodes with the same label share
        // an object name.
        QPushButton* tile = folderTile(
            list,
            QStringLiteral("folderTile:%1").arg(node->folderId.value_or(QStringLiteral("-") + node->label)),
            node->children.empty() ? icons::folder : icons::folderOpen, node->label, 16 + 20 * depth,
            selected, false);
        // A level that is no folder is shown for the shape of the tree but cannot be picked.
        tile->setEnabled(node->folderId.has_value());
        if (node->folderId) {
            connect(tile, &QPushButton::clicked, dialog, [dialog, choice, id = *node->folderId] {
                *choice = {Next::choose, id};
                dialog->accept();
            });
        }
        folderTiles.emplace_back(tile);
    }
    QScrollArea* area = scroll.finish(
        Column{none, noneLine, std::move(folderTiles), Stretch{1}}.margins(0, 8, 0, 8).spacing(0));
    area->setFixedWidth(320);
    // The list gets its full height up to 360 px: 200 px of tiles ask for 200, 900 px ask for 360
    // and scroll.
    area->setMinimumHeight(std::min(list->sizeHint().height(), 360));
    auto* create = new QPushButton(themedIcon(icons::createNewFolder, &ColorScheme::primary, 16),
                                   escapedForButton(l->newFolder()), dialog);
    create->setObjectName(QStringLiteral("newFolderButton"));
    create->setProperty(roles::kProperty, roles::kTextButton);
    // Push buttons in a dialog are auto-default unless told otherwise, so Enter pressed elsewhere
    // could start a new folder unasked.
    create->setAutoDefault(false);
    connect(create, &QPushButton::clicked, dialog, [dialog, choice] {
        choice->next = Next::create;
        dialog->accept();
    });
    auto* cancel = new QDialogButtonBox(QDialogButtonBox::Cancel, dialog);
    cancel->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    cancel->button(QDialogButtonBox::Cancel)->setProperty(roles::kProperty, roles::kTextButton);
    connect(cancel, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    Column{title, Cell{area, 1}, Row{create, Stretch{1}, cancel}.margins(24, 0, 16, 0)}
        .margins(0, 24, 0, 8)
        .spacing(8)
        .attachTo(dialog);
    // tree is not used in the callback; capturing it keeps alive the nodes the tiles were built
    // from. Cancel needs no test of the result, since it leaves choice->next at nothing.
    navigator->openDialog(dialog, boundTo(this, [this, choice, tree](int) {
                              if (choice->next == Next::choose) {
                                  m_onChanged(choice->id);
                              } else if (choice->next == Next::create) {
                                  showCreateFolderDialog();
                              }
                          }));
}

void FolderPickerField::showCreateFolderDialog() {
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("createFolderDialog"));
    dialog->setWindowTitle(l->newFolder());
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(12);
    column->addWidget(textLabel(dialog, l->newFolder(), nullptr, roles::kTitle));
    column->addWidget(textLabel(dialog, l->nameLabel(), nullptr, roles::kMuted));
    auto* input = new QLineEdit(dialog);
    input->setObjectName(QStringLiteral("folderNameInput"));
    input->setAccessibleName(l->nameLabel());
    // Stays as it is in every language, like the generator's own texts.
    input->setPlaceholderText(QStringLiteral("Es. Lavoro/Clienti"));
    input->setMinimumWidth(280);
    column->addWidget(input);
    QLabel* error = textLabel(dialog, QString(), "createFolderError", roles::kError);
    error->setWordWrap(true);
    error->hide();
    column->addWidget(error);
    QDialogButtonBox* buttons = okCancelButtons(dialog);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    // Enter in the name input already submits through returnPressed.
    ok->setAutoDefault(false);
    column->addWidget(buttons);
    // Only rejected is connected. OK runs submit instead of accepting, because the dialog may
    // close only once the folder exists.
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Filled on success only, so after Cancel, or a failure followed by Cancel, the closing
    // callback finds it empty and the item keeps its folder.
    auto created = std::make_shared<std::optional<VaultFolder>>();
    QPointer<QDialog> shown(dialog);
    const auto submit = boundTo(this, [this, shown, input, ok, error, created] {
        const QString name = input->text().trimmed();
        // A name of blanks alone is empty after trimming. The disabled OK button doubles as the
        // busy mark: submit is also reached by Enter in the input, and a second run while the
        // first is still waiting could create the folder twice.
        if (name.isEmpty() || !ok->isEnabled()) {
            return; // the dialog stays open
        }
        ok->setEnabled(false);
        runFor(
            shown.data(), m_onCreate(name),
            [shown, created](VaultFolder folder) {
                *created = std::move(folder);
                shown->accept();
            },
            [shown, ok, error](const Failure& failure) {
                // The dialog stays open with the reason, and the item's folder stays as it was.
                logLine(kTag, QStringLiteral("folder creation failed: ") + failure.code);
                // Ends the busy state, so the user can correct the name and submit again.
                ok->setEnabled(true);
                error->setText(failureText(*AppLocalizations::of(shown.data()), failure));
                error->show();
            });
    });
    connect(ok, &QPushButton::clicked, dialog, submit);
    connect(input, &QLineEdit::returnPressed, dialog, submit);
    navigator->openDialog(dialog, boundTo(this, [this, created](int) {
                              if (*created) {
                                  // Only the new id is passed on. The label is looked up in
                                  // m_folders, so the owner must also hand over the new list
                                  // through setFolders before the field can show the folder's
                                  // name.
                                  m_onChanged((*created)->id);
                              }
                          }));
    // Used after openDialog, which therefore has to return while the dialog is still open.
    input->setFocus();
}

EditorDateField::EditorDateField(std::optional<DateTime> value,
                                 std::function<void(std::optional<DateTime>)> onChanged,
                                 std::function<DateTime()> now, QWidget* parent)
    : QWidget(parent), m_value(std::move(value)), m_onChanged(std::move(onChanged)), m_now(std::move(now)) {
    setObjectName(QStringLiteral("expiryDateField"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_box = new EditorPickerBox(QStringLiteral("expiryBox"), icons::event, this);
    m_clear = iconButton(m_box, "clearExpiryButton", icons::clear, currentScheme().onSurfaceVariant, 18);
    m_box->addTrailing(m_clear);
    column->addWidget(m_box);
    connect(m_box, &EditorPickerBox::clicked, this, &EditorDateField::pickExpiryDate);
    // Reports an empty date and no more; the text and this button change when the owner answers
    // with setValue.
    connect(m_clear, &QToolButton::clicked, this, [this] { m_onChanged(std::nullopt); });
    bindTexts(this, [this](const AppLocalizations& l) {
        m_box->setCaption(l.passwordExpiry());
        m_clear->setToolTip(l.noExpiry());
        m_clear->setAccessibleName(l.noExpiry());
        refresh();
    });
}

void EditorDateField::setValue(std::optional<DateTime> value) {
    m_value = std::move(value);
    refresh();
}

void EditorDateField::refresh() {
    if (m_value) {
        m_box->setValue(formatExpiryDate(*m_value), false, false);
    } else {
        m_box->setValue(AppLocalizations::of(this)->noExpiry(), false, true);
    }
    // Without a date there is nothing to clear, so the button is hidden.
    m_clear->setVisible(m_value.has_value());
}

void EditorDateField::pickExpiryDate() {
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        return;
    }
    // Worked out at each opening from the value and the time of that moment, so an editor left
    // open past midnight does not offer yesterday's range.
    const ExpiryPickerRange range = expiryPickerRange(m_value, m_now());
    const auto l = AppLocalizations::of(this);
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("expiryPickerDialog"));
    dialog->setWindowTitle(l->pickExpiryDate());
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(16, 16, 16, 12);
    auto* calendar = new QCalendarWidget(dialog);
    calendar->setObjectName(QStringLiteral("expiryCalendar"));
    calendar->setDateRange(range.first, range.last);
    // The calendar holds its selected date inside the range set above, so range.initial shows
    // unchanged only if it lies between first and last.
    calendar->setSelectedDate(range.initial);
    calendar->setGridVisible(false);
    column->addWidget(calendar);
    QDialogButtonBox* buttons = okCancelButtons(dialog);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    // A double click on a day, or Enter on it, accepts at once without the OK button.
    connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
    QPointer<QCalendarWidget> picked(calendar);
    navigator->openDialog(dialog, boundTo(this, [this, picked](int result) {
                              // The calendar is the dialog's child; if it is already destroyed
                              // when the callback runs, picked is null and no date is reported.
                              // Cancel leaves the old date by way of the result.
                              if (result == QDialog::Accepted && picked) {
                                  m_onChanged(expiryFromDay(picked->selectedDate()));
                              }
                          }));
}

// Asks for a key type and hands it to chosen. Nothing is called when the dialog is dismissed, or
// when context has no navigator and no dialog can open.
void chooseSshKeyType(QWidget* context, std::function<void(SshKeyType)> chosen) {
    Navigator* navigator = Navigator::of(context);
    if (!navigator) {
        return;
    }
    const auto l = AppLocalizations::of(context);
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("sshKeyTypeDialog"));
    dialog->setWindowTitle(l->generateSshKeyLabel());
    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 24, 0, 16);
    outer->setSpacing(12);
    QLabel* title = textLabel(dialog, l->generateSshKeyLabel(), "sshKeyTypeTitle", roles::kTitle);
    title->setContentsMargins(24, 0, 24, 0);
    outer->addWidget(title);
    auto* options = new QVBoxLayout;
    options->setSpacing(0);
    // The type names read the same in every language.
    struct Option {
        SshKeyType type;
        const char* name;
        QString label;
    };
    // One row per offered type, in the order shown; the loop below builds the tile and its handler
    // from it, so another type needs only another row.
    const Option all[] = {
        {SshKeyType::rsa, "sshKeyType:rsa", QStringLiteral("RSA")},
        {SshKeyType::ed25519, "sshKeyType:ed25519", QStringLiteral("Ed25519")},
        {SshKeyType::ecdsa, "sshKeyType:ecdsa", QStringLiteral("ECDSA (P-256)")},
    };
    auto picked = std::make_shared<std::optional<SshKeyType>>();
    for (const Option& option : all) {
        QPushButton* tile =
            folderTile(dialog, QString::fromLatin1(option.name), icons::key, option.label, 24, false, false);
        // A tile here starts an action and no type is the current one, so the checked state
        // folderTile sets up for folders is turned off.
        tile->setCheckable(false);
        QObject::connect(tile, &QPushButton::clicked, dialog, [dialog, picked, type = option.type] {
            *picked = type;
            dialog->accept();
        });
        options->addWidget(tile);
    }
    outer->addLayout(options);
    // The key is made once the dialog has closed, so a slow RSA key never holds the dialog open.
    navigator->openDialog(dialog, [picked, chosen = std::move(chosen)](int) {
        // picked stays empty unless a tile was clicked, and an empty chosen is allowed: the pick
        // is then dropped.
        if (*picked && chosen) {
            chosen(**picked);
        }
    });
}

} // namespace kelvory
