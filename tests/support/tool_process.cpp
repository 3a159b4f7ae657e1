/*
 * Runs a program to its end with bounded waits and collects its exit code and both output streams.
 */
#include "tests/support/tool_process.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace kelvory::test {

ToolResult runTool(const QString& program, const QStringList& args, const QByteArray& input) {
    QProcess tool;
    tool.start(program, args);
    if (!tool.waitForStarted(10000)) {
        ADD_FAILURE() << "tool did not start: " << program.toStdString();
        return {};
    }
    if (!input.isEmpty()) {
        tool.write(input);
    }
    tool.closeWriteChannel();
    if (!tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "tool did not finish: " << program.toStdString();
        return {};
    }
    // A nonzero exit code is left for the caller to judge; a crash or a timeout fails the test and
    // gives the default result.
    return {tool.exitCode(), tool.readAllStandardOutput(), tool.readAllStandardError()};
}

} // namespace kelvory::test
