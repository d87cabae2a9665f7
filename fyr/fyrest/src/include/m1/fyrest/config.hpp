#pragma once

#include "quor/app/config.hpp"

namespace m1::fyrest {

// The estimator's parameters, each declared with its default.
class Config : public quor::app::Config {
public:
    Config();
    ~Config() override;
};

}  // namespace m1::fyrest
