/*
 * Tests the data point wire format. A serialized value wrapped as a publish message decodes to the
 * same type, timestamp, quality, trace context and bytes. A value kept on an external server
 * carries its location key as data. Truncated input, an oversized length, a changed first byte or
 * a buffer that is not a message are refused with std::invalid_argument.
 */
#include "tav/sild/serializationUtil.hpp"

#include <gtest/gtest.h>

using orv::sild::TavSildSerializationUtil;

TEST(SildSerialization, RoundTripAndAnnouncementType) {
    orv::sild::SerializeContext context;
    int value = 798;
    context.dataType = orv::common::TAV_INT32;
    context.timestamp = -5;
    context.quality = 2;
    context.traceContext = "00-ab-cd-01";
    // The buffer wraps the local int without owning it, as the next check shows, so value must
    // outlive serialization.
    context.valueBuffer = std::make_unique<epics::pvData::ByteBuffer>(reinterpret_cast<char*>(&value), sizeof(value));
    EXPECT_FALSE(context.valueBuffer->ownsStorage());
    auto buffer = TavSildSerializationUtil::SerializeDp(context);
    // Wraps the serialized data point in place as a VALUE_WITH_QUALITY message, the type Decode
    // then reports.
    TavSildSerializationUtil::SerializePublishMessage(orv::sild::VALUE_WITH_QUALITY, *buffer);
    const auto m = TavSildSerializationUtil::Decode(buffer->getBuffer(), buffer->getSize());
    EXPECT_EQ(m.message_type, orv::sild::VALUE_WITH_QUALITY);
    EXPECT_EQ(m.dataType, orv::common::TAV_INT32);
    EXPECT_EQ(m.timestamp, -5);
    EXPECT_EQ(m.quality, 2);
    EXPECT_EQ(m.traceContext, "00-ab-cd-01");
    EXPECT_EQ(m.data, std::string(reinterpret_cast<const char*>(&value), sizeof(value)));

    context.dataLocation = orv::sild::EXTERNAL_SERVER;
    context.dataLocationKey = "ext:1234";
    const auto location = TavSildSerializationUtil::SerializeDp(context);
    // With an external data location, the decoded data is the location key instead of the value's
    // bytes.
    EXPECT_EQ(TavSildSerializationUtil::Decode(location->getBuffer(), location->getSize()).data, "ext:1234");
}

TEST(SildSerialization, DamagedMessagesAreRefused) {
    auto buffer = TavSildSerializationUtil::SerializeDp(orv::common::TAV_STRING, "abc", 3, 1, 0, 0,
                                                        orv::sild::DEFAULT_DATA_SOURCE, "");
    std::string bytes(buffer->getBuffer(), buffer->getSize());
    // Cuts at 0 bytes, at 5 bytes and at one byte short of the whole message each throw.
    for (std::size_t cut : {std::size_t{0}, std::size_t{5}, bytes.size() - 1})
        EXPECT_THROW(TavSildSerializationUtil::Decode(bytes.data(), cut), std::invalid_argument) << cut;
    std::string hugeTrace = bytes;
    hugeTrace[32] = '\xff';  // trace length claims far more than there is
    hugeTrace[33] = '\xff';
    hugeTrace[34] = '\xff';
    hugeTrace[35] = '\x7f';
    EXPECT_THROW(TavSildSerializationUtil::Decode(hugeTrace.data(), hugeTrace.size()), std::invalid_argument);
    // With the first byte changed to 9, the otherwise intact message is refused.
    bytes[0] = 9;
    EXPECT_THROW(TavSildSerializationUtil::Decode(bytes.data(), bytes.size()), std::invalid_argument);
    // A four-byte buffer that holds no serialized data point cannot be wrapped as a publish
    // message.
    epics::pvData::ByteBuffer notAMessage(4);
    EXPECT_THROW(TavSildSerializationUtil::SerializePublishMessage(orv::sild::VALUE, notAMessage), std::invalid_argument);
}
