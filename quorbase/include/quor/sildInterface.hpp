#pragma once

#include "koprt/dbValue.hpp"
#include "kop/configTable.hpp"
#include "kop/tav/sildAdapter.hpp"

#include <span>
#include <string>

namespace kop {

class Config;
class SildAsyncWriter;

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
    // Writes the table's mirrored keys in their writing order (MirrorOrder),
    // each with a time taken before its value is read. A key that cannot be
    // read throws kop::Exception after the keys before it were written.
    void WriteConfig(const Config& config, std::span<const ConfigKey> table);
    // "mon/control_state".
    virtual void SetControlState(const std::string& state);
    // "mon/trs_health/state" and "mon/trs_health/description".
    virtual void SetTrsHealth(const std::string& state, const std::string& description);

    const std::string& GetPrefix() const { return m_prefix; }
    tav::SildAdapter& GetSildAdapter() { return m_adapter; }

    // The program's asynchronous writer, which keeps the last value of every
    // point written here: it writes again what an outage of the database lost
    // and what could not be written. Null (the default) keeps nothing.
    void SetKeeper(SildAsyncWriter* keeper) { m_keeper = keeper; }

    // One value under its whole key, synchronously; false when it was not
    // written (it is then written by the keeper once the database answers).
    template <class T>
    bool Write(const std::string& key, const T& value, std::int64_t timestamp) {
        const bool written = m_adapter.TrySet<T>(key, value, timestamp) && m_adapter.IsConnected();
        Keep(key, DbValue(value), written);
        return written;
    }

protected:
    std::string m_prefix;
    tav::SildAdapter m_adapter;

private:
    void Keep(const std::string& key, const DbValue& value, bool written);

    SildAsyncWriter* m_keeper = nullptr;
};

}  // namespace kop
