// Grabs every entry screen in light and dark, English and German, into
// build/<preset>/screenshots/ for someone to look at: clipped or overlapping text and empty
// areas are faults no assertion here sees.
#include "shell/entry/lan_discovery_panel.h"
#include "shell/entry/lock_screen.h"
#include "shell/entry/login_screen.h"
#include "shell/entry/master_password_dialog.h"
#include "shell/entry/onboarding_screen.h"
#include "shell/entry/server_setup_screen.h"
#include "shell/entry/standalone_create_screen.h"
#include "shell/entry/standalone_unlock_screen.h"
#include "shell/entry/two_factor_screen.h"
#include "shell/entry/vault_mode_chooser_screen.h"

#include "entry_fixture.h"
#include "fake_mdns.h"

#include "kit/assets.h"

#include "session/standalone/standalone_unlock_notice.h"

#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace kelvory::test {
namespace {

// The path starts from the test binary's own directory and goes up from there, so it does not
// depend on the working directory the test was started in. mkpath also succeeds when the directory
// is already there, so asking again for each picture costs nothing.
QString screenshotDir() {
    const QString dir =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../../screenshots"));
    QDir().mkpath(dir);
    return dir;
}

// settle() runs before the grab so that pending layout is in the picture. The ASSERT returns from
// this helper alone: a null image is recorded as a failure, and the caller goes on to the next
// screen. Prefix and extension are added here, so "login" with the suffix "_dark_de" becomes
// entry_login_dark_de.png, and a later run overwrites it.
void save(QWidget& widget, const QString& name) {
    settle();
    const QImage image = widget.grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(
        image.save(QDir(screenshotDir()).filePath(QStringLiteral("entry_") + name + QStringLiteral(".png"))))
        << name.toStdString();
}

TEST(EntryScreenshots, EveryScreenInBothThemesAndTwoLanguages) {
    // A flash time of zero stops the text cursor from blinking, so a focused field looks the same
    // in repeated runs.
    QApplication::setCursorFlashTime(0);
    FakeVaultServer server;
    // The connectivity test on the setup screen asks this path. The server stands outside the
    // loops and serves all four passes.
    server.route("GET", "/api/health/ping", FakeReply::json(200, {}));
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        for (const char* code : {"en", "de"}) {
            // Theme and language are set before the window is built, so the screens are
            // constructed with them instead of being switched later.
            applyTheme(b);
            AppLanguage language;
            language.set(code);
            const QString suffix = QStringLiteral("_%1_%2").arg(b == Brightness::dark ? "dark" : "light",
                                                                QString::fromLatin1(code));
            auto browsers = std::make_shared<AnnouncingBrowsers>();
            browsers->services = {mdnsService(
                "Home vault", "vault.local.", 8443,
                {{"https", QString("true")}, {"mode", QString("server")}, {"version", QString("2.1")}})};
            // A new world in each pass starts with its own store: the salt inserted further down
            // cannot change the onboarding and chooser pictures of the next pass.
            SessionWorld world{{ProviderOverride::withValue(
                mdnsBrowserFactoryProvider, std::static_pointer_cast<MdnsBrowserFactory>(browsers))}};
            await(world.c().read(ServerConfigProvider)->ready());
            EntryWindow w(world.c(), *world.clock);
            w.window.resize(1280, 720);

            auto* intro = w.show<OnboardingScreen>(OnboardingRoute{});
            save(w.window, "onboarding_first" + suffix);
            for (int i = 0; i < 3; ++i) {
                QTest::mouseClick(intro->findChild<QPushButton*>("onboardingNext"), Qt::LeftButton);
            }
            // The page change gets real time to finish, or the picture could show it halfway.
            QTest::qWait(400);
            save(w.window, "onboarding_last" + suffix);

            w.show<VaultModeChooserScreen>(VaultModeChooserRoute{});
            save(w.window, "mode_chooser" + suffix);

            // A local vault on this device: the server screens offer the way back to it.
            world.store->values.insert("standalone_salt", "c2FsdA==");
            auto* setup = w.show<ServerSetupScreen>(ServerSetupRoute{});
            typeInto(setup->internalField()->edit(), server.baseUrl());
            typeInto(setup->externalField()->edit(), "vault.example.com");
            typeInto(setup->pinField()->edit(), "AA:BB:CC");
            // The external address has no scheme and the pin has 6 hex digits instead of 64, so
            // Save is refused and the messages appear under both fields.
            QTest::mouseClick(setup->saveButton(), Qt::LeftButton);
            QTest::mouseClick(setup->lanPanel()->scanButton(), Qt::LeftButton);
            // Servers arrive after the click has returned. One service is announced, so one tile
            // means the list is complete.
            spinUntil([&] { return setup->lanPanel()->tiles().size() == 1; });
            // Tall enough to show messages, tile and buttons in one picture; the small window gets
            // its own picture below.
            w.window.resize(1280, 1500);
            save(w.window, "server_setup_errors" + suffix);
            // Both refused fields are put right first, because a test does not start while a field
            // is invalid.
            typeInto(setup->externalField()->edit(), "https://vault.example.com");
            setup->pinField()->edit()->clear();
            QTest::mouseClick(setup->testButton(), Qt::LeftButton);
            spinUntil([&] { return !setup->isTesting(); });
            save(w.window, "server_setup_tested" + suffix);
            // At the window's first size the tested form scrolls, and Save stays in view below it.
            w.window.resize(1280, 720);
            settle();
            save(w.window, "server_setup_tested_720" + suffix);
            // An empty string means that nothing of the button is cut off. The suffix in the
            // message tells which of the four passes failed.
            EXPECT_EQ(cutFromView(setup->saveButton(), w.window), QString()) << suffix.toStdString();
            {
                // The panel is built by hand with invented latencies: the fake server answers on
                // loopback, and loopback addresses get no warning. The frame lives only in this
                // block and takes the panel with it.
                QWidget frame;
                frame.setObjectName(QStringLiteral("ScreenshotFrame"));
                auto* column = new QVBoxLayout(&frame);
                column->addWidget(new ConnectivityPanel({.internalLatencyMs = 12,
                                                         .externalLatencyMs = 48,
                                                         .internalReachable = true,
                                                         .externalReachable = true},
                                                        "http://192.168.1.10:8080",
                                                        "http://vault.example.com", &frame));
                // The height comes from the size hint, so it can be read only after the panel is
                // in the layout.
                frame.resize(460, frame.sizeHint().height());
                frame.show();
                save(frame, "connectivity_not_encrypted" + suffix);
            }
            w.window.resize(1280, 720);

            auto* login = w.show<LoginScreen>(LoginRoute{});
            typeInto(login->emailField()->edit(), "alice@example.com");
            login->rememberBox()->setChecked(true);
            // The password is still empty, so the press brings up the field's message instead of a
            // login. The bar is raised by hand to get both into one picture.
            QTest::mouseClick(login->signInButton(), Qt::LeftButton);
            w.snackBars->showError(AppLocalizations::of(nullptr)->invalidServerUrl());
            save(w.window, "login" + suffix);
            // Without this the bar could still cover part of the next screen.
            w.snackBars->dismiss();

            // The pending state is handed in directly, so three methods can be shown without a
            // login that asks for a second step.
            auto* twoStep = new TwoFactorScreen(
                world.c(), TwoFactorPendingState{{TwoFactorProvider::email, TwoFactorProvider::authenticator,
                                                  TwoFactorProvider::yubiKey},
                                                 TwoFactorProvider::email});
            w.navigator->push(twoStep);
            typeInto(twoStep->codeField()->edit(), "123456");
            save(w.window, "two_factor" + suffix);
            twoStep->selectProvider(TwoFactorProvider::yubiKey);
            save(w.window, "two_factor_yubikey" + suffix);

            auto* lock = w.show<LockScreen>(LockRoute{});
            // The message is set on the field itself; no account exists here that a wrong password
            // could fail against.
            lock->passwordField()->setError(AppLocalizations::of(nullptr)->incorrectPassword());
            save(w.window, "lock" + suffix);

            auto* create = w.show<StandaloneCreateScreen>(StandaloneCreateRoute{});
            typeInto(create->passwordField()->edit(), "short");
            QTest::mouseClick(create->createButton(), Qt::LeftButton);
            save(w.window, "standalone_create" + suffix);

            auto* unlock = w.show<StandaloneUnlockScreen>(StandaloneUnlockRoute{});
            unlock->passwordField()->setError(AppLocalizations::of(nullptr)->incorrectPassword());
            save(w.window, "standalone_unlock" + suffix);
            const auto notice = world.c().read(standaloneUnlockNoticeProvider);
            // Set between two unlock screens: the picture before shows the form without the
            // notice, the one after shows it with the notice.
            notice->set(StandaloneUnlockNotice::Reason::restored);
            w.show<StandaloneUnlockScreen>(StandaloneUnlockRoute{});
            save(w.window, "standalone_unlock_restored" + suffix);
            notice->clear();

            // The check answers false whatever is typed, so the dialog stays open with its message
            // for the picture.
            Started<std::optional<bool>> answer(
                showMasterPasswordDialog(w.navigator, [](QString) -> QCoro::Task<bool> { co_return false; }));
            settle();
            auto* dialog = w.window.findChild<MasterPasswordDialog*>();
            // Unlike the ASSERT inside save(), this one leaves the whole test, and the remaining
            // passes are not run.
            ASSERT_NE(dialog, nullptr);
            typeInto(dialog->passwordField()->edit(), "wrong");
            pressEnter(dialog->passwordField()->edit());
            spinUntil([&] { return !dialog->isBusy(); });
            save(*dialog, "reprompt_dialog" + suffix);
            // Closing the dialog lets the waiting coroutine end, and its result is taken before
            // the window and the world of this pass are destroyed.
            dialog->reject();
            answer.result();
        }
    }
}

} // namespace
} // namespace kelvory::test
