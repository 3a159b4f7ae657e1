#pragma once

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kelvory::test {

// A stand-in for the 1Password tool, named "op" in a private folder that goes first on the
// PATH while the object lives. It records its arguments, the two variables, whether it had
// any standard input and what that was, and appends its argument line to "calls"; then it
// answers from "<command>.out", ".err" and ".code" in its folder, where the command is the
// first two arguments joined by "-" when answers for them are there ("item-get"), else the
// first (no file: empty output, exit 0); a run given "--reveal" answers from
// "<command>+reveal.*" when those are there, so it can print concealed values one way and
// revealed ones the other, or refuse the flag as older releases do; "<command>.sleep" makes it
// wait that many seconds first.
class OpStandIn {
public:
    OpStandIn() : m_oldPath(qgetenv("PATH")) {
        const QString op = m_dir.filePath(QStringLiteral("op"));
        write(op, kScript);
        QFile::setPermissions(op, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        putFirstOnPath();
    }
    ~OpStandIn() { qputenv("PATH", m_oldPath); }
    OpStandIn(const OpStandIn&) = delete;
    OpStandIn& operator=(const OpStandIn&) = delete;

    QString folder() const { return m_dir.path(); }
    void putFirstOnPath() { qputenv("PATH", m_dir.path().toUtf8() + ":" + m_oldPath); }
    // No "op" anywhere on the PATH.
    void takeOffPath() { qputenv("PATH", "/nonexistent"); }

    void answer(const QString& command, const QByteArray& out, const QByteArray& err = {}, int code = 0) {
        write(m_dir.filePath(command + QStringLiteral(".out")), out);
        write(m_dir.filePath(command + QStringLiteral(".err")), err);
        write(m_dir.filePath(command + QStringLiteral(".code")), QByteArray::number(code));
    }
    void sleepOn(const QString& command, int seconds) {
        write(m_dir.filePath(command + QStringLiteral(".sleep")), QByteArray::number(seconds));
    }
    // What the last run had on its standard input.
    QByteArray input() const {
        QFile file(m_dir.filePath(QStringLiteral("stdin")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // What the last run wrote to "args" or "env", a line each, or every run to "calls".
    QStringList recorded(const char* name) const {
        QFile file(m_dir.filePath(QString::fromLatin1(name)));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    static constexpr char kScript[] = R"SH(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$@" > "$dir/args"
echo "$*" >> "$dir/calls"
printf 'OP_ACCOUNT=%s\nOP_SESSION=%s\n' "${OP_ACCOUNT-unset}" "${OP_SESSION-unset}" > "$dir/env"
cat > "$dir/stdin"
if [ -s "$dir/stdin" ]; then echo "stdin=open" >> "$dir/env"; else echo "stdin=closed" >> "$dir/env"; fi
cmd="$1"
[ -f "$dir/$1-$2.code" ] && cmd="$1-$2"
for arg in "$@"; do
  [ "$arg" = "--reveal" ] && [ -f "$dir/$cmd+reveal.code" ] && cmd="$cmd+reveal" && break
done
[ -f "$dir/$cmd.sleep" ] && sleep "$(cat "$dir/$cmd.sleep")"
[ -f "$dir/$cmd.out" ] && cat "$dir/$cmd.out"
[ -f "$dir/$cmd.err" ] && cat "$dir/$cmd.err" >&2
[ -f "$dir/$cmd.code" ] && exit "$(cat "$dir/$cmd.code")"
exit 0
)SH";

    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
            ADD_FAILURE() << "cannot write " << path.toStdString();
        }
    }

    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};

} // namespace kelvory::test
