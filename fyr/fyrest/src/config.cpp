#include "m1/fyrest/config.hpp"

#include "kop/logger.hpp"
#include "m1/fyrest/constants.hpp"
#include "m1/fyrest/logger.hpp"

#include <log4cplus/loggingmacros.h>

namespace m1::fyrest {

namespace {

// The framework's keys come first, with the estimator's defaults.
constexpr kop::FrameworkDefaults FRAMEWORK = KOP_FRAMEWORK_DEFAULTS;

// The estimator's keys in declaration order, each with the place of its
// value in the online-database mirror. None has a rule: a value that cannot
// work fails where it is used (the topic and the CPU when the estimator
// thread starts, a peer endpoint in the query cycle, which still asks the
// other peers).
constexpr kop::ConfigKey KEYS[] = {
    // key                         default                            rule                          mirror
    {&KEY_CFG_STATE_VAR_ENDPOINT,   CONFIG_DEFAULT_STATE_VAR_ENDPOINT, nullptr,                      1},
    {&KEY_CFG_HALVIX_ENDPOINT,      CONFIG_DEFAULT_HALVIX_ENDPOINT,    nullptr},
    {&KEY_CFG_ORMTESK_ENDPOINT,     CONFIG_DEFAULT_ORMTESK_ENDPOINT,   nullptr},
    {&KEY_CFG_QUENNAL_ENDPOINT,     CONFIG_DEFAULT_QUENNAL_ENDPOINT,   nullptr},
    {&KEY_CFG_ESTIMATE_CPU,         CONFIG_DEFAULT_ESTIMATE_CPU,       nullptr,                      2},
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
    AddSildPrefixCheck();
}

Config::~Config() { M1_LOG_ENTRY(GetLogger()); }

}  // namespace m1::fyrest
