#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace kelvory::test {

// Runs tests/peers/<script> with Debian's interpreter, the input as JSON on standard input,
// and gives the JSON it prints. A failing peer fails the test with its error output.
nlohmann::json runPeer(const QString& script, const QStringList& args, const nlohmann::json& input = nullptr);

} // namespace kelvory::test
