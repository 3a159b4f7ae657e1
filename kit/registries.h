#pragma once

#include <QString>
#include <QStringList>

#include <concepts>
#include <functional>
#include <map>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

class QWidget;

namespace kelvory {

// A page's arguments: a struct that names its page in `static constexpr const char* route`.
// kit/pages.h holds every page's struct; the name only labels logs and placeholder pages.
template <class A>
concept PageArguments = std::is_class_v<A> && requires {
    { A::route } -> std::convertible_to<const char*>;
};

template <PageArguments A> QString routeName() {
    return QString::fromLatin1(A::route);
}

// A page made for the navigator from the push's arguments, under the parent it will live in.
template <PageArguments A> using PageFactory = std::function<QWidget*(const A& arguments, QWidget* parent)>;

// The pages by their argument struct. Feature modules register their pages at start-up; a push
// names the struct, so a screen opens another without including it or linking its target.
class RouteRegistry {
public:
    // A struct registered twice is a programming fault: AppError "route_already_registered".
    template <PageArguments A> void add(PageFactory<A> factory) {
        addErased(typeid(A), routeName<A>(),
                  [factory = std::move(factory)](const void* arguments, QWidget* parent) {
                      return factory(*static_cast<const A*>(arguments), parent);
                  });
    }
    template <PageArguments A> bool contains() const { return m_routes.contains(typeid(A)); }
    // A new page; AppError "unknown_route" (the message names the route) when none is registered.
    template <PageArguments A> QWidget* create(const A& arguments, QWidget* parent) const {
        return createErased(typeid(A), routeName<A>(), &arguments, parent);
    }
    QStringList names() const;

private:
    using ErasedFactory = std::function<QWidget*(const void* arguments, QWidget* parent)>;
    struct Route {
        QString name;
        ErasedFactory factory;
    };
    void addErased(std::type_index type, const QString& name, ErasedFactory factory);
    QWidget* createErased(std::type_index type, const QString& name, const void* arguments,
                          QWidget* parent) const;

    std::map<std::type_index, Route> m_routes;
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
