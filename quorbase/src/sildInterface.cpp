/*
 * Writes the program's configuration and monitoring values into the online database, each under a
 * prefix followed by its key and stamped with the current time. SetConfig first builds the prefix
 * from two configuration keys and then mirrors a fixed set of string, int and bool keys under it,
 * so values written before SetConfig use the prefix given to the constructor. WriteConfig writes
 * the keys of a caller's table in the order MirrorOrder returns. Keep hands a value on to m_keeper
 * only when one is set.
 */
#include "quor/sildInterface.hpp"

#include "kop/config.hpp"
#include "koprt/frameworkLogger.hpp"
#include "quor/sildAsyncWriter.hpp"
#include "quor/app/config.hpp"
#include "quor/app/sildInterface.hpp"
#include "tavsrv/tavSildUtil.hpp"

#include <log4cplus/loggingmacros.h>

#include <type_traits>

namespace kop {

namespace {

// Reads the key as T and writes it under the prefix. Any std::exception from the read or the write
// is logged at debug level and dropped, so one absent or mistyped key does not stop the keys
// mirrored after it.
template <class T>
void Mirror(const Config& config, SildInterface& sild, const std::string& prefix, const std::string& key) {
    try {
        sild.Write<T>(prefix + key, config.GetParam<T>(key), orv::sild::TavSildUtil::Now());
    } catch (const std::exception& e) {
        LOG4CPLUS_DEBUG(GetLogger(), "Not mirrored: " << key << ": " << e.what());
    }
}

}  // namespace

SildInterface::SildInterface(const std::string& prefix) : m_prefix(prefix) {}

SildInterface::~SildInterface() = default;

void SildInterface::SetConfig(const Config& config) {
    try {
        // The prefix is the two values joined, with a slash after the module name: "A" and "B"
        // give "AB/". If either key cannot be read, the previous prefix stays.
        m_prefix = config.GetParam<std::string>("cfg/sild_uri_prefix") + config.GetParam<std::string>("cfg/modname") + "/";
    } catch (const std::exception& e) {
        LOG4CPLUS_DEBUG(GetLogger(), "Online-database prefix kept as <" << m_prefix << ">: " << e.what());
    }
    // Each of these keys is read and written as text.
    for (const char* key : {"cfg/version", "cfg/modname", "cfg/procname", "cfg/filename", "cfg/log_level",
                            "cfg/log_properties", "cfg/sm_scxml", "cfg/sm_scxml_append", "cfg/req_endpoint",
                            "cfg/sild_uri_prefix", "cfg/dds_qos_profile", "cfg/dds_qos_participant"}) {
        Mirror<std::string>(config, *this, m_prefix, key);
    }
    // These three keep their own types: two ints and a bool.
    Mirror<int>(config, *this, m_prefix, "cfg/sild_conn_timeout");
    Mirror<int>(config, *this, m_prefix, "cfg/sild_async_period");
    Mirror<bool>(config, *this, m_prefix, "cfg/trs_health_enabled");
}

// Unlike Mirror, nothing here catches exceptions, so a key that cannot be read ends the loop and
// reaches the caller.
void SildInterface::WriteConfig(const Config& config, std::span<const ConfigKey> table) {
    for (const ConfigKey* row : MirrorOrder(table)) {
        const std::int64_t now = orv::sild::TavSildUtil::Now();
        const std::string& key = *row->key;
        // A row marked INT is read and written as int, whatever type its default value holds.
        if (row->mirror_as == MirrorAs::INT) {
            Write<int>(m_prefix + key, config.GetParam<int>(key), now);
            continue;
        }
        // Otherwise the type of the row's default chooses the type; a const char* default is read
        // and written as std::string.
        std::visit(
            [&]<class T>(const T&) {
                using Declared = std::conditional_t<std::is_same_v<T, const char*>, std::string, T>;
                Write<Declared>(m_prefix + key, config.GetParam<Declared>(key), now);
            },
            row->value);
    }
}

void SildInterface::SetControlState(const std::string& state) {
    Write<std::string>(m_prefix + "mon/control_state", state, orv::sild::TavSildUtil::Now());
}

void SildInterface::SetTrsHealth(const std::string& state, const std::string& description) {
    const auto now = orv::sild::TavSildUtil::Now();
    Write<std::string>(m_prefix + "mon/trs_health/state", state, now);
    Write<std::string>(m_prefix + "mon/trs_health/description", description, now);
}

// Without a keeper the value is dropped.
void SildInterface::Keep(const std::string& key, const DbValue& value, bool written) {
    if (m_keeper != nullptr) m_keeper->Keep(key, value, written);
}

}  // namespace kop

namespace quor::app {

void SildInterface::SetConfig(const Config& config) { kop::SildInterface::SetConfig(config); }

}  // namespace quor::app
