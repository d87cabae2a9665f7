#pragma once

#include <string>

// Names the estimator shares between its classes: configuration keys and
// their defaults, and the online-database keys of the state variable.
namespace m1::fyrest {

inline const std::string LOGGER_NAME = "fyrest";

inline const std::string KEY_CFG_STATE_VAR_ENDPOINT = "cfg/state_var_endpoint";
inline const std::string KEY_CFG_HALVIX_ENDPOINT = "cfg/halvix_endpoint";
inline const std::string KEY_CFG_ORMTESK_ENDPOINT = "cfg/ormtesk_endpoint";
inline const std::string KEY_CFG_QUENNAL_ENDPOINT = "cfg/quennal_endpoint";
inline const std::string KEY_CFG_ESTIMATE_CPU = "cfg/estimate/cpu";
inline const std::string KEY_CFG_ESTIMATE_PRIORITY = "cfg/estimate/priority";
inline const std::string KEY_CFG_ESTIMATE_PERIOD_MSEC = "cfg/estimate/period_msec";

// Defaults of the keys (the period's stands in the key table); the
// configuration is built with the module name.
inline constexpr char CONFIG_DEFAULT_VERSION[] = "0.2.0";
inline constexpr char CONFIG_DEFAULT_MODNAME[] = "fyrest";
inline constexpr char CONFIG_DEFAULT_PROCNAME[] = "m1FyrEst";
inline constexpr char CONFIG_DEFAULT_FILENAME[] = "";
inline constexpr char CONFIG_DEFAULT_LOGLEVEL[] = "INFO";
inline constexpr char CONFIG_DEFAULT_LOG_PROPERTIES[] = "fyrest/log.properties";
inline constexpr char CONFIG_DEFAULT_SCXML_FILENAME[] = "quor/sm.xml";
inline constexpr char CONFIG_DEFAULT_SCXML_APPEND[] = "fyrest/sm.xml";
inline constexpr char CONFIG_DEFAULT_REQ_ENDPOINT[] = "yod.rr://127.0.0.1:12081/";
inline constexpr char CONFIG_DEFAULT_SILD_URI_PREFIX[] = "tav.sild:/orv/tel/m1/quor/";
inline constexpr int CONFIG_DEFAULT_SILD_CONN_TIMEOUT = 2;
inline constexpr int CONFIG_DEFAULT_SILD_ASYNC_PERIOD = 1000;
inline constexpr bool CONFIG_DEFAULT_TRS_HEALTH_ENABLED = false;
inline constexpr char CONFIG_DEFAULT_DDS_QOS_PROFILE[] = "config/m1/dds/dds_qos_profile.xml";
inline constexpr char CONFIG_DEFAULT_DDS_QOS_PARTICIPANT[] = "Default_Participant";
inline constexpr char CONFIG_DEFAULT_STATE_VAR_ENDPOINT[] = "dds.ps:///fyr_sv";
inline constexpr char CONFIG_DEFAULT_HALVIX_ENDPOINT[] = "";
inline constexpr char CONFIG_DEFAULT_ORMTESK_ENDPOINT[] = "";
inline constexpr char CONFIG_DEFAULT_QUENNAL_ENDPOINT[] = "";
inline constexpr int CONFIG_DEFAULT_ESTIMATE_CPU = -1;
inline constexpr int CONFIG_DEFAULT_ESTIMATE_PRIORITY = -1;

inline const std::string KEY_MON_ESTIMATE_SV_FYR = "mon/estimate/sv/fyr/";
inline const std::string KEY_MON_ESTIMATE_SV_FYR_VALUE = KEY_MON_ESTIMATE_SV_FYR + "value";
inline const std::string KEY_MON_ESTIMATE_SV_FYR_DESC = KEY_MON_ESTIMATE_SV_FYR + "desc";
inline const std::string KEY_MON_ESTIMATE_SV_FYR_TIMESTAMP = KEY_MON_ESTIMATE_SV_FYR + "timestamp";
inline const std::string KEY_MON_ESTIMATE_SV_FYR_QUALITY = KEY_MON_ESTIMATE_SV_FYR + "quality";
inline const std::string KEY_MON_ESTIMATE_SV_FYR_DISPLAY_VALUE = KEY_MON_ESTIMATE_SV_FYR + "display_value";

// The peers, in the order they are asked and described; the index names their events.
inline const std::string PEER_HALVIX = "Halvix";
inline const std::string PEER_ORMTESK = "Ormtesk";
inline const std::string PEER_QUENNAL = "Quennal";

}  // namespace m1::fyrest
