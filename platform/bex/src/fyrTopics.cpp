/*
 * Converts two telemetry sample types to and from their generated DDS wire structs, and splits a
 * time given in seconds into whole seconds and nanoseconds. Write fills a zeroed wire struct that
 * borrows the sample's strings and float vectors and hands it to Writer::Write. Read copies every
 * field out of the wire struct into new strings, vectors and shared header or timestamp objects.
 */
#include "bex/telvar/fyrTopics.hpp"

#include "bexTopics.h"

#include <cmath>

namespace orv::bex::types {

// Takes the floor so the nanoseconds always lie in [0, 1e9): -1.25 gives sec -2 and nanosec
// 750000000, and 1.9999999999 rounds to 1000000000 ns, which the carry turns into sec 2 and
// nanosec 0.
void Timestamp::setTime(double seconds) {
    const double whole = std::floor(seconds);
    m_sec = static_cast<std::int64_t>(whole);
    auto nanosec = static_cast<std::int64_t>(std::llround((seconds - whole) * 1e9));
    // Rounding may carry into the next second.
    if (nanosec >= 1000000000) {
        ++m_sec;
        nanosec -= 1000000000;
    }
    m_nanosec = static_cast<std::uint32_t>(nanosec);
}

}  // namespace orv::bex::types

namespace orv::bex::ps {

namespace {

// The wire sample borrows the sample's storage: dds_write serialises it
// before returning, so nothing is copied or freed here.
char* Borrow(const std::string& text) { return const_cast<char*>(text.c_str()); }

// Sets _release to false so DDS never frees the vector's buffer. The maximum and the length are
// both the element count.
dds_sequence_float Borrow(const std::vector<float>& values) {
    dds_sequence_float sequence{};
    sequence._maximum = static_cast<uint32_t>(values.size());
    sequence._length = static_cast<uint32_t>(values.size());
    sequence._buffer = const_cast<float*>(values.data());
    sequence._release = false;
    return sequence;
}

// A null string on the wire reads as empty.
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// A null buffer reads as an empty vector, whatever _length says.
std::vector<float> Values(const dds_sequence_float& sequence) {
    return sequence._buffer != nullptr ? std::vector<float>(sequence._buffer, sequence._buffer + sequence._length)
                                       : std::vector<float>();
}

}  // namespace

const void* TopicSupport<telvar::FyrTargetVar>::Descriptor() { return &telvar_FyrTargetVar_desc; }

void TopicSupport<telvar::FyrTargetVar>::Write(detail::Writer& writer, const telvar::FyrTargetVar& sample) {
    // Zero-initialised so that every field not set below goes out as zero or null.
    telvar_FyrTargetVar wire{};
    wire.state = Borrow(sample.getState());
    wire.clipped = sample.getClipped();
    wire.last_setpoint.sec = sample.getLastSetpoint().getSec();
    wire.last_setpoint.nanosec = sample.getLastSetpoint().getNanosec();
    wire.shape_applied = Borrow(sample.getShapeApplied());
    wire.shape_error = Borrow(sample.getShapeError());
    writer.Write(&wire);
}

void TopicSupport<telvar::FyrTargetVar>::Read(const void* data, telvar::FyrTargetVar& sample) {
    const auto& wire = *static_cast<const telvar_FyrTargetVar*>(data);
    sample.setState(Text(wire.state));
    sample.setClipped(wire.clipped);
    // A new Timestamp for each read, so samples never share one.
    auto time = std::make_shared<types::Timestamp>();
    time->set(wire.last_setpoint.sec, wire.last_setpoint.nanosec);
    sample.setLastSetpoint(time);
    sample.setShapeApplied(Values(wire.shape_applied));
    sample.setShapeError(Values(wire.shape_error));
}

const void* TopicSupport<telvar::FyrStateVar>::Descriptor() { return &telvar_FyrStateVar_desc; }

void TopicSupport<telvar::FyrStateVar>::Write(detail::Writer& writer, const telvar::FyrStateVar& sample) {
    telvar_FyrStateVar wire{};
    wire.header.timestamp = sample.getHeader().getTimestamp();
    wire.header.quality = sample.getHeader().getQuality();
    wire.header.value = Borrow(sample.getHeader().getValue());
    wire.value = Borrow(sample.getValue());
    wire.description = Borrow(sample.getDescription());
    writer.Write(&wire);
}

void TopicSupport<telvar::FyrStateVar>::Read(const void* data, telvar::FyrStateVar& sample) {
    const auto& wire = *static_cast<const telvar_FyrStateVar*>(data);
    // A new header object for each read, held by the sample through a shared pointer.
    auto header = std::make_shared<quorif::CommonSvParameters>();
    header->setTimestamp(wire.header.timestamp);
    header->setQuality(wire.header.quality);
    header->setValue(Text(wire.header.value));
    sample.setHeader(header);
    sample.setValue(Text(wire.value));
    sample.setDescription(Text(wire.description));
}

}  // namespace orv::bex::ps
