#pragma once

#include "tav/config/tavDataPointBase.hpp"

#include <map>
#include <memory>
#include <string>

namespace orv::config {

// A configuration record: configuration data points by attribute name.
class TavConfigurationBase {
public:
    TavConfigurationBase() = default;
    TavConfigurationBase(const TavConfigurationBase&) = default;
    TavConfigurationBase& operator=(const TavConfigurationBase&) = default;
    virtual ~TavConfigurationBase() = default;

    // The attribute's data point, never empty; TavPathNotFound for a name
    // the record does not have.
    virtual std::shared_ptr<TavDataPointBase> getAttribute(const std::string& name) const;

    void setAttribute(const std::string& name, std::shared_ptr<TavDataPointBase> value);
    bool hasAttribute(const std::string& name) const { return m_attributes.count(name) != 0; }

    // The attribute's value as T (std::string or bool), whatever the
    // attribute's own type; the selector only picks T. Defined with
    // TavDataPoint in tavsrv/tavDataPoint.hpp.
    template <typename T>
    const T getValueInternal(const std::string& name, const T& selector) const;

private:
    std::map<std::string, std::shared_ptr<TavDataPointBase>> m_attributes;
};

}  // namespace orv::config
