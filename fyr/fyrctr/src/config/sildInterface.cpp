/*
 * Hooks this controller into the framework's SildInterface. The base class handles the prefix and
 * the shared configuration, and this class then writes the controller's own keys.
 */
#include "m1/fyrctr/config/sildInterface.hpp"

#include "kop/logger.hpp"
#include "m1/fyrctr/config/config.hpp"

#include <log4cplus/loggingmacros.h>

namespace m1::fyrctr {

SildInterface::SildInterface(const std::string& prefix) : quor::app::SildInterface(prefix) {
    M1_LOG_ENTRY(GetLogger());
}

SildInterface::~SildInterface() { M1_LOG_ENTRY(GetLogger()); }

void SildInterface::SetConfig(const quor::app::Config& config) {
    M1_LOG_ENTRY(GetLogger());
    // The base sets the prefix ("<sild_uri_prefix><modname>/") as it writes.
    quor::app::SildInterface::SetConfig(config);
    // These keys follow the base call so that they land under the prefix it set.
    WriteConfig(config, ConfigKeys());
}

}  // namespace m1::fyrctr
