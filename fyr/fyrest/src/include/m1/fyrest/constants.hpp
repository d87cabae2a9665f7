#pragma once

#include <string>

// Names the estimator shares between its classes: configuration keys, a few
// defaults, and the online-database keys of the state variable.
namespace m1::fyrest {

inline const std::string LOGGER_NAME = "fyrest";

inline const std::string KEY_CFG_STATE_VAR_ENDPOINT = "cfg/state_var_endpoint";
inline const std::string KEY_CFG_HALVIX_ENDPOINT = "cfg/halvix_endpoint";
inline const std::string KEY_CFG_ORMTESK_ENDPOINT = "cfg/ormtesk_endpoint";
inline const std::string KEY_CFG_QUENNAL_ENDPOINT = "cfg/quennal_endpoint";
inline const std::string KEY_CFG_ESTIMATE_CPU = "cfg/estimate/cpu";
inline const std::string KEY_CFG_ESTIMATE_PRIORITY = "cfg/estimate/priority";
inline const std::string KEY_CFG_ESTIMATE_PERIOD_MSEC = "cfg/estimate/period_msec";

// Defaults used beyond the key table: the configuration is built with the
// module name, and the writer falls back to the two timings.
inline constexpr char CONFIG_DEFAULT_MODNAME[] = "fyrest";
inline constexpr int CONFIG_DEFAULT_SILD_CONN_TIMEOUT = 2;
inline constexpr int CONFIG_DEFAULT_SILD_ASYNC_PERIOD = 1000;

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
