/*
 * Gives applications the framework's action group, constructors included, in their namespace.
 */
#pragma once

#include "koprt/actionGroup.hpp"

namespace quor::app {

class ActionGroup : public kop::ActionGroup {
public:
    using kop::ActionGroup::ActionGroup;
};

}  // namespace quor::app
