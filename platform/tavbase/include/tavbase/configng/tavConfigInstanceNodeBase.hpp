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
    void InitData() { assignments_ = 0; }
    // Called after every successful assignment of a value.
    void PostAssign() { ++assignments_; }
    // Number of values assigned since construction.
    std::int32_t GetAssignmentCount() const { return assignments_; }

    const TavConfigDataType& GetDataType() const { return metadata_.GetDataType(); }
    const TavConfigMetadata& GetMetadata() const { return metadata_; }
    void SetMetadata(const TavConfigMetadata& metadata) { metadata_ = metadata; }

protected:
    TavConfigInstanceNodeBase() = default;
    TavConfigInstanceNodeBase(const TavConfigInstanceNodeBase&) = default;
    TavConfigInstanceNodeBase& operator=(const TavConfigInstanceNodeBase&) = default;
    ~TavConfigInstanceNodeBase() = default;

private:
    std::int32_t assignments_ = 0;
    TavConfigMetadata metadata_;
};

}  // namespace orv::configng
