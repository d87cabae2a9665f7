/*
 * Stores a configuration record's attributes by name. getAttribute throws TavPathNotFound for an
 * undefined name. setAttribute throws std::invalid_argument for a null value before touching the
 * map; otherwise it replaces any earlier value of that name.
 */
#include "tav/config/tavConfigurationBase.hpp"

#include "tavbase/exceptions.hpp"

#include <stdexcept>

namespace orv::config {

std::shared_ptr<TavDataPointBase> TavConfigurationBase::getAttribute(const std::string& name) const {
    const auto it = m_attributes.find(name);
    if (it == m_attributes.end()) {
        TAV_THROW(TavPathNotFound, "Attribute " + name + " not defined in the configuration record");
    }
    return it->second;
}

void TavConfigurationBase::setAttribute(const std::string& name, std::shared_ptr<TavDataPointBase> value) {
    if (!value) throw std::invalid_argument("Attribute " + name + " must have a value");
    m_attributes[name] = std::move(value);
}

}  // namespace orv::config
