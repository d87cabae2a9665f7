/*
 * Reads typed fields of a data point record by name. When the record has no such path, it returns
 * the default value of a freshly built metadata object of the matching type. Each getter fixes
 * both the value type and the metadata type that supplies that fallback.
 */
#include "tavsrv/tavSildDataPointInfo.hpp"

#include "tavsrv/mdSild.hpp"

namespace orv::config::classes {

namespace {
template <typename T, typename DefaultMetadata>
T ReadOrDefault(const TavSildDataPointInfo& record, const std::string& name) {
    // Only a missing path falls back to the default. Any other exception from getValueInternal
    // reaches the caller unchanged.
    try {
        return record.getValueInternal(name, T());
    } catch (const TavPathNotFound&) {
        return DefaultMetadata().getDefaultValue();
    }
}
}  // namespace

std::string TavSildDataPointInfo::get_metaDataInstanceName() const {
    return ReadOrDefault<std::string, MdBase<std::string>>(*this, "metaDataInstanceName");
}

std::string TavSildDataPointInfo::get_serverAlias() const {
    return ReadOrDefault<std::string, MdBase<std::string>>(*this, "serverAlias");
}

bool TavSildDataPointInfo::get_isSubscriptionNotificationOnly() const {
    return ReadOrDefault<bool, meta::MdSildBoolean>(*this, "isSubscriptionNotificationOnly");
}

bool TavSildDataPointInfo::get_metaDataChecked() const {
    return ReadOrDefault<bool, meta::MdSildBoolean>(*this, "metaDataChecked");
}

}  // namespace orv::config::classes
