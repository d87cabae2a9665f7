#pragma once

#include "koprt/dataContext.hpp"
#include "quor/app/config.hpp"
#include "quor/app/sildInterface.hpp"

namespace quor::app {

// Base of the applications' data contexts: the configuration is the
// application base's.
class DataContext : public kop::DataContext {
public:
    Config& GetConfig() override = 0;
    virtual SildInterface& GetSildInterface() = 0;
};

}  // namespace quor::app
