#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace kelvory {

// The error line of a form field: plain text in the error colour, hidden until it has a text.
QLabel* fieldErrorLabel(QWidget* parent, const char* objectName);

// Puts text into a field's error line, shown only while there is one; the field, when given,
// is marked invalid for as long (the style sheet outlines it).
void showFieldError(QLabel* label, const QString& text, QWidget* field = nullptr);

} // namespace kelvory
