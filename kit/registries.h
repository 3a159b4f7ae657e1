#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <vector>

class QWidget;

namespace kelvory {

// A page made for the navigator: the arguments of the push, the parent it will live under.
using PageFactory = std::function<QWidget*(const QVariantMap& arguments, QWidget* parent)>;

// Named routes. Feature modules register their pages at start-up; the navigator makes a page
// by name, so the shell never includes a feature screen.
class RouteRegistry {
public:
    // A name registered twice is a programming fault: AppError "route_already_registered".
    void add(const QString& name, PageFactory factory);
    bool contains(const QString& name) const;
    // A new page; AppError "unknown_route" (the message names the route) for an unknown name.
    QWidget* create(const QString& name, const QVariantMap& arguments, QWidget* parent) const;
    QStringList names() const;

private:
    std::map<QString, PageFactory> m_routes;
};

// One entry of the settings screen, registered by the module that owns it.
struct SettingsEntry {
    QString id;    // unique, also the entry widget's objectName
    QString group; // the section it is shown in
    int order = 0; // position within the group, lower first
    std::function<QWidget*(QWidget* parent)> factory;
};

class SettingsRegistry {
public:
    // An id registered twice: AppError "settings_entry_already_registered".
    void add(SettingsEntry entry);
    // The groups in the order their first entry was registered.
    QStringList groups() const;
    // A group's entries by order; entries of equal order keep their registration order.
    std::vector<const SettingsEntry*> entries(const QString& group) const;

private:
    std::vector<SettingsEntry> m_entries;
};

} // namespace kelvory
