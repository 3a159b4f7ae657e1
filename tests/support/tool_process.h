#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kelvory::test {

struct ToolResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs an independent command-line tool (ssh-keygen, oathtool, ...) with the input on its
// standard input and waits for it. A tool that cannot start fails the test and gives exit
// code -1.
ToolResult runTool(const QString& program, const QStringList& args, const QByteArray& input = {});

} // namespace kelvory::test
