/*
 * Holds one LUT correction per actuator, which Init zeroes; Load only logs its entry.
 */
#include "m1/fyrctr/shared/dataLut.hpp"

#include "kop/logger.hpp"

#include <log4cplus/loggingmacros.h>

namespace m1::fyrctr {

DataLut::DataLut(Config& config) : m_config(config) { M1_LOG_ENTRY(GetLogger()); }

DataLut::~DataLut() { M1_LOG_ENTRY(GetLogger()); }

void DataLut::Init() {
    M1_LOG_ENTRY(GetLogger());
    m_lut_corrections.assign(static_cast<std::size_t>(m_config.m_num_pact), 0.0f);
    LOG4CPLUS_DEBUG(GetLogger(), "Initialized LUT corrections (local) to 0.0");
}

void DataLut::Load() { M1_LOG_ENTRY(GetLogger()); }

}  // namespace m1::fyrctr
