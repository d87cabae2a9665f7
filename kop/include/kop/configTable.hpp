#pragma once

#include "kop/configKeys.hpp"
#include "kop/configRule.hpp"

#include <array>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kop {

// A key's default; the alternative it holds is the key's declared type, a
// text being declared std::string.
using ConfigDefault = std::variant<int, bool, float, const char*>;

// The type a key is written with in the online-database mirror.
enum class MirrorAs { DECLARED, INT };

// One row of a program's key table: the key, its default, what makes its
// rule when the key is declared (none: any value of its type) and its place
// in the program's online-database mirror, which writes in an order of its
// own. Rows are constant data, so a table is complete before any code runs.
struct ConfigKey {
    const std::string* key;
    ConfigDefault value;
    ConfigRule (*rule)() = nullptr;
    int mirror = 0;  // place in the mirror's writing order, from 1; 0: not mirrored
    MirrorAs mirror_as = MirrorAs::DECLARED;
};

// Rules of the framework's keys that take arguments; programs use them too.
ConfigRule OptionalRequestAddress();  // a request address "yod.rr://host:port/", or nothing

// A program's defaults of the framework's keys.
struct FrameworkDefaults {
    const char* version;
    const char* modname;
    const char* procname;
    const char* filename;
    const char* log_level;
    const char* log_properties;
    const char* sm_scxml;
    const char* sm_scxml_append;
    const char* req_endpoint;
    const char* sild_uri_prefix;
    int sild_conn_timeout;  // seconds
    int sild_async_period;  // milliseconds
    bool trs_health_enabled;
    const char* dds_qos_profile;
    const char* dds_qos_participant;
};

// A program's FrameworkDefaults from the constants every program names the
// defaults of the framework's keys with, CONFIG_DEFAULT_VERSION to
// CONFIG_DEFAULT_DDS_QOS_PARTICIPANT; expanded in the program's namespace,
// it takes that program's values.
#define KOP_FRAMEWORK_DEFAULTS                                          \
    ::kop::FrameworkDefaults {                                          \
        .version = CONFIG_DEFAULT_VERSION,                              \
        .modname = CONFIG_DEFAULT_MODNAME,                              \
        .procname = CONFIG_DEFAULT_PROCNAME,                            \
        .filename = CONFIG_DEFAULT_FILENAME,                            \
        .log_level = CONFIG_DEFAULT_LOGLEVEL,                           \
        .log_properties = CONFIG_DEFAULT_LOG_PROPERTIES,                \
        .sm_scxml = CONFIG_DEFAULT_SCXML_FILENAME,                      \
        .sm_scxml_append = CONFIG_DEFAULT_SCXML_APPEND,                 \
        .req_endpoint = CONFIG_DEFAULT_REQ_ENDPOINT,                    \
        .sild_uri_prefix = CONFIG_DEFAULT_SILD_URI_PREFIX,              \
        .sild_conn_timeout = CONFIG_DEFAULT_SILD_CONN_TIMEOUT,          \
        .sild_async_period = CONFIG_DEFAULT_SILD_ASYNC_PERIOD,          \
        .trs_health_enabled = CONFIG_DEFAULT_TRS_HEALTH_ENABLED,        \
        .dds_qos_profile = CONFIG_DEFAULT_DDS_QOS_PROFILE,              \
        .dds_qos_participant = CONFIG_DEFAULT_DDS_QOS_PARTICIPANT,      \
    }

// The framework's keys in the order of KEYS_CONFIG with a program's defaults
// and the framework's rules (Config::AddFrameworkChecks adds those that join
// two keys); the base online-database interface mirrors them. The writer's
// time-out and period have no rule: the programs build their writers before
// the document is loaded, with the defaults.
constexpr std::array<ConfigKey, 15> FrameworkKeys(const FrameworkDefaults& d) {
    return {{
        {&KEY_CONFIG_VERSION, d.version},
        {&KEY_CONFIG_MODNAME, d.modname},
        {&KEY_CONFIG_PROCNAME, d.procname},
        {&KEY_CONFIG_FILENAME, d.filename},
        {&KEY_CONFIG_LOG_LEVEL, d.log_level, ConfigRule::LogLevel},
        {&KEY_CONFIG_LOG_PROPERTIES, d.log_properties},
        {&KEY_CONFIG_SM_SCXML, d.sm_scxml},
        {&KEY_CONFIG_SM_APPEND, d.sm_scxml_append},
        {&KEY_CONFIG_REQ_ENDPOINT, d.req_endpoint, OptionalRequestAddress},
        {&KEY_CONFIG_SILD_URI_PREFIX, d.sild_uri_prefix},
        {&KEY_CONFIG_SILD_CONN_TIMEOUT, d.sild_conn_timeout},
        {&KEY_CONFIG_SILD_ASYNC_PERIOD, d.sild_async_period},
        {&KEY_CONFIG_TRS_HEALTH_ENABLED, d.trs_health_enabled},
        {&KEY_CONFIG_DDS_QOS_PROFILE, d.dds_qos_profile},
        {&KEY_CONFIG_DDS_QOS_PARTICIPANT, d.dds_qos_participant},
    }};
}

// True when the mirror places of the table run from 1 to their count, each
// given once, and only bool keys are written as int; checked where a table
// is defined (static_assert).
constexpr bool MirrorPlacesValid(std::span<const ConfigKey> table) {
    int count = 0;
    for (const ConfigKey& row : table) {
        if (row.mirror < 0) return false;
        if (row.mirror_as == MirrorAs::INT && !std::holds_alternative<bool>(row.value)) return false;
        if (row.mirror > 0) ++count;
    }
    for (int place = 1; place <= count; ++place) {
        int rows = 0;
        for (const ConfigKey& row : table) rows += row.mirror == place ? 1 : 0;
        if (rows != 1) return false;
    }
    return true;
}

// The table's mirrored keys in their writing order. Throws kop::Exception
// unless MirrorPlacesValid.
std::vector<const ConfigKey*> MirrorOrder(std::span<const ConfigKey> table);

}  // namespace kop
