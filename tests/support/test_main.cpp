// Every test binary runs inside a QApplication on the offscreen platform, so widget tests
// and timer-driven code work without a display.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The machine's own system bus is never a test's: fprintd there would claim the real reader
    // of whoever runs the tests. A test that needs a system bus brings its own (the stand-in
    // fprintd's private bus, the mDNS wrapper's) and names it in this variable.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kelvory-tests-have-no-system-bus", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
