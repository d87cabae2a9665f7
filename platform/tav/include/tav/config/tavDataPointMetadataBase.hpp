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
    static constexpr std::uint64_t DEFAULT_MAX_VECTOR_SIZE = 1U << 20;

    TavDataPointMetadataBase() = default;
    explicit TavDataPointMetadataBase(std::string instanceName) : m_instance_name(std::move(instanceName)) {}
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

    const std::string& getInstanceName() const { return m_instance_name; }
    void setInstanceName(const std::string& name) { m_instance_name = name; }
    const std::string& getDescription() const { return m_description; }
    void setDescription(const std::string& text) { m_description = text; }
    const std::string& getUnit() const { return m_unit; }
    void setUnit(const std::string& unit) { m_unit = unit; }

    std::uint64_t getMaxVectorSize() const { return m_max_vector_size; }
    void setMaxVectorSize(std::uint64_t size) { m_max_vector_size = size; }

    bool isChecked() const { return m_checked; }
    void setChecked(bool checked) { m_checked = checked; }

    const std::shared_ptr<TavConfigurationBase>& getConfiguration() const { return m_configuration; }
    void setConfiguration(std::shared_ptr<TavConfigurationBase> record) { m_configuration = std::move(record); }

private:
    std::shared_ptr<TavConfigurationBase> m_configuration;
    std::string m_instance_name;
    std::string m_description;
    std::string m_unit;

protected:
    std::uint64_t m_max_vector_size = DEFAULT_MAX_VECTOR_SIZE;
    bool m_checked = false;
};

}  // namespace orv::config
