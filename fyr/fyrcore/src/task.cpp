#include "m1/fyrcore/task.hpp"

#include "kop/logger.hpp"

namespace m1::fyrcore {

Task::Task(const std::string& name)
    : m_name(name), m_logger(log4cplus::Logger::getInstance(LOGGER_NAME + "." + name)) {
    M1_LOG_ENTRY(m_logger);
}

Task::~Task() { M1_LOG_ENTRY(m_logger); }

}  // namespace m1::fyrcore
