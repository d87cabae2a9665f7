#pragma once

#include "m1/fyrctr/shared/loopFrame.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace quor::app {
class Application;
}

namespace m1::fyrctr {

class DataContext;

// What tells the loops of PacedLoop apart: the thread's name, the keys that
// place and pace it.
struct PacedLoopKeys {
    std::string thread_name;  // also the logger's suffix
    std::string key_cpu;
    std::string key_priority;
    std::string key_numa;
    std::string key_period;
    kop::Pace pace = kop::Pace::AFTER_CYCLE;
    bool computes = false;  // the thread calls BLAS
};

// The frame of a loop paced by its period alone, with no samples (the LUT
// loop, the target-variable publisher): its thread named and placed by its
// keys and paced by its period, the error event after a failed run. The derived loop stops the thread
// in its own destructor, before its members go.
template <class Derived>
class PacedLoop : public LoopActivity<Derived> {
public:
    virtual void Initialize();
    virtual void Configure(const std::vector<std::string>& args);

    std::uint64_t GetIterations() const { return m_iterations.load(); }

protected:
    PacedLoop(const std::string& name, quor::app::Application& app, DataContext& data, PacedLoopKeys keys);

    // The period as the document holds it now; for Begin.
    void SetPaceFromConfig();

    quor::app::Application& m_app;
    DataContext& m_data;
    std::atomic<std::uint64_t> m_iterations{0};

    friend LoopActivity<Derived>;
    void PrepareThread();
    void OnRunFailed();

private:
    PacedLoopKeys m_keys;
};

}  // namespace m1::fyrctr
