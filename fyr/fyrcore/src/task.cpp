/*
 * Gives each task a name and a logger named LOGGER_NAME, a dot, then that name.
 */
#include "m1/fyrcore/task.hpp"

namespace m1::fyrcore {

Task::Task(const std::string& name)
    : m_name(name), m_logger(log4cplus::Logger::getInstance(LOGGER_NAME + "." + name)) {}

Task::~Task() = default;

}  // namespace m1::fyrcore
