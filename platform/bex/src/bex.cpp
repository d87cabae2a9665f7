/*
 * Keeps the process-wide table that maps an address scheme to its middleware. loadBex creates a
 * Bex for one of the two known names, RegisterDefaultBex files them under their schemes, and
 * getBex finds the one for an address.
 */
#include "bex/bex.hpp"

#include <mutex>

namespace orv::bex {

void Bex::RequireRequestReply(const std::string& typeName) const {
    if (!servesRequestReply()) {
        throw BexException("Middleware <" + m_name + "> cannot make a request/reply client of <" + typeName + ">");
    }
}

std::shared_ptr<Bex> loadBex(const std::string& name, const Properties& /*properties*/) {
    if (name != "yod" && name != "dds") {
        throw BexException("Unknown middleware <" + name + ">");
    }
    return std::make_shared<Bex>(name);
}

struct TavFactory::Impl {
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<Bex>> by_scheme;
};

TavFactory::TavFactory() : m_impl(std::make_shared<Impl>()) {}

// Registering a scheme a second time replaces its entry. The mutex lets registration and lookup
// run on different threads.
void TavFactory::registerBex(const std::string& scheme, std::shared_ptr<Bex> bex) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->by_scheme[scheme] = std::move(bex);
}

std::shared_ptr<Bex> TavFactory::getBex(const Uri& uri) const {
    std::lock_guard lock(m_impl->mutex);
    const auto it = m_impl->by_scheme.find(uri.scheme());
    if (it == m_impl->by_scheme.end()) {
        throw BexException("No middleware registered for the scheme <" + uri.scheme() + "> of <" + uri.string() + ">");
    }
    return it->second;
}

// Created on first use; every caller gets the same factory.
TavFactory& GetTavFactory() {
    static TavFactory factory;
    return factory;
}

// Calling it again replaces both entries with new Bex objects.
void RegisterDefaultBex() {
    GetTavFactory().registerBex("yod.rr", loadBex("yod", {}));
    GetTavFactory().registerBex("dds.ps", loadBex("dds", {}));
}

}  // namespace orv::bex
