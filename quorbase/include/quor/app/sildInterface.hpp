#pragma once

#include "quor/sildInterface.hpp"

namespace quor::app {

class Config;

class SildInterface : public kop::SildInterface {
public:
    using kop::SildInterface::SildInterface;
    using kop::SildInterface::SetConfig;
    // The framework's keys; applications override it to mirror their own after them.
    virtual void SetConfig(const Config& config);
};

}  // namespace quor::app
