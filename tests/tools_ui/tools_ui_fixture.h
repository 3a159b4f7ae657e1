#pragma once

#include "kit/navigator.h"
#include "kit/tool_dialogs.h"
#include "tools/ui/tool_dialogs_fill.h"

#include "core/clipboard_service.h"
#include "platform/clock_providers.h"
#include "platform/manual_clock.h"

#include "tests/kit/kit_test_support.h"
#include "tests/support/await.h"
#include "tests/support/fake_clipboard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kelvory::test {

// Runs the event loop until the condition holds; false after ten seconds.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    try {
        spinUntil(condition, timeoutMs);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

#define WAIT_FOR(condition) ASSERT_TRUE(::kelvory::test::waitUntil([&] { return (condition); })) << #condition

// The app's container over a fake clipboard and one manual clock, the tools' dialogs filled in,
// and a main window whose navigator shows one page: the context the editor opens them from.
struct ToolsWorld {
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ProviderContainer container{overrides()};
    ToolDialogs dialogs;
    Navigator navigator;
    QWidget* page = new QWidget;

    ToolsWorld() {
        fillToolDialogs(dialogs, container);
        navigator.push(page);
        navigator.resize(800, 700);
        navigator.show();
    }
    ~ToolsWorld() {
        navigator.closeDialogs();
        settle();
    }

    std::vector<ProviderOverride> overrides() const {
        std::vector<ProviderOverride> o = manualClockOverrides(clock);
        o.push_back(ProviderOverride::withValue<Clipboard>(platformClipboardProvider, clipboard));
        return o;
    }

    // The dialog of that kind open over the window, if one is.
    template <typename D> D* open() const {
        settle();
        for (D* d : navigator.window()->findChildren<D*>()) {
            if (d->isVisible()) {
                return d;
            }
        }
        return nullptr;
    }
};

inline void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
}

template <typename B = QAbstractButton> B* child(QWidget* root, const char* name) {
    return root->findChild<B*>(QString::fromLatin1(name));
}

} // namespace kelvory::test
