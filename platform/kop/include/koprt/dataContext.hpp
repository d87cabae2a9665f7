#pragma once

namespace kop {

class Config;

// Health of the application as reported to the observatory's health service.
enum class TrsHealthState { UNKNOWN, OK, DEGRADED, FAILED };

// Owner of an application's state; the framework reaches the configuration
// and the online-database mirror through it.
class DataContext {
public:
    DataContext() = default;
    virtual ~DataContext() = default;
    DataContext(const DataContext&) = delete;
    DataContext& operator=(const DataContext&) = delete;

    virtual void Initialize() {}
    // Re-reads the configuration document and what it names.
    virtual void ReloadConfig() = 0;
    virtual Config& GetConfig() = 0;
    // Writes the configuration mirror and the initial monitoring values.
    virtual void UpdateDb() = 0;
    virtual void SetTrsHealth(TrsHealthState state) { m_trs_health = state; }
    virtual TrsHealthState GetTrsHealth() const { return m_trs_health; }

private:
    TrsHealthState m_trs_health = TrsHealthState::UNKNOWN;
};

}  // namespace kop
