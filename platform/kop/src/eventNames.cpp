/*
 * Keeps a process-wide, mutex-guarded registry of declared event names, grouped by family (the
 * text before the first dot). Descriptors are checked against it: one whose family was never
 * declared is let through, while one from a known family must match a declared name.
 */
#include "koprt/eventNames.hpp"

#include "stagr/stateMachine.hpp"

#include <map>
#include <mutex>
#include <set>

namespace kop {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::set<std::string>> families;
};

Registry& GetRegistry() {
    static Registry registry;
    return registry;
}

// With no dot, find gives npos and substr keeps the whole name, so "Foo" is its own family;
// "A.B.C" gives "A".
std::string FamilyOf(const std::string& name) { return name.substr(0, name.find('.')); }

}  // namespace

bool EventNames::Declare(std::initializer_list<const char*> names) {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    for (const char* name : names) registry.families[FamilyOf(name)].insert(name);
    return true;
}

bool EventNames::CanMatch(const std::string& descriptor) {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    const auto family = registry.families.find(FamilyOf(descriptor));
    if (family == registry.families.end()) return true;
    for (const std::string& name : family->second) {
        if (stagr::MatchesDescriptor(descriptor, name)) return true;
    }
    return false;
}

bool EventNames::NamesEvents(const std::string& descriptor) {
    if (descriptor == "*") return true;
    const auto dot = descriptor.find('.');
    // "A.", ".B" and "AB" fail; "A.B" passes.
    return dot != std::string::npos && dot > 0 && descriptor.back() != '.';
}

}  // namespace kop
