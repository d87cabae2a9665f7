#pragma once

#include "tavbase/configng/tavConfigMetadata.hpp"

#include <cstddef>
#include <cstdint>

namespace orv::configng {

enum class TavConfigNodeKind : std::int32_t { SCALAR = 1, SEQUENCE = 2, MAP = 3 };

// Base of the document's nodes. Not deletable through this base: the
// destructor is protected and not virtual.
class TavConfigInstanceNodeBase {
public:
    virtual TavConfigNodeKind GetKind() const = 0;
    virtual std::size_t GetSize() const = 0;

    // Resets the base's state; called once on construction.
    void InitData() { m_assignments = 0; }
    // Called after every successful assignment of a value.
    void PostAssign() { ++m_assignments; }
    // Number of values assigned since construction.
    std::int32_t GetAssignmentCount() const { return m_assignments; }

    const TavConfigDataType& GetDataType() const { return m_metadata.GetDataType(); }
    const TavConfigMetadata& GetMetadata() const { return m_metadata; }
    void SetMetadata(const TavConfigMetadata& metadata) { m_metadata = metadata; }

protected:
    TavConfigInstanceNodeBase() = default;
    TavConfigInstanceNodeBase(const TavConfigInstanceNodeBase&) = default;
    TavConfigInstanceNodeBase& operator=(const TavConfigInstanceNodeBase&) = default;
    ~TavConfigInstanceNodeBase() = default;

private:
    std::int32_t m_assignments = 0;
    TavConfigMetadata m_metadata;
};

}  // namespace orv::configng
