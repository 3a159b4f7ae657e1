/*
 * Drives a Python script as a blocking child process, with waits bounded at 10 seconds for its
 * start and 120 for its end.
 */
#include "tests/support/peer_process.h"

#include "tests/support/test_paths.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace kelvory::test {

nlohmann::json runPeer(const QString& script, const QStringList& args, const nlohmann::json& input) {
    QProcess peer;
    peer.start(systemPython(), QStringList{sourceDir() + QStringLiteral("/tests/peers/") + script} + args);
    if (!peer.waitForStarted(10000)) {
        ADD_FAILURE() << "peer did not start: " << script.toStdString();
        return nullptr;
    }
    if (!input.is_null()) {
        const std::string text = input.dump();
        peer.write(text.data(), static_cast<qint64>(text.size()));
    }
    // Closed even when there was no input, so a script that reads standard input to its end sees
    // end-of-file instead of waiting for the timeout.
    peer.closeWriteChannel();
    if (!peer.waitForFinished(120000) || peer.exitStatus() != QProcess::NormalExit || peer.exitCode() != 0) {
        ADD_FAILURE() << "peer failed: " << script.toStdString() << "\n"
                      << peer.readAllStandardError().toStdString();
        return nullptr;
    }
    const QByteArray out = peer.readAllStandardOutput();
    // Output that is not JSON, empty output included, makes parse() throw.
    return nlohmann::json::parse(out.constData(), out.constData() + out.size());
}

} // namespace kelvory::test
