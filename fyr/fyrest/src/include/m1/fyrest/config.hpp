#pragma once

#include "kop/configTable.hpp"
#include "quor/app/config.hpp"

#include <span>

namespace m1::fyrest {

// The estimator's keys (after the framework's) in declaration order, with
// their defaults, rules and places in the online-database mirror.
std::span<const kop::ConfigKey> ConfigKeys();

// The estimator's parameters, each declared with its default.
class Config : public quor::app::Config {
public:
    Config();
    ~Config() override;
};

}  // namespace m1::fyrest
