#pragma once

#include "stagr/action.hpp"

#include <functional>
#include <string>

namespace kop {

// A chart action that calls a function with the state-machine context.
class ActionCallback : public stagr::Action {
public:
    using Function = std::function<void(stagr::Context*)>;

    ActionCallback(const std::string& name, Function function)
        : stagr::Action(name), m_function(std::move(function)) {}

    void execute(stagr::Context* context) override { m_function(context); }

private:
    Function m_function;
};

}  // namespace kop
