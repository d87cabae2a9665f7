#pragma once

#include "bex/uri.hpp"
#include "tav/common/basicDataType.hpp"

namespace orv::sild {

// Untyped view of a data point: its URI, the URI it was asked for by, and its
// value type.
class TavSildTypedDataBase {
public:
    explicit TavSildTypedDataBase(orv::bex::Uri pointUri) : uri(pointUri), m_stored_uri(std::move(pointUri)) {}
    virtual ~TavSildTypedDataBase() = default;

    virtual common::TavBasicDataType GetBasicDataType() const = 0;

    const orv::bex::Uri& GetUri() const { return uri; }
    const orv::bex::Uri& GetStoredUri() const { return m_stored_uri; }
    void SetStoredUri(const orv::bex::Uri& stored) { m_stored_uri = stored; }

protected:
    orv::bex::Uri uri;
    orv::bex::Uri m_stored_uri;
};

}  // namespace orv::sild
