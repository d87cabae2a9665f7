#include "m1/fyrest/sildInterface.hpp"

#include "kop/logger.hpp"
#include "m1/fyrest/config.hpp"
#include "m1/fyrest/logger.hpp"

#include <log4cplus/loggingmacros.h>

namespace m1::fyrest {

SildInterface::SildInterface() : quor::app::SildInterface("") { M1_LOG_ENTRY(GetLogger()); }

SildInterface::~SildInterface() { M1_LOG_ENTRY(GetLogger()); }

void SildInterface::SetConfig(const quor::app::Config& config) {
    M1_LOG_ENTRY(GetLogger());
    // The base takes the prefix "<cfg/sild_uri_prefix><cfg/modname>/", the
    // writer's, so the estimator's keys land beside the framework's.
    quor::app::SildInterface::SetConfig(config);
    WriteConfig(config, ConfigKeys());
}

}  // namespace m1::fyrest
