/*
 * Holds a process-wide map from an interface's type name to the factory that builds its handler,
 * under one mutex. Add replaces any factory already under that name, and Find returns an empty
 * Factory when none is registered.
 */
#include "bex/rr/interfaceRegistry.hpp"

#include <map>
#include <mutex>

namespace orv::bex::rr {

namespace {

// Function-local statics are built on first use, so registrations from other files' static
// initialisers find them ready.
std::map<std::string, InterfaceRegistry::Factory>& Interfaces() {
    static std::map<std::string, InterfaceRegistry::Factory> interfaces;
    return interfaces;
}

std::mutex& InterfacesMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void InterfaceRegistry::Add(const std::string& typeName, Factory factory) {
    std::lock_guard lock(InterfacesMutex());
    Interfaces()[typeName] = std::move(factory);
}

InterfaceRegistry::Factory InterfaceRegistry::Find(const std::string& typeName) {
    std::lock_guard lock(InterfacesMutex());
    const auto it = Interfaces().find(typeName);
    return it == Interfaces().end() ? Factory{} : it->second;
}

}  // namespace orv::bex::rr
