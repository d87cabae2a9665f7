#pragma once

#include "tav/config/tavConfigurationBase.hpp"
#include "tav/config/tavDataPointBase.hpp"
#include "tavbase/exceptions.hpp"
#include "tavsrv/mdBase.hpp"

#include <boost/property_tree/ptree.hpp>
#include <memory>
#include <string>
#include <type_traits>

namespace orv::config {

// A configuration data point of a bool or a text, validated against its
// metadata whenever it takes a value.
template <typename T>
class TavDataPoint : public TavDataPointBase {
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, std::string>, "bool and text data points only");

public:
    explicit TavDataPoint(std::shared_ptr<TavDataPointMetadataBase> metadata = nullptr)
        : TavDataPointBase(std::move(metadata)) {}
    ~TavDataPoint() override = default;

    const T& getValue() const { return m_value; }
    void setValue(const T& value) { m_value = value; }

    boost::property_tree::ptree toPtree() const override {
        boost::property_tree::ptree tree;
        tree.put("value", m_value);
        return tree;
    }

    void fromPtree(const boost::property_tree::ptree& tree) override { fromPtree_specialized(tree, m_value); }

    // Stores the value read from "value" into out, then validates it: a
    // rejected value has already been stored when the error is raised.
    void fromPtree_specialized(const boost::property_tree::ptree& tree, T& out) const {
        const auto& child = tree.get_child("value");
        if constexpr (std::is_same_v<T, bool>) {
            out = child.get_value_optional<bool>().value_or(false);
        } else {
            out = child.data();
        }
        Validate(out);
    }

    std::string toBinary() const override {
        if constexpr (std::is_same_v<T, bool>) {
            char byte = m_value ? 1 : 0;
            adjustHighEndian(&byte, 1, 1);
            return std::string(1, byte);
        } else {
            return m_value;
        }
    }

    void fromBinary(const std::string& bytes) override {
        if constexpr (std::is_same_v<T, bool>) {
            if (bytes.size() > 1) {
                TAV_THROW(TavConfigException,
                          "Binary form of a bool is one byte, got " + std::to_string(bytes.size()));
            }
            if (!bytes.empty()) {
                char byte = bytes[0];
                adjustHighEndian(&byte, 1, 1);
                // Any non-zero byte is true; copying the raw byte into the
                // bool would give it a representation other than 0 or 1.
                m_value = byte != 0;
            }
        } else {
            m_value = bytes;
        }
        Validate(m_value);
    }

private:
    void Validate(const T& value) const {
        if (const auto metadata = std::dynamic_pointer_cast<const MdBase<T>>(getMetadata())) metadata->validate(value);
    }

    T m_value{};
};

template <typename T>
const T TavConfigurationBase::getValueInternal(const std::string& name, const T& /*selector*/) const {
    const auto attribute = getAttribute(name);
    if (const auto typed = std::dynamic_pointer_cast<const TavDataPoint<T>>(attribute)) return typed->getValue();
    // Any other attribute type reads as what its property tree holds.
    TavDataPoint<T> converter;
    converter.fromPtree(getAttribute(name)->toPtree());
    return converter.getValue();
}

}  // namespace orv::config
