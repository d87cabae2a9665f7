#pragma once

#include "tav/sild/sildTypes.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace orv::sild {

// A serialised value message, as decoded by TavSildSerializationUtil::Decode.
struct TavSildMessage {
    TavSildPublishMessageType message_type = NOT_AN_ANNOUNCEMENT;
    common::TavBasicDataType dataType = common::TAV_UNKNOWN;
    std::int64_t timestamp = 0;
    TavSildDpQuality quality = 0;
    TavSildDataLocation location = DEFAULT_DATA_SOURCE;
    std::uint64_t count = 0;
    std::int64_t numSlices = 0;
    std::string traceContext;
    std::string data;
};

// Messages of the online database: a fixed little-endian header (format
// version, announcement type, data type, timestamp, quality, location,
// element count, slice count), the trace context and the data bytes, each
// preceded by its length.
class TavSildSerializationUtil {
public:
    // The whole write: the value bytes of the context's buffer, or the
    // data-location key when the value lives on an external server.
    static std::unique_ptr<epics::pvData::ByteBuffer> SerializeDp(const SerializeContext& context);

    static std::unique_ptr<epics::pvData::ByteBuffer> SerializeDp(common::TavBasicDataType type, const void* data,
                                                                  std::size_t size, std::size_t count,
                                                                  std::int64_t timestamp, TavSildDpQuality quality,
                                                                  TavSildDataLocation location,
                                                                  const std::string& traceContext);

    // Marks a serialised message as an announcement of the given type.
    static void SerializePublishMessage(TavSildPublishMessageType type, epics::pvData::ByteBuffer& buffer);

    static std::unique_ptr<epics::pvData::ByteBuffer> SerializePublishMessageWithNumOfSlices(
        TavSildPublishMessageType type, common::TavBasicDataType dataType, const void* data, std::size_t size,
        std::size_t count, std::int64_t timestamp, TavSildDpQuality quality, TavSildDataLocation location,
        const std::string& traceContext, int numSlices);

    // Throws std::invalid_argument for bytes that are not such a message.
    static TavSildMessage Decode(const char* bytes, std::size_t size);
};

}  // namespace orv::sild
