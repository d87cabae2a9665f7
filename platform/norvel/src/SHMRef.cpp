/*
 * Keeps a typed pointer to the one ShmRefRecord in a WatchedObject mapping of at least the
 * record's size. After Reopen or a taken offer the pointer must be read again from the new
 * mapping, because the old one is later unmapped by the watcher.
 */
#include "norvel/SHMRef.hpp"

#include <algorithm>

namespace m1::norvel {

SHMRef::SHMRef(const std::string& name)
    : m_object(name, sizeof(ShmRefRecord)), m_record(static_cast<ShmRefRecord*>(m_object.Data())) {}

void SHMRef::Reopen() {
    m_object.Reopen();
    m_record = static_cast<ShmRefRecord*>(m_object.Data());
}

bool SHMRef::TakeNewMapping() {
    if (!m_object.TakeOffered()) return false;
    m_record = static_cast<ShmRefRecord*>(m_object.Data());
    return true;
}

bool SHMRef::Intact() const { return m_object.Intact(); }

const std::string& SHMRef::ObjectName() const { return m_object.Name(); }

SHMRef::~SHMRef() = default;

ShmRefRecord* SHMRef::GetPtrToWrite() { return m_record; }

// Only the reference values and the segment flags are rewritten; sample_number and the timestamp
// keep their values.
void SHMRef::Clear(const bool* segment_enabled) {
    std::fill_n(m_record->reference, SHMREF_NUM_PACT, 0.0f);
    std::copy_n(segment_enabled, SHMREF_NUM_SEGMENTS, m_record->segment_enabled);
}

}  // namespace m1::norvel
