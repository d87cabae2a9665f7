/*
 * Defines the shared frame of the LUT loop and the target-variable publisher. The constructor
 * reads CPU and priority once, through each loop's PacedLoopKeys, and names the logger LOGGER_NAME
 * plus "." plus the thread name. The period and NUMA node are read again each time Begin or the
 * thread preparation asks for them. The explicit instantiations at the end are the only ones made,
 * so a new loop type needs its own line there.
 */
#include "m1/fyrctr/periodic/pacedLoop.hpp"

#include "m1/fyrctr/periodic/activityLut.hpp"
#include "m1/fyrctr/periodic/activityPub.hpp"
#include "m1/fyrctr/shared/dataContext.hpp"
#include "m1/fyrctr/config/logger.hpp"

#include "kop/logger.hpp"

#include <utility>

namespace m1::fyrctr {

template <class Derived>
PacedLoop<Derived>::PacedLoop(const std::string& name, quor::app::Application& app, DataContext& data,
                              PacedLoopKeys keys)
    : LoopActivity<Derived>(keys.thread_name, log4cplus::Logger::getInstance(LOGGER_NAME + "." + keys.thread_name),
                            name, data.GetConfig().GetParam<int>(keys.key_cpu),
                            data.GetConfig().GetParam<int>(keys.key_priority)),
      m_app(app),
      m_data(data),
      m_keys(std::move(keys)) {
    M1_LOG_ENTRY(this->m_logger);
}

template <class Derived>
void PacedLoop<Derived>::Initialize() {
    M1_LOG_ENTRY(this->m_logger);
}

template <class Derived>
void PacedLoop<Derived>::Configure(const std::vector<std::string>& /*args*/) {
    M1_LOG_ENTRY(this->m_logger);
}

template <class Derived>
void PacedLoop<Derived>::SetPaceFromConfig() {
    // The period key is read on each call, so a document reloaded between runs changes the pace of
    // the next run.
    this->SetPace(m_keys.pace, LoopPeriod(m_data.GetConfig().template GetParam<int>(m_keys.key_period)));
}

template <class Derived>
void PacedLoop<Derived>::PrepareThread() {
    // computes is true for the LUT loop and false for the publisher.
    PrepareLoopThread(this->m_logger, this->getId(), m_data.GetConfig().template GetParam<int>(m_keys.key_numa),
                      m_keys.computes);
}

template <class Derived>
void PacedLoop<Derived>::OnRunFailed() {
    PostErrorEvent(m_app);
}

// Member definitions live in this file, so only these two Derived types link.
template class PacedLoop<ActivityLut>;
template class PacedLoop<ActivityPub>;

}  // namespace m1::fyrctr
