#pragma once

#include "quor/app/sildInterface.hpp"

#include <string>

namespace m1::fyrctr {

// The controller's online-database interface: mirrors its own configuration
// values after the framework's keys, one data point per key under the prefix.
class SildInterface : public quor::app::SildInterface {
public:
    explicit SildInterface(const std::string& prefix);
    ~SildInterface() override;

    using quor::app::SildInterface::SetConfig;
    // Writes synchronously; a failed write is skipped, a key that cannot be
    // read throws kop::Exception after the keys before it were written.
    void SetConfig(const quor::app::Config& config) override;
};

}  // namespace m1::fyrctr
