#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace kelvory {

// The page both standalone entry screens share: the brand logo, a title, a subtitle and a card
// holding the form, centred over the screen background. Below the card the screen may add more
// (the unlock screen's way back to server mode).
class StandaloneFormPage {
public:
    explicit StandaloneFormPage(QWidget* screen);

    QLabel* title() const { return m_title; }
    QLabel* subtitle() const { return m_subtitle; }
    // The card's column; its children stretch to the card's width.
    QVBoxLayout* form() const { return m_form; }
    // The column under the card.
    QVBoxLayout* below() const { return m_below; }
    QWidget* content() const { return m_content; }

private:
    QWidget* m_content;
    QLabel* m_title;
    QLabel* m_subtitle;
    QVBoxLayout* m_form;
    QVBoxLayout* m_below;
};

} // namespace kelvory
