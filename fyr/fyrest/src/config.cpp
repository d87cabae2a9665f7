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
    .version = CONFIG_DEFAULT_VERSION,
    .modname = CONFIG_DEFAULT_MODNAME,
    .procname = CONFIG_DEFAULT_PROCNAME,
    .filename = CONFIG_DEFAULT_FILENAME,
    .log_level = CONFIG_DEFAULT_LOGLEVEL,
    .log_properties = CONFIG_DEFAULT_LOG_PROPERTIES,
    .sm_scxml = CONFIG_DEFAULT_SCXML_FILENAME,
    .sm_scxml_append = CONFIG_DEFAULT_SCXML_APPEND,
    .req_endpoint = CONFIG_DEFAULT_REQ_ENDPOINT,
    .sild_uri_prefix = CONFIG_DEFAULT_SILD_URI_PREFIX,
    .sild_conn_timeout = CONFIG_DEFAULT_SILD_CONN_TIMEOUT,
    .sild_async_period = CONFIG_DEFAULT_SILD_ASYNC_PERIOD,
    .trs_health_enabled = CONFIG_DEFAULT_TRS_HEALTH_ENABLED,
    .dds_qos_profile = CONFIG_DEFAULT_DDS_QOS_PROFILE,
    .dds_qos_participant = CONFIG_DEFAULT_DDS_QOS_PARTICIPANT,
};

// The estimator's keys in declaration order, each with the place of its
// value in the online-database mirror.
constexpr kop::ConfigKey KEYS[] = {
    // key                         default                            rule                          mirror
    {&KEY_CFG_STATE_VAR_ENDPOINT,   CONFIG_DEFAULT_STATE_VAR_ENDPOINT, Topic,                        1},
    // Peer endpoints are not checked here: a query cycle logs a bad one and
    // still asks the other peers.
    {&KEY_CFG_HALVIX_ENDPOINT,      CONFIG_DEFAULT_HALVIX_ENDPOINT,    nullptr},
    {&KEY_CFG_ORMTESK_ENDPOINT,     CONFIG_DEFAULT_ORMTESK_ENDPOINT,   nullptr},
    {&KEY_CFG_QUENNAL_ENDPOINT,     CONFIG_DEFAULT_QUENNAL_ENDPOINT,   nullptr},
    {&KEY_CFG_ESTIMATE_CPU,         CONFIG_DEFAULT_ESTIMATE_CPU,       ConfigRule::Cpu,              2},
    {&KEY_CFG_ESTIMATE_PRIORITY,    CONFIG_DEFAULT_ESTIMATE_PRIORITY,  nullptr,                      3},
    {&KEY_CFG_ESTIMATE_PERIOD_MSEC, 1000,                              nullptr,                      4},
};
static_assert(kop::MirrorPlacesValid(KEYS));

}  // namespace

std::span<const kop::ConfigKey> ConfigKeys() { return KEYS; }

Config::Config() : quor::app::Config(CONFIG_DEFAULT_MODNAME) {
    M1_LOG_ENTRY(GetLogger());
    GetLogger().setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
    AddParams(kop::FrameworkKeys(FRAMEWORK));
    AddParams(KEYS);
    AddFrameworkChecks();
}

Config::~Config() { M1_LOG_ENTRY(GetLogger()); }

}  // namespace m1::fyrest
