#pragma once

#include "account/secrets/secrets_state.h"

#include "kit/icons.h"
#include "l10n/app_localizations.h"

#include "platform/failure.h"

#include <QLabel>
#include <QList>
#include <QWidget>

#include <functional>
#include <vector>

class QDialog;
class QMenu;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace kelvory {

class ProgressRing;

// Glyphs of the Secrets Manager screens beyond the kit's.
namespace secretsIcons {
inline constexpr IconGlyph folderOpen{0xe2c8};
inline constexpr IconGlyph memory{0xe322};
inline constexpr IconGlyph moreVert{0xe5d4};
inline constexpr IconGlyph calendarToday{0xe935};
inline constexpr IconGlyph refresh{0xe5d5};
} // namespace secretsIcons

// "Error: " and the failure's text in the user's language.
QString secretsErrorText(const AppLocalizations& l, const Failure& failure);
// That text in a 4 s snack bar of the widget's window, when it has one.
void showSecretsError(QWidget* widget, const Failure& failure);
void showSecretsMessage(QWidget* widget, const QString& text);
// A project's name as shown: the unnamed text for an empty one.
QString projectDisplayName(const AppLocalizations& l, const QString& name);

// An icon button in the theme's secondary text colour, repainted on theme changes; its glyph
// can be changed later (setIconGlyph).
QToolButton* secretsIconButton(QWidget* parent, const char* objectName, IconGlyph glyph, int size = 20);
void setIconGlyph(QToolButton* button, IconGlyph glyph);

// A dialog's button in a look of kit_roles.h that never becomes the default on focus.
QPushButton* dialogButton(QWidget* parent, const char* name, const char* role);

// The frame of a Secrets Manager form dialog: its column (24 around, 16 below, 16 apart) headed
// by the title "dialogTitle", and the form's content, 480 wide, whose fields go into `fields`.
struct SecretsFormDialog {
    QVBoxLayout* layout;
    QLabel* title;
    QWidget* content;
    QVBoxLayout* fields;
};
SecretsFormDialog secretsFormDialog(QDialog* dialog, int fieldSpacing);
// Adds the filled content to the column, scrolling once it is taller than 420.
QScrollArea* addScrollingContent(const SecretsFormDialog& form);

// A one-line label that cuts its text with an ellipsis to the width it gets.
class OneLineLabel : public QLabel {
    Q_OBJECT
public:
    explicit OneLineLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QString fullText() const { return m_text; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString m_text;
};

// A card's menu button: the three dots, a menu of entries each with a value (the action's
// objectName and data) and a label; chosen() gets the value.
class CardMenuButton : public QWidget {
    Q_OBJECT
public:
    explicit CardMenuButton(QWidget* parent = nullptr);
    QToolButton* button() const { return m_button; }
    QMenu* menu() const { return m_menu; }
    // Replaces the entries: (value, label) in order.
    void setEntries(const std::vector<std::pair<QString, QString>>& entries);
    // Chooses an entry as a click on it would (also for tests and keyboard users).
    void choose(const QString& value);

signals:
    void chosen(const QString& value);

private:
    QToolButton* m_button;
    QMenu* m_menu;
};

// What every Secrets Manager list shows: a progress ring while its list loads, the error
// text in place of the list, or a centred column at most 460 wide holding the tab's button,
// a refresh button (F5 too), then one card per record or the empty-list text.
class SecretsListFrame : public QWidget {
    Q_OBJECT
public:
    SecretsListFrame(const char* buttonName, IconGlyph buttonGlyph, QWidget* parent = nullptr);

    QPushButton* actionButton() const { return m_action; }
    QToolButton* refreshButton() const { return m_refresh; }
    // The column above the button, for a tab's own head (the machine accounts' hint).
    QVBoxLayout* headLayout() const { return m_head; }
    QLabel* emptyLabel() const { return m_empty; }

    template <typename T, typename MakeCard>
    void render(const SecretsListState<T>& state, MakeCard makeCard) {
        if (state.loading) {
            showLoading();
        } else if (state.error) {
            showError(*state.error);
        } else {
            std::vector<QWidget*> cards;
            if (state.data) {
                for (const T& record : *state.data) {
                    cards.push_back(makeCard(record));
                }
            }
            showCards(cards);
        }
    }

signals:
    void refreshRequested();

private:
    void showLoading();
    void showError(const Failure& failure);
    void showCards(const std::vector<QWidget*>& cards);

    QStackedWidget* m_stack;
    QWidget* m_loading;
    QLabel* m_error;
    QWidget* m_dataPage;
    QVBoxLayout* m_head;
    QPushButton* m_action;
    QToolButton* m_refresh;
    QVBoxLayout* m_cards;
    QLabel* m_empty;
    std::optional<Failure> m_failure;
};

} // namespace kelvory
