#pragma once

#include "tav/config/tavDataPointMetadataBase.hpp"

#include <boost/property_tree/ptree.hpp>
#include <cstddef>
#include <memory>
#include <string>

namespace orv::config {

// One typed value of a configuration record, optionally tied to the
// metadata it is validated against.
class TavDataPointBase {
public:
    explicit TavDataPointBase(std::shared_ptr<TavDataPointMetadataBase> metadata) : m_metadata(std::move(metadata)) {}
    TavDataPointBase(const TavDataPointBase&) = default;
    TavDataPointBase& operator=(const TavDataPointBase&) = default;

    virtual boost::property_tree::ptree toPtree() const = 0;
    virtual void fromPtree(const boost::property_tree::ptree& tree) = 0;
    virtual std::string toBinary() const = 0;
    virtual void fromBinary(const std::string& bytes) = 0;
    virtual ~TavDataPointBase() = default;

    std::shared_ptr<TavDataPointMetadataBase> getMetadata() const { return m_metadata; }

    // Binary forms are big-endian: reverses the bytes of each element of
    // elementSize bytes in the first size bytes of buffer on a little-endian
    // host.
    static void adjustHighEndian(char* buffer, std::size_t size, std::size_t elementSize);

private:
    std::shared_ptr<TavDataPointMetadataBase> m_metadata;
};

}  // namespace orv::config
