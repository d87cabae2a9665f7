/*
 * Names the configuration keys the framework reads and the monitoring keys it writes. Each key is
 * built from a prefix defined above it in this header, so the prefix is initialized first. As
 * inline variables, each key is one object in the whole program, so the key addresses stored by
 * FrameworkKeys are the same in every file.
 */
#pragma once

#include <string>
#include <vector>

namespace kop {

// Keys the framework itself reads from every program's configuration.
inline const std::string KEY_CONFIG = "cfg/";
// "cfg/version": two parts, the fewest Config::AddParam accepts.
inline const std::string KEY_CONFIG_VERSION = KEY_CONFIG + "version";
inline const std::string KEY_CONFIG_MODNAME = KEY_CONFIG + "modname";
inline const std::string KEY_CONFIG_PROCNAME = KEY_CONFIG + "procname";
inline const std::string KEY_CONFIG_FILENAME = KEY_CONFIG + "filename";
inline const std::string KEY_CONFIG_LOG_LEVEL = KEY_CONFIG + "log_level";
inline const std::string KEY_CONFIG_LOG_PROPERTIES = KEY_CONFIG + "log_properties";
inline const std::string KEY_CONFIG_SM_SCXML = KEY_CONFIG + "sm_scxml";
inline const std::string KEY_CONFIG_SM_APPEND = KEY_CONFIG + "sm_scxml_append";
inline const std::string KEY_CONFIG_REQ_ENDPOINT = KEY_CONFIG + "req_endpoint";
inline const std::string KEY_CONFIG_SILD_URI_PREFIX = KEY_CONFIG + "sild_uri_prefix";
inline const std::string KEY_CONFIG_SILD_CONN_TIMEOUT = KEY_CONFIG + "sild_conn_timeout";
inline const std::string KEY_CONFIG_SILD_ASYNC_PERIOD = KEY_CONFIG + "sild_async_period";
inline const std::string KEY_CONFIG_TRS_HEALTH_ENABLED = KEY_CONFIG + "trs_health_enabled";
inline const std::string KEY_CONFIG_DDS_QOS_PROFILE = KEY_CONFIG + "dds_qos_profile";
inline const std::string KEY_CONFIG_DDS_QOS_PARTICIPANT = KEY_CONFIG + "dds_qos_participant";

// The fifteen keys, in the order FrameworkKeys follows for its array of 15 rows.
inline const std::vector<std::string> KEYS_CONFIG = {
    KEY_CONFIG_VERSION,          KEY_CONFIG_MODNAME,           KEY_CONFIG_PROCNAME,
    KEY_CONFIG_FILENAME,         KEY_CONFIG_LOG_LEVEL,         KEY_CONFIG_LOG_PROPERTIES,
    KEY_CONFIG_SM_SCXML,         KEY_CONFIG_SM_APPEND,         KEY_CONFIG_REQ_ENDPOINT,
    KEY_CONFIG_SILD_URI_PREFIX,  KEY_CONFIG_SILD_CONN_TIMEOUT, KEY_CONFIG_SILD_ASYNC_PERIOD,
    KEY_CONFIG_TRS_HEALTH_ENABLED, KEY_CONFIG_DDS_QOS_PROFILE, KEY_CONFIG_DDS_QOS_PARTICIPANT};

// Monitoring keys the framework writes for every application.
inline const std::string KEY_MON_STATE = "mon/state";
// "mon/trs/health" has three parts, so it nests under mon/trs next to the reason key.
inline const std::string KEY_MON_TRS_HEALTH = "mon/trs/health";
inline const std::string KEY_MON_TRS_REASON = "mon/trs/reason";

}  // namespace kop
