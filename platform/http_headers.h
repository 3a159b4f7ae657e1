#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace kelvory {

// Header names compare case-insensitively; the list keeps the order headers were set in.
class HttpHeaders {
public:
    void set(const QString& name, const QString& value); // replaces every earlier value
    std::optional<QString> value(const QString& name) const;
    void remove(const QString& name);
    bool contains(const QString& name) const { return value(name).has_value(); }
    const std::vector<std::pair<QString, QString>>& entries() const { return m_entries; }

private:
    std::vector<std::pair<QString, QString>> m_entries;
};

} // namespace kelvory
