#include "norvel/SHMRef.hpp"

#include <algorithm>

namespace m1::norvel {

SHMRef::SHMRef(const std::string& name) : m_name(name) { Reopen(); }

void SHMRef::Reopen() {
    auto object = std::make_unique<SharedObject>(m_name, sizeof(ShmRefRecord));
    m_record = static_cast<ShmRefRecord*>(object->Data());
    m_object = std::move(object);
}

bool SHMRef::ReopenIfReplaced() {
    if (!m_object->Replaced()) return false;
    Reopen();
    return true;
}

bool SHMRef::Intact() const { return m_object->CurrentSize() >= sizeof(ShmRefRecord); }

const std::string& SHMRef::ObjectName() const { return m_object->Name(); }

SHMRef::~SHMRef() = default;

ShmRefRecord* SHMRef::GetPtrToWrite() { return m_record; }

void SHMRef::Clear(const bool* segment_enabled) {
    std::fill_n(m_record->reference, SHMREF_NUM_PACT, 0.0f);
    std::copy_n(segment_enabled, SHMREF_NUM_SEGMENTS, m_record->segment_enabled);
}

}  // namespace m1::norvel
