/*
 * Keeps two lists that feature modules fill: pages found by the type of their argument struct, and
 * entries of the settings screen. The header's typed templates reduce a struct to its type_index
 * and a plain pointer, the code here stores or looks up the route, and the stored factory casts
 * the pointer back. Both registries answer a duplicate with an AppError and keep the earlier
 * registration.
 */
#include "kit/registries.h"

#include "platform/app_error.h"

#include <algorithm>

namespace kelvory {

void RouteRegistry::addErased(std::type_index type, const QString& name, ErasedFactory factory) {
    if (!m_routes.emplace(type, Route{name, std::move(factory)}).second) {
        throw AppError(QStringLiteral("route_already_registered"), name);
    }
}

QWidget* RouteRegistry::createErased(std::type_index type, const QString& name, const void* arguments,
                                     QWidget* parent) const {
    const auto it = m_routes.find(type);
    if (it == m_routes.end()) {
        throw AppError(QStringLiteral("unknown_route"),
                       QStringLiteral("no page registered as \"%1\"").arg(name));
    }
    // The factory casts arguments back unchecked, so type must be the type arguments really points
    // to; create() takes both from the same A.
    return it->second.factory(arguments, parent);
}

QStringList RouteRegistry::names() const {
    QStringList names;
    for (const auto& [type, route] : m_routes) {
        names.append(route.name);
    }
    // The map runs in type_index order, which says nothing about names, hence the sort.
    names.sort();
    return names;
}

void SettingsRegistry::add(SettingsEntry entry) {
    const bool taken = std::any_of(m_entries.begin(), m_entries.end(),
                                   [&](const SettingsEntry& e) { return e.id == entry.id; });
    if (taken) {
        throw AppError(QStringLiteral("settings_entry_already_registered"), entry.id);
    }
    m_entries.push_back(std::move(entry));
}

QStringList SettingsRegistry::groups() const {
    QStringList groups;
    for (const SettingsEntry& e : m_entries) {
        if (!groups.contains(e.group)) {
            groups.append(e.group);
        }
    }
    return groups;
}

std::vector<const SettingsEntry*> SettingsRegistry::entries(const QString& group) const {
    std::vector<const SettingsEntry*> found;
    for (const SettingsEntry& e : m_entries) {
        if (e.group == group) {
            // Points into m_entries, so the result holds only until the next add(), which may move
            // the vector's storage.
            found.push_back(&e);
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const SettingsEntry* a, const SettingsEntry* b) { return a->order < b->order; });
    return found;
}

} // namespace kelvory
