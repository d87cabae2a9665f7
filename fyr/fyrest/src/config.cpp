#include "m1/fyrest/config.hpp"

#include "kop/logger.hpp"
#include "m1/fyrest/constants.hpp"
#include "m1/fyrest/logger.hpp"

#include <log4cplus/loggingmacros.h>

namespace m1::fyrest {

namespace {

using kop::ConfigRule;

ConfigRule Topic() { return ConfigRule::Address("dds.ps", false); }

// The framework's keys come first, with the estimator's defaults.
constexpr kop::FrameworkDefaults FRAMEWORK = {
    .version = "0.2.0",
    .modname = CONFIG_DEFAULT_MODNAME,
    .procname = "m1FyrEst",
    .filename = "",
    .log_level = "INFO",
    .log_properties = "fyrest/log.properties",
    .sm_scxml = "quor/sm.xml",
    .sm_scxml_append = "fyrest/sm.xml",
    .req_endpoint = "yod.rr://127.0.0.1:12081/",
    .sild_uri_prefix = "tav.sild:/orv/tel/m1/quor/",
    .sild_conn_timeout = CONFIG_DEFAULT_SILD_CONN_TIMEOUT,
    .sild_async_period = CONFIG_DEFAULT_SILD_ASYNC_PERIOD,
    .trs_health_enabled = false,
    .dds_qos_profile = "config/m1/dds/dds_qos_profile.xml",
    .dds_qos_participant = "Default_Participant",
};

// The estimator's keys in declaration order, each with the place of its
// value in the online-database mirror.
constexpr kop::ConfigKey KEYS[] = {
    // key                         default             rule                          mirror
    {&KEY_CFG_STATE_VAR_ENDPOINT,   "dds.ps:///fyr_sv", Topic,                        1},
    {&KEY_CFG_HALVIX_ENDPOINT,      "",                 kop::OptionalRequestAddress},
    {&KEY_CFG_ORMTESK_ENDPOINT,     "",                 kop::OptionalRequestAddress},
    {&KEY_CFG_QUENNAL_ENDPOINT,     "",                 kop::OptionalRequestAddress},
    {&KEY_CFG_ESTIMATE_CPU,         -1,                 ConfigRule::Cpu,              2},
    {&KEY_CFG_ESTIMATE_PRIORITY,    -1,                 ConfigRule::Priority,         3},
    {&KEY_CFG_ESTIMATE_PERIOD_MSEC, 1000,               ConfigRule::PeriodMsec,       4},
};
static_assert(kop::MirrorPlacesValid(KEYS));

}  // namespace

std::span<const kop::ConfigKey> ConfigKeys() { return KEYS; }

Config::Config() : quor::app::Config(CONFIG_DEFAULT_MODNAME) {
    M1_LOG_ENTRY(GetLogger());
    GetLogger().setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
    AddParams(kop::FrameworkKeys(FRAMEWORK));
    AddParams(KEYS);
}

Config::~Config() { M1_LOG_ENTRY(GetLogger()); }

}  // namespace m1::fyrest
