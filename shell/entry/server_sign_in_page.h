// The server account's sign-in as a page over another one (the data hub of a standalone vault): the
// login form, and the second step while the session waits for it, switched by the session's state
// as the home routing switches them; it ends once signed in or with its back button, closes itself
// and says how it ended.
#pragma once

#include "kit/pages.h"

#include "platform/provider_container.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QStackedLayout;

namespace kelvory {

class AuthNotifier;
class LoginScreen;
class TwoFactorScreen;

// The server account's sign-in as a page over another one (the data hub of a standalone
// vault): the login form, and the second step while the session waits for it, switched by the
// session's state as the home routing switches them. The form's bar names the action the
// sign-in is for, and a line above it the action and the server. It ends once signed in, or
// with its back button (a pending second step's back returns to the form first); either way
// it closes itself and says how it ended.
class ServerSignInPage : public QWidget {
    Q_OBJECT
public:
    explicit ServerSignInPage(ProviderContainer& container,
                              ServerSignInPurpose purpose = ServerSignInPurpose::unnamed,
                              QWidget* parent = nullptr);
    ~ServerSignInPage() override;

    // The form or the second step, whichever shows (none: the other one).
    LoginScreen* loginScreen() const;
    TwoFactorScreen* twoFactorScreen() const;
    // Ends without a session; ignored while a sign-in runs, which is answered first.
    void cancel();

signals:
    // Once: true when signed in, false when cancelled or closed.
    void finished(bool signedIn);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void follow();
    void showLogin();
    void showHeading();
    void finish(bool signedIn);

    ProviderContainer& m_container;
    ServerSignInPurpose m_purpose;
    std::shared_ptr<AuthNotifier> m_auth;
    QStackedLayout* m_stack;
    QPointer<LoginScreen> m_login;
    QPointer<TwoFactorScreen> m_twoFactor;
    // A sign-in of this page has started: a signed-in state before it is a stale session.
    bool m_started = false;
    bool m_finished = false;
};

} // namespace kelvory
