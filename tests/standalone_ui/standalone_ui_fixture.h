#pragma once

#include "kit/widgets/confirm_dialog.h"
#include "shell/item/item_routes.h"
#include "shell/standalone/standalone_routes.h"
#include "shell/standalone/standalone_vault_screen.h"

#include "tests/kit/standalone_window_world.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kelvory::test {

inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    try {
        spinUntil(condition, timeoutMs);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}
#define WAIT_FOR(condition) ASSERT_TRUE(::kelvory::test::waitUntil([&] { return (condition); })) << #condition

// An open standalone vault on a private database (random keys, the real controller), shown by
// its screen as the first page of a window's navigator. The item pages are the real ones; the
// editor and the settings are stand-ins that record how they were opened.
struct StandaloneUiWorld : StandaloneWindowWorld {
    QList<ItemEditorRoute> editorOpenings;
    int settingsOpenings = 0;
    StandaloneVaultScreen* screen = nullptr;

    StandaloneUiWorld() : StandaloneWindowWorld(Session::recorded) {
        registerItemRoutes(routes, *container);
        registerStandaloneRoutes(routes, *container);
        routes.add<ItemEditorRoute>([this](const ItemEditorRoute& args, QWidget* parent) {
            editorOpenings.append(args);
            return standIn(routeName<ItemEditorRoute>(), parent);
        });
        routes.add<SettingsRoute>([this](const SettingsRoute&, QWidget* parent) {
            ++settingsOpenings;
            return standIn(routeName<SettingsRoute>(), parent);
        });
        navigator->setRoutes(&routes);
        window.resize(1100, 800);
        window.show();
    }
    static QWidget* standIn(const QString& name, QWidget* parent) {
        auto* page = new QWidget(parent);
        page->setObjectName(name);
        return page;
    }
    StandaloneVaultLoaded loaded() { return *controller().loadedStandaloneState(); }
    // Writes the items, then opens the vault again and shows its screen.
    void open(const QList<VaultItem>& items = {}) {
        for (const VaultItem& item : items) {
            await(controller().saveStandaloneItem(item));
        }
        await(controller().loadStandaloneVault());
        screen = qobject_cast<StandaloneVaultScreen*>(routes.create(StandaloneVaultRoute{}, nullptr));
        navigator->push(screen);
        settle();
    }
};

} // namespace kelvory::test
