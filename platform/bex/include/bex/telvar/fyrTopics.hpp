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

class Timestamp {
public:
    // Seconds since the epoch of the clock that made the value.
    double getTime() const { return static_cast<double>(sec_) + static_cast<double>(nanosec_) * 1e-9; }
    void setTime(double seconds);
    std::int64_t getSec() const { return sec_; }
    std::uint32_t getNanosec() const { return nanosec_; }
    void set(std::int64_t sec, std::uint32_t nanosec) {
        sec_ = sec;
        nanosec_ = nanosec;
    }

private:
    std::int64_t sec_ = 0;
    std::uint32_t nanosec_ = 0;
};

}  // namespace orv::bex::types

namespace quorif {

class CommonSvParameters {
public:
    double getTimestamp() const { return timestamp_; }
    void setTimestamp(double timestamp) { timestamp_ = timestamp; }
    bool getQuality() const { return quality_; }
    void setQuality(bool quality) { quality_ = quality; }
    const std::string& getValue() const { return value_; }
    void setValue(const std::string& value) { value_ = value; }

private:
    double timestamp_ = 0.0;
    bool quality_ = false;
    std::string value_;
};

}  // namespace quorif

namespace telvar {

class FyrTargetVar {
public:
    const std::string& getState() const { return state_; }
    void setState(const std::string& state) { state_ = state; }
    bool getClipped() const { return clipped_; }
    void setClipped(bool clipped) { clipped_ = clipped; }
    const orv::bex::types::Timestamp& getLastSetpoint() const { return lastSetpoint_; }
    void setLastSetpoint(const std::shared_ptr<orv::bex::types::Timestamp>& time) {
        lastSetpoint_ = time ? *time : orv::bex::types::Timestamp{};
    }
    const std::vector<float>& getShapeApplied() const { return shapeApplied_; }
    void setShapeApplied(const std::vector<float>& shape) { shapeApplied_ = shape; }
    const std::vector<float>& getShapeError() const { return shapeError_; }
    void setShapeError(const std::vector<float>& shape) { shapeError_ = shape; }

private:
    std::string state_;
    bool clipped_ = false;
    orv::bex::types::Timestamp lastSetpoint_;
    std::vector<float> shapeApplied_;
    std::vector<float> shapeError_;
};

class FyrStateVar {
public:
    const quorif::CommonSvParameters& getHeader() const { return header_; }
    void setHeader(const std::shared_ptr<quorif::CommonSvParameters>& header) {
        header_ = header ? *header : quorif::CommonSvParameters{};
    }
    const std::string& getValue() const { return value_; }
    void setValue(const std::string& value) { value_ = value; }
    const std::string& getDescription() const { return description_; }
    void setDescription(const std::string& description) { description_ = description; }

private:
    quorif::CommonSvParameters header_;
    std::string value_;
    std::string description_;
};

}  // namespace telvar

BEX_TYPE_TRAITS(orv::bex::types::Timestamp, true, "orv::bex::types::Timestamp");
BEX_TYPE_TRAITS(quorif::CommonSvParameters, true, "quorif::CommonSvParameters");
BEX_TYPE_TRAITS(telvar::FyrTargetVar, true, "telvar::FyrTargetVar");
BEX_TYPE_TRAITS(telvar::FyrStateVar, true, "telvar::FyrStateVar");

namespace orv::bex::ps {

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
