/*
 * Checks the settings card that lists the remote desktop applications, whether each was found, and
 * the custom path a user can set for it. CardWorld fetches the card from the settings registry and
 * backs it with an in-memory secret store, so a path picked in the file dialog can be followed
 * from the row's menu into the store and back to the row's chip. Rows arrive only after loading,
 * so a test waits for loaded() before using the helpers that look inside a row.
 */
#include "tools/ui/remote_apps_settings_card.h"

#include "core/secure_storage.h"
#include "kit/registries.h"
#include "kit/settings_groups.h"

#include "tests/support/memory_secret_store.h"
#include "tests/tools_ui/tools_ui_fixture.h"

#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QTemporaryDir>
#include <QToolButton>

namespace kelvory::test {
namespace {

struct CardWorld {
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    // Built from store, which therefore has to be declared first. The card comes last in the
    // struct and so is destroyed before the container it was registered with.
    ProviderContainer container{
        {ProviderOverride::withValue(SecureStorageProvider, std::make_shared<SecureStorage>(store))}};
    QTemporaryDir dir;
    std::unique_ptr<RemoteAppsSettingsCard> card;

    CardWorld() {
        SettingsRegistry settings;
        registerRemoteAppsSettings(settings, container);
        const auto entries = settings.entries(settingsGroup::remoteApps);
        EXPECT_EQ(entries.size(), 1U);
        // The factory gets no parent, so the unique_ptr is the card's sole owner. The cast rests
        // on the group holding just this one entry, as expected above. The registry itself is
        // local and is gone when the constructor returns.
        card.reset(static_cast<RemoteAppsSettingsCard*>(entries.front()->factory(nullptr)));
        card->resize(520, 400);
        card->show();
    }
    QWidget* row(const QString& id) const { return card->findChild<QWidget*>("remoteAppRow_" + id); }
    // The rdp row stands for all rows. It must be visible as well as present before the card
    // counts as loaded.
    bool loaded() const { return row("rdp") != nullptr && row("rdp")->isVisible(); }
    QString chip(const QString& id) const { return row(id)->findChild<QLabel*>("statusChip")->text(); }
    // Read from the tooltip, which the tests compare with the full file path. Empty when the row
    // has no path label at all, as for an application that was not found.
    QString path(const QString& id) const {
        auto* label = row(id)->findChild<QLabel*>("appPath");
        return label ? label->toolTip() : QString();
    }
    // Gives object names and not texts, so the comparison holds in any language, in the order of
    // the menu.
    QStringList actions(const QString& id) const {
        QStringList names;
        for (QAction* a : row(id)->findChild<QToolButton*>("pathMenuButton")->menu()->actions()) {
            names << a->objectName();
        }
        return names;
    }
    // Triggers the action directly, without popping the menu up.
    void trigger(const QString& id, const char* action) const {
        row(id)->findChild<QToolButton*>("pathMenuButton")->menu()->findChild<QAction*>(action)->trigger();
    }
};

// A dialog is a window of its own even when it has a parent, so it is found among the top-level
// widgets. Null means none is visible yet, which lets a test poll for it.
QFileDialog* openFileDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) {
            return d;
        }
    }
    return nullptr;
}

TEST(RemoteAppsSettingsCard, ShowsEachApplicationAndSetsAndClearsACustomPath) {
    // Detection looks at the real machine, so an application installed at one of these places
    // would turn the expected "Not found" into "Installed". The test is skipped then.
    for (const char* candidate :
         {"/usr/bin/anydesk", "/usr/local/bin/anydesk", "/usr/bin/teamviewer", "/usr/local/bin/teamviewer",
          "/usr/bin/xfreerdp", "/usr/bin/rdesktop", "/usr/bin/freerdp"}) {
        if (pathExists(QString::fromLatin1(candidate))) {
            GTEST_SKIP() << candidate << " is installed on this machine";
        }
    }
    CardWorld w;
    WAIT_FOR(w.loaded());
    for (const QString& id : remoteAppIds()) {
        EXPECT_EQ(w.chip(id), "Not found") << id.toStdString();
        EXPECT_EQ(w.path(id), QString());
        EXPECT_EQ(w.actions(id), QStringList({"setPathAction"}));
    }
    EXPECT_EQ(w.row("rdp")->findChild<QLabel*>("appTitle")->text(), "Remote Desktop");

    // An empty file is enough: the card reports a custom path as installed when it points at an
    // existing file.
    QFile tool(w.dir.filePath("TeamViewer"));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.close();
    w.trigger("teamviewer", "setPathAction");
    QFileDialog* dialog = nullptr;
    WAIT_FOR((dialog = openFileDialog()) != nullptr);
    EXPECT_EQ(dialog->windowTitle(), "TeamViewer");
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    dialog->setDirectory(w.dir.path());
    dialog->selectFile(tool.fileName());
    // accept() is protected in QFileDialog, so it is called through the meta-object.
    QMetaObject::invokeMethod(dialog, "accept");
    // loaded() is asked first because a reload can take the rows away for a moment, and chip()
    // would then dereference a null row.
    WAIT_FOR(w.loaded() && w.chip("teamviewer") == "Installed");
    EXPECT_EQ(w.path("teamviewer"), tool.fileName());
    EXPECT_EQ(w.store->values.value("app_path_teamviewer"), tool.fileName());
    EXPECT_EQ(w.actions("teamviewer"), QStringList({"setPathAction", "clearPathAction"}));

    // A cancelled dialog changes nothing.
    w.trigger("teamviewer", "setPathAction");
    WAIT_FOR((dialog = openFileDialog()) != nullptr);
    QMetaObject::invokeMethod(dialog, "reject");
    settle();
    EXPECT_EQ(w.store->values.value("app_path_teamviewer"), tool.fileName());

    w.trigger("teamviewer", "clearPathAction");
    WAIT_FOR(w.loaded() && w.chip("teamviewer") == "Not found");
    // Clearing removes the key from the store; it does not leave an empty path behind.
    EXPECT_FALSE(w.store->values.contains("app_path_teamviewer"));
    EXPECT_EQ(w.path("teamviewer"), QString());
}

TEST(RemoteAppsSettingsCard, RefreshShowsTheLoadingViewThenTheRows) {
    CardWorld w;
    WAIT_FOR(w.loaded());
    bool sawLoading = false;
    QObject::connect(w.container.read(remoteAppsProvider).get(), &RemoteAppsNotifier::changed, [&] {
        // The loading view can be gone again before a wait gets to look, so it is sampled at each
        // change of the notifier. Once seen, the flag stays set, whatever later changes show.
        sawLoading = sawLoading || w.card->findChild<QWidget*>("remoteAppsLoading") != nullptr;
    });
    click(w.card->findChild<QToolButton*>("refreshDetectionButton"));
    WAIT_FOR(w.loaded());
    EXPECT_TRUE(sawLoading);
}

TEST(RemoteAppsSettingsCard, EveryTextOfTheRowsFollowsALiveChangeOfLanguage) {
    AppLanguage language;
    language.set("en");
    CardWorld w;
    WAIT_FOR(w.loaded());
    // Gathers the chip, the menu button's tooltip and accessible name, and the first menu entry,
    // so one comparison covers the texts of a row.
    const auto texts = [&](const QString& id) {
        auto* menuButton = w.row(id)->findChild<QToolButton*>("pathMenuButton");
        return QStringList{w.chip(id), menuButton->toolTip(), menuButton->accessibleName(),
                           menuButton->menu()->actions().front()->text()};
    };
    const QStringList english = texts("rdp");
    language.set("de");
    const auto de = AppLocalizations::of(w.card.get());
    // Confirms that the German catalogue is really in use; with a fallback to English the
    // comparison below would prove nothing.
    ASSERT_EQ(de->catalogueLanguage(), Language::de);
    // Whether rdp is installed depends on the machine, so either German word is accepted. An
    // untranslated chip matches neither and fails.
    const QString chip = w.chip("rdp") == de->installed() ? de->installed() : de->notFound();
    EXPECT_EQ(texts("rdp"), QStringList({chip, de->options(), de->options(), de->setPath()}));
    EXPECT_NE(texts("rdp"), english);
    language.set("en");
}

} // namespace
} // namespace kelvory::test
