/*
 * Declares the sample types of two telemetry topics and the DDS hooks for them. Each type is a
 * plain value holder with getters and setters. Nested values are stored by value, so a setter that
 * takes a shared_ptr copies what it points at and the sample never shares state with the caller.
 * The traits macros give each of the four types a type name. The TopicSupport specialisations
 * declare the descriptor, write and read entry points of the two top-level types.
 */
#pragma once

#include "bex/bex.hpp"
#include "bex/ps/dds.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Topic types of the mirror control: the controller's target variable and
// the estimator's state variable.
namespace orv::bex::types {

// Time kept as whole seconds plus nanoseconds. getTime recombines the two as a double: sec 3 and
// nanosec 250000000 give 3.25. At present-day epoch values a double cannot hold every nanosecond.
class Timestamp {
public:
    // Seconds since the epoch of the clock that made the value.
    double getTime() const { return static_cast<double>(m_sec) + static_cast<double>(m_nanosec) * 1e-9; }
    void setTime(double seconds);
    std::int64_t getSec() const { return m_sec; }
    std::uint32_t getNanosec() const { return m_nanosec; }
    // Both parts are stored as given. nanosec is not limited to below one second, so getTime
    // simply adds any excess.
    void set(std::int64_t sec, std::uint32_t nanosec) {
        m_sec = sec;
        m_nanosec = nanosec;
    }

private:
    std::int64_t m_sec = 0;
    std::uint32_t m_nanosec = 0;
};

}  // namespace orv::bex::types

namespace quorif {

class CommonSvParameters {
public:
    double getTimestamp() const { return m_timestamp; }
    void setTimestamp(double timestamp) { m_timestamp = timestamp; }
    bool getQuality() const { return m_quality; }
    void setQuality(bool quality) { m_quality = quality; }
    const std::string& getValue() const { return m_value; }
    void setValue(const std::string& value) { m_value = value; }

private:
    double m_timestamp = 0.0;
    bool m_quality = false;
    std::string m_value;
};

}  // namespace quorif

namespace telvar {

class FyrTargetVar {
public:
    const std::string& getState() const { return m_state; }
    void setState(const std::string& state) { m_state = state; }
    bool getClipped() const { return m_clipped; }
    void setClipped(bool clipped) { m_clipped = clipped; }
    const orv::bex::types::Timestamp& getLastSetpoint() const { return m_last_setpoint; }
    // A null pointer resets the setpoint to the zero Timestamp. Otherwise the pointee is copied,
    // so later changes to it do not reach this sample.
    void setLastSetpoint(const std::shared_ptr<orv::bex::types::Timestamp>& time) {
        m_last_setpoint = time ? *time : orv::bex::types::Timestamp{};
    }
    const std::vector<float>& getShapeApplied() const { return m_shape_applied; }
    void setShapeApplied(const std::vector<float>& shape) { m_shape_applied = shape; }
    const std::vector<float>& getShapeError() const { return m_shape_error; }
    void setShapeError(const std::vector<float>& shape) { m_shape_error = shape; }

private:
    std::string m_state;
    bool m_clipped = false;
    orv::bex::types::Timestamp m_last_setpoint;
    std::vector<float> m_shape_applied;
    std::vector<float> m_shape_error;
};

class FyrStateVar {
public:
    const quorif::CommonSvParameters& getHeader() const { return m_header; }
    // Follows the rule of setLastSetpoint. A null pointer gives a default header (timestamp 0,
    // quality false, empty value); anything else is copied.
    void setHeader(const std::shared_ptr<quorif::CommonSvParameters>& header) {
        m_header = header ? *header : quorif::CommonSvParameters{};
    }
    const std::string& getValue() const { return m_value; }
    void setValue(const std::string& value) { m_value = value; }
    const std::string& getDescription() const { return m_description; }
    void setDescription(const std::string& description) { m_description = description; }

private:
    quorif::CommonSvParameters m_header;
    std::string m_value;
    std::string m_description;
};

}  // namespace telvar

// Each type's name is its fully qualified C++ name.
BEX_TYPE_TRAITS(orv::bex::types::Timestamp, true, "orv::bex::types::Timestamp");
BEX_TYPE_TRAITS(quorif::CommonSvParameters, true, "quorif::CommonSvParameters");
BEX_TYPE_TRAITS(telvar::FyrTargetVar, true, "telvar::FyrTargetVar");
BEX_TYPE_TRAITS(telvar::FyrStateVar, true, "telvar::FyrStateVar");

namespace orv::bex::ps {

// Only declared here: the descriptor and the conversions between a sample and its wire form.
template <>
struct TopicSupport<telvar::FyrTargetVar> {
    static const void* Descriptor();
    static void Write(detail::Writer& writer, const telvar::FyrTargetVar& sample);
    static void Read(const void* wire, telvar::FyrTargetVar& sample);
};

template <>
struct TopicSupport<telvar::FyrStateVar> {
    static const void* Descriptor();
    static void Write(detail::Writer& writer, const telvar::FyrStateVar& sample);
    static void Read(const void* wire, telvar::FyrStateVar& sample);
};

}  // namespace orv::bex::ps
