#include "m1/fyrest/sildInterface.hpp"

#include "kop/logger.hpp"
#include "m1/fyrest/constants.hpp"
#include "m1/fyrest/logger.hpp"
#include "quor/app/config.hpp"
#include "tavsrv/tavSildUtil.hpp"

#include <log4cplus/loggingmacros.h>

namespace m1::fyrest {

namespace {

template <class T>
void Mirror(const quor::app::Config& config, kop::SildInterface& sild, const std::string& prefix,
            const std::string& key) {
    const auto timestamp = orv::sild::TavSildUtil::Now();
    sild.Write<T>(prefix + key, config.GetParam<T>(key), timestamp);
}

}  // namespace

SildInterface::SildInterface() : quor::app::SildInterface("") { M1_LOG_ENTRY(GetLogger()); }

SildInterface::~SildInterface() { M1_LOG_ENTRY(GetLogger()); }

void SildInterface::SetConfig(const quor::app::Config& config) {
    M1_LOG_ENTRY(GetLogger());
    // The base takes the prefix "<cfg/sild_uri_prefix><cfg/modname>/", the
    // writer's, so the estimator's keys land beside the framework's.
    quor::app::SildInterface::SetConfig(config);
    Mirror<std::string>(config, *this, m_prefix, KEY_CFG_STATE_VAR_ENDPOINT);
    Mirror<int>(config, *this, m_prefix, KEY_CFG_ESTIMATE_CPU);
    Mirror<int>(config, *this, m_prefix, KEY_CFG_ESTIMATE_PRIORITY);
    Mirror<int>(config, *this, m_prefix, KEY_CFG_ESTIMATE_PERIOD_MSEC);
}

}  // namespace m1::fyrest
