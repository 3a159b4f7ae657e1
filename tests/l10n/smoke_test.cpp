/*
 * Checks three English texts: a plain one, a zero form and a compact count.
 */
#include "shell/l10n/app_localizations.h"

#include <gtest/gtest.h>

using namespace kelvory;

TEST(Smoke, works) {
    AppLocalizationsEn en;
    EXPECT_EQ(en.save(), "Save");
    EXPECT_EQ(en.foldersCount(0), "No folders");
    EXPECT_EQ(en.pendingChangesCount(1500), "1.5K changes pending sync");
}
