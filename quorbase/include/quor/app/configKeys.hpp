/*
 * Re-exports the framework's configuration and monitoring key names under quor::app and lists
 * configuration keys in KEYS_CONFIG. It also adds the application's own logger name.
 */
#pragma once

#include "kop/configKeys.hpp"

#include <string>
#include <vector>

namespace quor::app {

// The application base repeats the framework's keys under its own names.
inline const std::string KEY_CONFIG_VERSION = kop::KEY_CONFIG_VERSION;
inline const std::string KEY_CONFIG_MODNAME = kop::KEY_CONFIG_MODNAME;
inline const std::string KEY_CONFIG_PROCNAME = kop::KEY_CONFIG_PROCNAME;
inline const std::string KEY_CONFIG_FILENAME = kop::KEY_CONFIG_FILENAME;
inline const std::string KEY_CONFIG_LOG_LEVEL = kop::KEY_CONFIG_LOG_LEVEL;
inline const std::string KEY_CONFIG_LOG_PROPERTIES = kop::KEY_CONFIG_LOG_PROPERTIES;
inline const std::string KEY_CONFIG_SM_SCXML = kop::KEY_CONFIG_SM_SCXML;
inline const std::string KEY_CONFIG_SM_APPEND = kop::KEY_CONFIG_SM_APPEND;
inline const std::string KEY_CONFIG_REQ_ENDPOINT = kop::KEY_CONFIG_REQ_ENDPOINT;
inline const std::string KEY_CONFIG_SILD_URI_PREFIX = kop::KEY_CONFIG_SILD_URI_PREFIX;
inline const std::string KEY_CONFIG_SILD_CONN_TIMEOUT = kop::KEY_CONFIG_SILD_CONN_TIMEOUT;
inline const std::string KEY_CONFIG_SILD_ASYNC_PERIOD = kop::KEY_CONFIG_SILD_ASYNC_PERIOD;
inline const std::string KEY_CONFIG_TRS_HEALTH_ENABLED = kop::KEY_CONFIG_TRS_HEALTH_ENABLED;

// Holds ten keys. The sild connection time-out, async period and health-enabled keys are declared
// above but left out of this list.
inline const std::vector<std::string> KEYS_CONFIG = {
    KEY_CONFIG_VERSION,   KEY_CONFIG_MODNAME,        KEY_CONFIG_PROCNAME,  KEY_CONFIG_FILENAME,
    KEY_CONFIG_LOG_LEVEL, KEY_CONFIG_LOG_PROPERTIES, KEY_CONFIG_SM_SCXML,  KEY_CONFIG_SM_APPEND,
    KEY_CONFIG_REQ_ENDPOINT, KEY_CONFIG_SILD_URI_PREFIX};

// The mon keys are kept apart from KEYS_CONFIG.
inline const std::string KEY_MON_STATE = kop::KEY_MON_STATE;
inline const std::string KEY_MON_TRS_HEALTH = kop::KEY_MON_TRS_HEALTH;
inline const std::string KEY_MON_TRS_REASON = kop::KEY_MON_TRS_REASON;
// This name is not taken from the framework; it is defined here.
inline const std::string LOGGER_NAME = "quorapp";

}  // namespace quor::app
