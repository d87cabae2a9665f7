#pragma once

#include "tav/pvData/byteBuffer.hpp"
#include "tav/common/basicDataType.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orv::sild {

// Quality of a value; 0 is good, 2 marks the default value of a new point.
using TavSildDpQuality = std::uint8_t;

enum TavSildDataLocation : std::uint8_t { DEFAULT_DATA_SOURCE = 0, EXTERNAL_SERVER = 1 };

enum TavSildPublishMessageType : std::uint8_t {
    VALUE = 0,               // value announcement (also the data location of an external write)
    VALUE_WITH_QUALITY = 1,  // value announcement of a write with quality evaluation
    NOTIFICATION = 4,        // a write happened; the value is not carried
    NOT_AN_ANNOUNCEMENT = 0xff,
};

struct TavSildSubscriptionChannel {
    enum ChannelType : int { DATA_POINT = 0, GENERAL = 1 };
};

// How long the store keeps what a write replaces.
struct ExpirePolicy {
    bool active = false;
    std::int64_t value = 0;
};

// The serialisation record of one data-point write. Members are released in
// reverse order: the byte buffer, then the data-location key, then the trace
// context.
struct SerializeContext {
    common::TavBasicDataType dataType = common::TAV_UNKNOWN;  // replaced by the metadata's code before use
    std::int64_t timestamp = 0;
    TavSildDpQuality quality = 0;
    TavSildDataLocation dataLocation = DEFAULT_DATA_SOURCE;
    std::string traceContext;
    std::int64_t numSlices = 0;
    std::uint64_t valueSize = 0;
    std::uint64_t elementCount = 1;
    std::uint64_t byteSize = 0;
    std::string dataLocationKey;
    std::optional<std::string> reserved;
    std::unique_ptr<epics::pvData::ByteBuffer> valueBuffer;
};

// Who creates a data point, stored with its configuration.
struct TavSildDpCreateContext {
    std::string creator;
    std::int64_t created_at = 0;
};

// Options of an existing-data-point lookup.
struct DataPointOptions {
    std::optional<std::int32_t> option32;
    std::optional<std::int64_t> option64;
};

}  // namespace orv::sild
