#include "m1/fyrest/config.hpp"

#include "kop/logger.hpp"
#include "m1/fyrest/constants.hpp"
#include "m1/fyrest/logger.hpp"

#include <log4cplus/loggingmacros.h>

namespace m1::fyrest {

using kop::ConfigRule;

Config::Config() : quor::app::Config(CONFIG_DEFAULT_MODNAME) {
    M1_LOG_ENTRY(GetLogger());
    GetLogger().setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
    AddParam<std::string>("cfg/version", CONFIG_DEFAULT_VERSION);
    AddParam<std::string>("cfg/modname", CONFIG_DEFAULT_MODNAME);
    AddParam<std::string>("cfg/procname", CONFIG_DEFAULT_PROCNAME);
    AddParam<std::string>("cfg/filename", CONFIG_DEFAULT_FILENAME);
    AddParam<std::string>("cfg/log_level", CONFIG_DEFAULT_LOG_LEVEL, ConfigRule::LogLevel());
    AddParam<std::string>("cfg/log_properties", CONFIG_DEFAULT_LOG_PROPERTIES);
    AddParam<std::string>("cfg/sm_scxml", CONFIG_DEFAULT_SM_SCXML);
    AddParam<std::string>("cfg/sm_scxml_append", CONFIG_DEFAULT_SM_SCXML_APPEND);
    AddParam<std::string>("cfg/req_endpoint", CONFIG_DEFAULT_REQ_ENDPOINT, ConfigRule::Address("yod.rr", true));
    AddParam<std::string>("cfg/sild_uri_prefix", CONFIG_DEFAULT_SILD_URI_PREFIX);
    AddParam<int>("cfg/sild_conn_timeout", CONFIG_DEFAULT_SILD_CONN_TIMEOUT, ConfigRule::IntRange(1, 3600));
    AddParam<int>("cfg/sild_async_period", CONFIG_DEFAULT_SILD_ASYNC_PERIOD, ConfigRule::PeriodMsec());
    AddParam<bool>("cfg/trs_health_enabled", CONFIG_DEFAULT_TRS_HEALTH_ENABLED);
    AddParam<std::string>("cfg/dds_qos_profile", CONFIG_DEFAULT_DDS_QOS_PROFILE);
    AddParam<std::string>("cfg/dds_qos_participant", CONFIG_DEFAULT_DDS_QOS_PARTICIPANT, ConfigRule::Name());
    AddParam<std::string>(KEY_CFG_STATE_VAR_ENDPOINT, CONFIG_DEFAULT_STATE_VAR_ENDPOINT,
                          ConfigRule::Address("dds.ps", false));
    AddParam<std::string>(KEY_CFG_HALVIX_ENDPOINT, CONFIG_DEFAULT_HALVIX_ENDPOINT, ConfigRule::Address("yod.rr", true));
    AddParam<std::string>(KEY_CFG_ORMTESK_ENDPOINT, CONFIG_DEFAULT_ORMTESK_ENDPOINT,
                          ConfigRule::Address("yod.rr", true));
    AddParam<std::string>(KEY_CFG_QUENNAL_ENDPOINT, CONFIG_DEFAULT_QUENNAL_ENDPOINT,
                          ConfigRule::Address("yod.rr", true));
    AddParam<int>(KEY_CFG_ESTIMATE_CPU, CONFIG_DEFAULT_ESTIMATE_CPU, ConfigRule::Cpu());
    AddParam<int>(KEY_CFG_ESTIMATE_PRIORITY, CONFIG_DEFAULT_ESTIMATE_PRIORITY, ConfigRule::Priority());
    AddParam<int>(KEY_CFG_ESTIMATE_PERIOD_MSEC, 1000, ConfigRule::PeriodMsec());
}

Config::~Config() { M1_LOG_ENTRY(GetLogger()); }

}  // namespace m1::fyrest
