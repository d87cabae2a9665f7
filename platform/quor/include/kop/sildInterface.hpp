#pragma once

#include "kop/tav/sildAdapter.hpp"

#include <string>

namespace kop {

class Config;

// An application's online-database interface: writes under a name prefix
// through one adapter that keeps the data points it has written. Writes
// never throw; a failure only gives the adapter's DEBUG line.
class SildInterface {
public:
    explicit SildInterface(const std::string& prefix);
    virtual ~SildInterface();
    SildInterface(const SildInterface&) = delete;
    SildInterface& operator=(const SildInterface&) = delete;

    // Takes the prefix from "cfg/sild_uri_prefix" and "cfg/modname" ("<prefix><modname>/")
    // and writes the framework's configuration keys under it.
    virtual void SetConfig(const Config& config);
    // "mon/control_state".
    virtual void SetControlState(const std::string& state);
    // "mon/trs_health/state" and "mon/trs_health/description".
    virtual void SetTrsHealth(const std::string& state, const std::string& description);

    const std::string& GetPrefix() const { return m_prefix; }
    tav::SildAdapter& GetSildAdapter() { return m_adapter; }

protected:
    std::string m_prefix;
    tav::SildAdapter m_adapter;
};

}  // namespace kop
