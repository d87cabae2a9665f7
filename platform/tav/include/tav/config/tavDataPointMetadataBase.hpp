#pragma once

#include "tav/config/tavMetadataType.hpp"

#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <memory>
#include <string>

namespace orv::config {

class TavConfigurationBase;

// Common part of every value metadata: its identity, its configuration
// record (attributes by name) and the constraints shared by all value types.
class TavDataPointMetadataBase {
public:
    // Accepts the texts and vectors the programs write; configured
    // metadata narrows it.
    static constexpr std::uint64_t kDefaultMaxVectorSize = 1U << 20;

    TavDataPointMetadataBase() = default;
    explicit TavDataPointMetadataBase(std::string instanceName) : instanceName_(std::move(instanceName)) {}
    TavDataPointMetadataBase(const TavDataPointMetadataBase&) = default;
    TavDataPointMetadataBase& operator=(const TavDataPointMetadataBase&) = default;
    virtual ~TavDataPointMetadataBase() = default;

    virtual TavMetadataType getTypeImplementation() const = 0;
    virtual std::string getClassName() const { return "TavDataPointMetadataBase"; }
    virtual boost::property_tree::ptree get_property_tree() const;
    // Missing keys leave their members unchanged; a key whose text does not
    // convert raises boost::property_tree::ptree_bad_data.
    virtual void from_ptree(const boost::property_tree::ptree& tree);

    TavMetadataType getType() const { return getTypeImplementation(); }

    const std::string& getInstanceName() const { return instanceName_; }
    void setInstanceName(const std::string& name) { instanceName_ = name; }
    const std::string& getDescription() const { return description_; }
    void setDescription(const std::string& text) { description_ = text; }
    const std::string& getUnit() const { return unit_; }
    void setUnit(const std::string& unit) { unit_ = unit; }

    std::uint64_t getMaxVectorSize() const { return maxVectorSize_; }
    void setMaxVectorSize(std::uint64_t size) { maxVectorSize_ = size; }

    bool isChecked() const { return checked_; }
    void setChecked(bool checked) { checked_ = checked; }

    const std::shared_ptr<TavConfigurationBase>& getConfiguration() const { return configuration_; }
    void setConfiguration(std::shared_ptr<TavConfigurationBase> record) { configuration_ = std::move(record); }

private:
    std::shared_ptr<TavConfigurationBase> configuration_;
    std::string instanceName_;
    std::string description_;
    std::string unit_;

protected:
    std::uint64_t maxVectorSize_ = kDefaultMaxVectorSize;
    bool checked_ = false;
};

}  // namespace orv::config
