#include "shell/editor/item_editor_lists.h"

#include "shell/editor/editor_support.h"

#include "kit/kit_roles.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/clear_layout.h"
#include "kit/widgets/flow_layout.h"
#include "kit/widgets/labels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

using namespace editorui;

namespace {

// The entries of the type drop-down; a linked field shows as text.
constexpr CustomFieldType kOfferedTypes[] = {CustomFieldType::text, CustomFieldType::hidden,
                                             CustomFieldType::boolean};

} // namespace

CustomFieldsEditor::CustomFieldsEditor(QList<CustomField> fields,
                                       std::function<void(QList<CustomField>)> onChanged, QWidget* parent)
    : QWidget(parent), m_rows(CustomFieldRows::of(fields)), m_onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("customFieldsEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    QLabel* title = textLabel(this, QString(), "customFieldsTitle", roles::kSectionTitle);
    header->addWidget(title);
    header->addStretch(1);
    auto* add = new QPushButton(this);
    add->setObjectName(QStringLiteral("addFieldButton"));
    add->setProperty(roles::kProperty, roles::kTextButton);
    add->setIcon(themedIcon(icons::add, &ColorScheme::primary, 16));
    add->setAutoDefault(false);
    connect(add, &QPushButton::clicked, this, &CustomFieldsEditor::addField);
    header->addWidget(add);
    column->addLayout(header);
    auto* list = new QWidget(this);
    m_list = new QVBoxLayout(list);
    m_list->setContentsMargins(0, 8, 0, 0);
    m_list->setSpacing(8);
    column->addWidget(list);
    bindTexts(this, [this, title, add](const AppLocalizations& l) {
        title->setText(l.customFields());
        add->setText(escapedForButton(l.addField()));
        rebuildRows();
    });
}

void CustomFieldsEditor::emitCustomFields() {
    m_onChanged(m_rows.emitted());
}

void CustomFieldsEditor::addField() {
    m_rows.addField();
    // A new length rebuilds the rows from the list handed back: hidden values mask again.
    m_rows = CustomFieldRows::of(m_rows.emitted());
    emitCustomFields();
    rebuildRows();
}

void CustomFieldsEditor::rebuildRows() {
    clearLayout(m_list);
    m_list->parentWidget()->setVisible(!m_rows.working.isEmpty());
    const auto l = AppLocalizations::of(this);
    const ColorScheme& s = currentScheme();
    for (int i = 0; i < m_rows.working.size(); ++i) {
        const CustomField& field = m_rows.working[i];
        auto* row = new QWidget(m_list->parentWidget());
        row->setObjectName(QStringLiteral("customField:%1").arg(i));
        auto* rowColumn = new QVBoxLayout(row);
        rowColumn->setContentsMargins(0, 0, 0, 0);
        rowColumn->setSpacing(4);
        auto* top = new QHBoxLayout;
        top->setSpacing(8);
        auto* name = new QLineEdit(m_rows.names[i], row);
        name->setObjectName(QStringLiteral("fieldName"));
        name->setPlaceholderText(l->fieldName());
        name->setAccessibleName(l->fieldName());
        connect(name, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            m_rows.names[i] = text;
            emitCustomFields();
        });
        top->addWidget(name, 1);
        auto* type = new QComboBox(row);
        type->setObjectName(QStringLiteral("fieldType"));
        type->setAccessibleName(l->fieldName());
        type->addItem(l->fieldTypeText());
        type->addItem(l->fieldTypeHidden());
        type->addItem(l->fieldTypeBoolean());
        const int shown = field.type == CustomFieldType::hidden    ? 1
                          : field.type == CustomFieldType::boolean ? 2
                                                                   : 0;
        type->setCurrentIndex(shown);
        connect(type, &QComboBox::activated, this, [this, i](int index) {
            if (index < 0 || index >= 3) {
                return;
            }
            m_rows.changeType(i, kOfferedTypes[index]);
            emitCustomFields();
            rebuildRows();
        });
        top->addWidget(type);
        QToolButton* remove = iconButton(row, "removeFieldButton", glyphs::removeCircleOutline, s.error, 20);
        setTip(remove, l->removeField());
        connect(remove, &QToolButton::clicked, this, [this, i] {
            m_rows.removeField(i);
            m_rows = CustomFieldRows::of(m_rows.emitted());
            emitCustomFields();
            rebuildRows();
        });
        top->addWidget(remove);
        rowColumn->addLayout(top);
        if (field.type == CustomFieldType::boolean) {
            auto* value = new QCheckBox(l->fieldValue(), row);
            value->setObjectName(QStringLiteral("fieldBoolean"));
            value->setChecked(field.value == QStringLiteral("true"));
            connect(value, &QCheckBox::toggled, this, [this, i](bool on) {
                m_rows.setBoolean(i, on);
                emitCustomFields();
            });
            rowColumn->addWidget(value);
        } else {
            auto* valueRow = new QHBoxLayout;
            valueRow->setSpacing(4);
            auto* value = new QLineEdit(m_rows.values[i], row);
            value->setObjectName(QStringLiteral("fieldValue"));
            value->setPlaceholderText(l->fieldValue());
            value->setAccessibleName(l->fieldValue());
            connect(value, &QLineEdit::textEdited, this, [this, i](const QString& text) {
                m_rows.values[i] = text;
                emitCustomFields();
            });
            valueRow->addWidget(value, 1);
            if (field.type == CustomFieldType::hidden) {
                QToolButton* eye =
                    iconButton(row, "fieldRevealButton", icons::visibility, s.onSurfaceVariant, 20);
                const auto apply = [this, i, value, eye, l] {
                    const bool masked = m_rows.obscured[i];
                    value->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
                    eye->setIcon(glyphIcon(masked ? icons::visibility : icons::visibilityOff,
                                           currentScheme().onSurfaceVariant, 20));
                    setTip(eye, masked ? l->show() : l->hide());
                };
                apply();
                connect(eye, &QToolButton::clicked, this, [this, i, apply] {
                    m_rows.obscured[i] = !m_rows.obscured[i];
                    apply();
                });
                valueRow->addWidget(eye);
            }
            rowColumn->addLayout(valueRow);
        }
        m_list->addWidget(row);
    }
}

TagsEditor::TagsEditor(QStringList tags, std::function<void(QStringList)> onChanged, QWidget* parent)
    : QWidget(parent), m_tags(std::move(tags)), m_onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("tagsEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QLabel* title = textLabel(this, QString(), "tagsTitle", roles::kMuted);
    QFont medium = title->font();
    medium.setPixelSize(12);
    medium.setWeight(QFont::Medium);
    title->setFont(medium);
    column->addWidget(title);
    m_chips = new QWidget(this);
    m_chips->setObjectName(QStringLiteral("tagChips"));
    new FlowLayout(m_chips, 6, 4);
    column->addWidget(m_chips);
    auto* inputRow = new QHBoxLayout;
    inputRow->setSpacing(8);
    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("tagInput"));
    addFieldIcon(m_input, themedIcon(icons::labelOutline, &ColorScheme::onSurfaceVariant, 18));
    connect(m_input, &QLineEdit::returnPressed, this, &TagsEditor::addTag);
    inputRow->addWidget(m_input, 1);
    QToolButton* add = iconButton(this, "addTagButton", icons::add, currentScheme().primary, 22);
    connect(add, &QToolButton::clicked, this, &TagsEditor::addTag);
    inputRow->addWidget(add);
    column->addLayout(inputRow);
    bindTexts(this, [this, title, add](const AppLocalizations& l) {
        title->setText(l.tags());
        m_input->setPlaceholderText(l.addTag());
        setFieldName(m_input, l.addTag());
        setTip(add, l.addTag());
    });
    rebuildChips();
}

void TagsEditor::setTags(QStringList tags) {
    m_tags = std::move(tags);
    rebuildChips();
}

void TagsEditor::addTag() {
    if (auto next = tagsWithAdded(m_tags, m_input->text())) {
        m_tags = *next;
        m_onChanged(m_tags);
        rebuildChips();
    }
    m_input->clear();
}

void TagsEditor::rebuildChips() {
    clearLayout(m_chips->layout());
    m_chips->setVisible(!m_tags.isEmpty());
    for (const QString& tag : m_tags) {
        auto* chip = new QPushButton(escapedForButton(tag), m_chips);
        chip->setObjectName(QStringLiteral("tagChip:") + tag);
        chip->setProperty(roles::kProperty, roles::kOutlinedButton);
        chip->setIcon(themedIcon(icons::close, &ColorScheme::onSurfaceVariant, 14));
        chip->setLayoutDirection(Qt::RightToLeft); // the delete mark after the text
        chip->setStyleSheet(QStringLiteral("min-height: 28px; padding: 0 10px; border-radius: 8px;"));
        chip->setAccessibleName(tag);
        chip->setAutoDefault(false);
        connect(chip, &QPushButton::clicked, this, [this, tag] {
            m_tags = tagsWithout(m_tags, tag);
            m_onChanged(m_tags);
            rebuildChips();
        });
        m_chips->layout()->addWidget(chip);
    }
}

} // namespace kelvory
