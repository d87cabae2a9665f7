#pragma once

#include "quor/app/sildInterface.hpp"

namespace m1::fyrest {

// Mirrors the framework's keys and the estimator's own (state-variable topic,
// estimator thread settings) into the online database.
class SildInterface : public quor::app::SildInterface {
public:
    SildInterface();
    ~SildInterface() override;

    using quor::app::SildInterface::SetConfig;
    void SetConfig(const quor::app::Config& config) override;
};

}  // namespace m1::fyrest
