#pragma once

#include "tools/password_generator_notifier.h"

#include <QDialog>

#include <map>
#include <memory>
#include <optional>

class QFrame;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

namespace kelvory {

class WrappedTextView;

class ProviderContainer;

// The password generator: the value with copy and regenerate, the strength meter, the length
// slider and the character-set chips, all following the notifier; "Usa password" accepts with
// the value, "Annulla" and Escape reject. Its texts are the same in every language.
class PasswordGeneratorDialog : public QDialog {
    Q_OBJECT
public:
    explicit PasswordGeneratorDialog(ProviderContainer& container, QWidget* parent = nullptr);
    PasswordGeneratorDialog(std::unique_ptr<PasswordGeneratorNotifier> notifier, QWidget* parent = nullptr);
    ~PasswordGeneratorDialog() override;

    PasswordGeneratorNotifier& notifier() const { return *m_notifier; }
    // The password "Usa password" hands back: set only once the dialog was accepted with one.
    std::optional<QString> result() const { return m_result; }

    // What the meter shows now: its text ("" while the value is empty) and the bar's fill.
    QString strengthText() const;
    double strengthFill() const;
    QString shownValue() const;

private:
    class StrengthBar;

    void render();

    std::unique_ptr<PasswordGeneratorNotifier> m_notifier;
    std::optional<QString> m_result;
    QFrame* m_valueBox;
    WrappedTextView* m_value;
    QToolButton* m_copy;
    QToolButton* m_regenerate;
    StrengthBar* m_bar;
    QLabel* m_strength;
    QLabel* m_length;
    QSlider* m_slider;
    std::map<GeneratorOption, QPushButton*> m_chips;
    QPushButton* m_cancel;
    QPushButton* m_use;
};

} // namespace kelvory
