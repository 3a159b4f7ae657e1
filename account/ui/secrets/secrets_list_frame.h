#pragma once

#include "account/secrets/secrets_state.h"
#include "kit/icons.h"
#include "l10n/app_localizations.h"
#include "platform/failure.h"

#include <QLabel>
#include <QWidget>

#include <vector>

class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace kelvory {

// What every Secrets Manager list shows: a progress ring while its list loads, the error
// text in place of the list with a retry (a server that has no Secrets Manager, answering 404
// or 501, is named as such), or a centred column at most 460 wide holding the tab's button, a
// refresh button (F5 too), then one card per record or the empty-list text.
class SecretsListFrame : public QWidget {
    Q_OBJECT
public:
    SecretsListFrame(const char* buttonName, IconGlyph buttonGlyph, QWidget* parent = nullptr);

    QPushButton* actionButton() const { return m_action; }
    QToolButton* refreshButton() const { return m_refresh; }
    QPushButton* retryButton() const { return m_retry; }
    QLabel* errorLabel() const { return m_error; }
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
    QPushButton* m_retry;
    QWidget* m_dataPage;
    QVBoxLayout* m_head;
    QPushButton* m_action;
    QToolButton* m_refresh;
    QVBoxLayout* m_cards;
    QLabel* m_empty;
    std::optional<Failure> m_failure;
};

} // namespace kelvory
