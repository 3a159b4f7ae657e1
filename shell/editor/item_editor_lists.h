#pragma once

#include "shell/editor/item_editor_form.h"

#include <QWidget>

#include <functional>

class QLineEdit;
class QVBoxLayout;

namespace kelvory {

// The item's custom fields: a row per field (name, type, value or switch, remove) and "Add
// field". Every change hands the whole new list to onChanged.
class CustomFieldsEditor : public QWidget {
    Q_OBJECT
public:
    CustomFieldsEditor(QList<CustomField> fields, std::function<void(QList<CustomField>)> onChanged,
                       QWidget* parent = nullptr);

    void addField();
    int rowCount() const { return static_cast<int>(m_rows.working.size()); }

private:
    void rebuildRows();
    void emitCustomFields();

    CustomFieldRows m_rows;
    std::function<void(QList<CustomField>)> m_onChanged;
    QVBoxLayout* m_list;
};

// The item's tags as chips that can be deleted, and an input that adds one (trimmed and in
// lower case) with Enter or the add button.
class TagsEditor : public QWidget {
    Q_OBJECT
public:
    TagsEditor(QStringList tags, std::function<void(QStringList)> onChanged, QWidget* parent = nullptr);

    void setTags(QStringList tags);
    void addTag();
    QLineEdit* input() const { return m_input; }

private:
    void rebuildChips();

    QStringList m_tags;
    std::function<void(QStringList)> m_onChanged;
    QWidget* m_chips;
    QLineEdit* m_input;
};

} // namespace kelvory
