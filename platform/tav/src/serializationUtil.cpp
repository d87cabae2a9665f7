/*
 * Encodes a data-point value, its metadata, a trace context and a message type into one
 * ByteBuffer, and decodes such bytes back into a TavSildMessage. Every encoder ends in Build,
 * which writes a fixed 32-byte header, then the length-prefixed trace context, then the
 * length-prefixed data. Decode must therefore read the same fields in the same order.
 * SerializePublishMessage turns an encoded value into a publish message by rewriting its type byte
 * in place.
 */
#include "tav/sild/serializationUtil.hpp"

#include <stdexcept>

namespace orv::sild {

namespace {

constexpr std::uint8_t FORMAT_VERSION = 1;
// Offset of the message-type byte, right after the format-version byte.
constexpr std::size_t TYPE_OFFSET = 1;
// Version, message type, data type, timestamp, quality, location, count and slice count, in the
// order Build writes them: 32 bytes.
constexpr std::size_t HEADER_SIZE = 1 + 1 + 4 + 8 + 1 + 1 + 8 + 8;

std::unique_ptr<epics::pvData::ByteBuffer> Build(TavSildPublishMessageType messageType,
                                                 common::TavBasicDataType dataType, const void* data,
                                                 std::size_t size, std::size_t count, std::int64_t timestamp,
                                                 TavSildDpQuality quality, TavSildDataLocation location,
                                                 const std::string& traceContext, std::int64_t numSlices) {
    // Null data is accepted only together with size 0.
    if (data == nullptr && size != 0) throw std::invalid_argument("SerializeDp: no data for a non-empty value");
    // Sized exactly: header, 4-byte trace length, trace, 8-byte data length, data. For example, an
    // empty trace and 16 data bytes give 32 + 4 + 0 + 8 + 16 = 60.
    auto buffer = std::make_unique<epics::pvData::ByteBuffer>(HEADER_SIZE + 4 + traceContext.size() + 8 + size);
    buffer->putValue<std::uint8_t>(FORMAT_VERSION);
    buffer->putValue<std::uint8_t>(messageType);
    buffer->putValue<std::int32_t>(dataType);
    buffer->putValue<std::int64_t>(timestamp);
    buffer->putValue<std::uint8_t>(quality);
    buffer->putValue<std::uint8_t>(location);
    buffer->putValue<std::uint64_t>(count);
    buffer->putValue<std::int64_t>(numSlices);
    buffer->putValue<std::uint32_t>(static_cast<std::uint32_t>(traceContext.size()));
    buffer->put(traceContext.data(), traceContext.size());
    buffer->putValue<std::uint64_t>(size);
    buffer->put(data, size);
    return buffer;
}

}  // namespace

std::unique_ptr<epics::pvData::ByteBuffer> TavSildSerializationUtil::SerializeDp(const SerializeContext& context) {
    // For an external server the data section carries dataLocationKey instead of the value.
    if (context.dataLocation == EXTERNAL_SERVER) {
        return Build(NOT_AN_ANNOUNCEMENT, context.dataType, context.dataLocationKey.data(),
                     context.dataLocationKey.size(), context.elementCount, context.timestamp, context.quality,
                     context.dataLocation, context.traceContext, context.numSlices);
    }
    // Without a value buffer the data section is empty; otherwise it holds the buffer's bytes up
    // to its limit.
    const char* bytes = context.valueBuffer ? context.valueBuffer->getBuffer() : nullptr;
    const std::size_t size = context.valueBuffer ? context.valueBuffer->getLimit() : 0;
    return Build(NOT_AN_ANNOUNCEMENT, context.dataType, bytes, size, context.elementCount, context.timestamp,
                 context.quality, context.dataLocation, context.traceContext, context.numSlices);
}

std::unique_ptr<epics::pvData::ByteBuffer> TavSildSerializationUtil::SerializeDp(
    common::TavBasicDataType type, const void* data, std::size_t size, std::size_t count, std::int64_t timestamp,
    TavSildDpQuality quality, TavSildDataLocation location, const std::string& traceContext) {
    // The slice count is written as 0.
    return Build(NOT_AN_ANNOUNCEMENT, type, data, size, count, timestamp, quality, location, traceContext, 0);
}

void TavSildSerializationUtil::SerializePublishMessage(TavSildPublishMessageType type,
                                                       epics::pvData::ByteBuffer& buffer) {
    // Refuses a buffer shorter than the header or not starting with the format version. Only then
    // is the type byte overwritten.
    if (buffer.getSize() < HEADER_SIZE || static_cast<std::uint8_t>(buffer.getBuffer()[0]) != FORMAT_VERSION)
        throw std::invalid_argument("SerializePublishMessage: not a serialised value message");
    buffer.getBuffer()[TYPE_OFFSET] = static_cast<char>(type);
}

std::unique_ptr<epics::pvData::ByteBuffer> TavSildSerializationUtil::SerializePublishMessageWithNumOfSlices(
    TavSildPublishMessageType type, common::TavBasicDataType dataType, const void* data, std::size_t size,
    std::size_t count, std::int64_t timestamp, TavSildDpQuality quality, TavSildDataLocation location,
    const std::string& traceContext, int numSlices) {
    // numSlices widens into the 64-bit header field.
    return Build(type, dataType, data, size, count, timestamp, quality, location, traceContext, numSlices);
}

TavSildMessage TavSildSerializationUtil::Decode(const char* bytes, std::size_t size) {
    try {
        epics::pvData::ByteBuffer in(const_cast<char*>(bytes), size);
        TavSildMessage m;
        // The quality byte is kept as a raw number, with no check of its range.
        if (in.getValue<std::uint8_t>() != FORMAT_VERSION) throw std::invalid_argument("unknown format version");
        m.message_type = static_cast<TavSildPublishMessageType>(in.getValue<std::uint8_t>());
        m.dataType = static_cast<common::TavBasicDataType>(in.getValue<std::int32_t>());
        m.timestamp = in.getValue<std::int64_t>();
        m.quality = in.getValue<std::uint8_t>();
        m.location = static_cast<TavSildDataLocation>(in.getValue<std::uint8_t>());
        m.count = in.getValue<std::uint64_t>();
        m.numSlices = in.getValue<std::int64_t>();
        const auto traceSize = in.getValue<std::uint32_t>();
        // A trace length beyond the bytes left throws out_of_range. The catch below reports it as
        // truncated, like any other out_of_range raised on the way.
        if (traceSize > in.getRemaining()) throw std::out_of_range("");
        m.traceContext.resize(traceSize);
        in.get(m.traceContext.data(), m.traceContext.size());
        const auto dataSize = in.getValue<std::uint64_t>();
        // The data must fill the rest exactly, so trailing bytes are refused as well as missing
        // ones.
        if (dataSize != in.getRemaining()) throw std::invalid_argument("data size does not match");
        m.data.resize(dataSize);
        in.get(m.data.data(), m.data.size());
        return m;
    } catch (const std::out_of_range&) {
        throw std::invalid_argument("Not a serialised online-database message: truncated");
    }
}

}  // namespace orv::sild
