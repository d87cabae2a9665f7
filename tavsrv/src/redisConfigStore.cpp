/*
 * Stores configuration records and data-point metadata as Redis hashes and rebuilds configuration
 * objects from them. A configuration record is read with HGETALL, and each of its fields becomes
 * one attribute. Metadata is written as its property tree flattened to dotted field names, plus a
 * "registration" field naming its value type and "@"-prefixed fields for extra attributes.
 * RetrieveMetadata reverses that split. PutMetadata either overwrites the hash with HSET or
 * creates it only when the key is absent, and SeedDefaultMetadata uses the second form for the
 * four default instances in one pipeline.
 */
#include "tavsrv/redisConfigStore.hpp"

#include "bex/bexException.hpp"
#include "bex/uri.hpp"
#include "tav/sild/redisConnection.hpp"
#include "tav/sild/redisKeys.hpp"
#include "tavbase/exceptions.hpp"
#include "tavsrv/mdSild.hpp"
#include "tavsrv/tavDataPoint.hpp"
#include "tavsrv/tavSildDataPoint.hpp"

#include <boost/property_tree/ptree.hpp>

namespace orv::sild {

namespace {

using orv::config::TavConfigException;
using orv::config::TavPathNotFound;
using Fields = std::map<std::string, std::string>;

// Creates the hash only when the key is absent, so that an instance an
// operator has edited is never overwritten.
constexpr const char* CREATE_IF_ABSENT =
    "if redis.call('exists', KEYS[1]) == 0 then redis.call('hset', KEYS[1], unpack(ARGV)) return 1 end return 0";

// Returns the whole hash as a field-to-value map, and an absent key yields an empty map. A Redis
// timeout becomes a bex TimeoutException and any other Redis error a TavConfigException, so
// callers can tell a slow service from a failing one.
Fields HashFields(const std::string& key) {
    RedisReply reply;
    try {
        reply = DefaultConnection().Command({"HGETALL", key});
    } catch (const RedisTimeoutError& e) {
        throw orv::bex::TimeoutException(std::string("Configuration service did not answer in time: ") + e.what());
    } catch (const RedisError& e) {
        TAV_THROW(TavConfigException, std::string("Configuration service unavailable: ") + e.what());
    }
    Fields fields;
    // HGETALL answers with one flat array that alternates field and value, so pairs are taken two
    // at a time. With 5 elements the pairs are (0,1) and (2,3), and the unpaired element 4 is
    // skipped by the i + 1 bound.
    for (std::size_t i = 0; i + 1 < reply.elements.size(); i += 2)
        fields[reply.elements[i].str] = reply.elements[i + 1].str;
    return fields;
}

// Leaves become fields named by their dotted path, so leaf "max" under child "limits" with an
// empty prefix gives "limits.max". A node that has children contributes only its children, not its
// own data. RetrieveMetadata's tree.put splits the dots back into nodes.
void Flatten(const boost::property_tree::ptree& tree, const std::string& prefix, Fields& out) {
    for (const auto& [key, child] : tree) {
        const std::string path = prefix.empty() ? key : prefix + "." + key;
        if (child.empty()) out[path] = child.data();
        else Flatten(child, path, out);
    }
}

template <typename T>
std::shared_ptr<orv::config::TavDataPointMetadataBase> MakeMetadata() {
    // bool gets the dedicated MdSildBoolean class, while the other types use MdSild<T>.
    if constexpr (std::is_same_v<T, bool>) return std::make_shared<orv::config::classes::meta::MdSildBoolean>();
    else return std::make_shared<orv::config::classes::meta::MdSild<T>>();
}

// Maps a stored registration name to a fresh, empty metadata object of the matching type. An
// unknown or empty name returns null, which RetrieveMetadata reports as an unknown value type.
std::shared_ptr<orv::config::TavDataPointMetadataBase> MakeMetadata(const std::string& registration) {
    using orv::config::MdBase;
    if (registration == MdBase<int>::getRegistrationClassName()) return MakeMetadata<int>();
    if (registration == MdBase<float>::getRegistrationClassName()) return MakeMetadata<float>();
    if (registration == MdBase<bool>::getRegistrationClassName()) return MakeMetadata<bool>();
    if (registration == MdBase<std::string>::getRegistrationClassName()) return MakeMetadata<std::string>();
    return nullptr;
}

// This is the inverse of MakeMetadata. The four types are tried in order, and metadata of any
// other type throws, so it can never be written to the store.
std::string RegistrationOf(const orv::config::TavDataPointMetadataBase& metadata) {
    using orv::config::MdBase;
    if (dynamic_cast<const MdBase<int>*>(&metadata)) return MdBase<int>::getRegistrationClassName();
    if (dynamic_cast<const MdBase<float>*>(&metadata)) return MdBase<float>::getRegistrationClassName();
    if (dynamic_cast<const MdBase<bool>*>(&metadata)) return MdBase<bool>::getRegistrationClassName();
    if (dynamic_cast<const MdBase<std::string>*>(&metadata)) return MdBase<std::string>::getRegistrationClassName();
    TAV_THROW(TavConfigException, "Metadata " + metadata.getInstanceName() + " is of a value type the store does not keep");
}

std::shared_ptr<orv::config::TavDataPointBase> TextAttribute(const std::string& value) {
    auto attribute = std::make_shared<orv::config::TavDataPoint<std::string>>();
    attribute->setValue(value);
    return attribute;
}

// Later assignments win: "registration" overwrites a tree leaf of the same name. Attributes are
// kept apart from tree paths by their "@" prefix. In the EVAL form the key is KEYS[1] and the
// field/value pairs are ARGV, which the script passes to HSET unchanged.
RedisCommand MetadataCommand(const orv::config::TavDataPointMetadataBase& metadata, const Fields& attributes,
                             bool replace) {
    Fields fields;
    Flatten(metadata.get_property_tree(), "", fields);
    fields["registration"] = RegistrationOf(metadata);
    for (const auto& [name, value] : attributes) fields["@" + name] = value;
    const std::string key = redis_keys::Metadata(metadata.getInstanceName());
    RedisCommand command = replace ? RedisCommand{"HSET", key} : RedisCommand{"EVAL", CREATE_IF_ABSENT, "1", key};
    for (const auto& [field, value] : fields) {
        command.push_back(field);
        command.push_back(value);
    }
    return command;
}

}  // namespace

// Only the URI's path selects the hash, and an empty hash counts as no configuration. The "class"
// field picks the object's type and is not itself an attribute.
std::shared_ptr<orv::config::TavNodeContainer> RedisConfigStore::RetrieveConfig(const std::string& uri) {
    const orv::bex::Uri parsed(uri);
    const auto fields = HashFields(redis_keys::Config(parsed.path()));
    if (fields.empty()) TAV_THROW(TavPathNotFound, "No configuration at " + uri);
    std::shared_ptr<orv::config::TavNodeContainer> record;
    const auto cls = fields.find("class");
    if (cls != fields.end() && cls->second == "TavSildDataPointInfo") {
        record = std::make_shared<orv::config::classes::TavSildDataPointInfo>();
    } else {
        record = std::make_shared<orv::config::TavNodeContainer>();
    }
    for (const auto& [name, value] : fields) {
        if (name == "class") continue;
        // These two fields become bool attributes, true only for "true" or "1". Every other field
        // becomes a text attribute, whatever its content.
        if (name == "isSubscriptionNotificationOnly" || name == "metaDataChecked") {
            auto flag = std::make_shared<orv::config::TavDataPoint<bool>>();
            flag->setValue(value == "true" || value == "1");
            record->setAttribute(name, flag);
        } else {
            record->setAttribute(name, TextAttribute(value));
        }
    }
    return record;
}

// Fields starting with "@" become attributes of a configuration record with the prefix removed.
// Every other field except "registration" is put into a property tree by its dotted name and
// parsed by the typed metadata object.
std::shared_ptr<orv::config::TavDataPointMetadataBase> RedisConfigStore::RetrieveMetadata(
    const std::string& instanceName) {
    auto fields = HashFields(redis_keys::Metadata(instanceName));
    if (fields.empty()) TAV_THROW(TavPathNotFound, "No metadata instance " + instanceName);
    // operator[] inserts an empty value when "registration" is missing, and MakeMetadata then
    // returns null, so such a hash fails with the unknown-type error.
    auto metadata = MakeMetadata(fields["registration"]);
    if (!metadata) {
        TAV_THROW(TavConfigException,
                  "Metadata instance " + instanceName + " has an unknown value type \"" + fields["registration"] + "\"");
    }
    boost::property_tree::ptree tree;
    auto record = std::make_shared<orv::config::TavConfigurationBase>();
    for (const auto& [field, value] : fields) {
        if (field == "registration") continue;
        if (field.rfind('@', 0) == 0) record->setAttribute(field.substr(1), TextAttribute(value));
        else tree.put(field, value);
    }
    try {
        metadata->from_ptree(tree);
    } catch (const boost::property_tree::ptree_error& e) {
        TAV_THROW(TavConfigException, "Metadata instance " + instanceName + " is ill formed: " + e.what());
    }
    // The instance name comes from the argument, not from any stored field.
    metadata->setInstanceName(instanceName);
    metadata->setConfiguration(record);
    return metadata;
}

// HSET updates only the five listed fields and leaves any other fields of an existing record, such
// as serverAlias, as they are. The returned object is built from the same values without being
// read back, so it carries only four attributes.
std::shared_ptr<orv::config::classes::TavSildDataPointInfo> RedisConfigStore::PutDataPointInfo(
    const std::string& configPath, const orv::config::TavDataPointMetadataBase& metadata,
    const TavSildDpCreateContext& context) {
    const std::string checked = metadata.isChecked() ? "true" : "false";
    DefaultConnection().Command({"HSET", redis_keys::Config(configPath), "class", "TavSildDataPointInfo",
                                 "metaDataInstanceName", metadata.getInstanceName(), "metaDataChecked", checked,
                                 "createdBy", context.creator, "createdAt", std::to_string(context.created_at)});
    auto record = std::make_shared<orv::config::classes::TavSildDataPointInfo>();
    record->setAttribute("metaDataInstanceName", TextAttribute(metadata.getInstanceName()));
    auto checkedFlag = std::make_shared<orv::config::TavDataPoint<bool>>();
    checkedFlag->setValue(metadata.isChecked());
    record->setAttribute("metaDataChecked", checkedFlag);
    record->setAttribute("createdBy", TextAttribute(context.creator));
    record->setAttribute("createdAt", TextAttribute(std::to_string(context.created_at)));
    return record;
}

// Only the configuration hash is deleted. The metadata instance it names stays in the store.
void RedisConfigStore::RemoveConfig(const std::string& configPath) {
    DefaultConnection().Command({"DEL", redis_keys::Config(configPath)});
}

void RedisConfigStore::PutMetadata(const orv::config::TavDataPointMetadataBase& metadata,
                                   const std::map<std::string, std::string>& attributes, bool replace) {
    DefaultConnection().Command(MetadataCommand(metadata, attributes, replace));
}

// Each default instance is written with replace false, so an existing, possibly edited instance is
// kept. All four commands go in one pipeline, and the first error reply throws.
void RedisConfigStore::SeedDefaultMetadata() {
    std::vector<RedisCommand> commands;
    // The null pointer only carries the type T into the generic lambda.
    auto add = [&commands](auto* selector) {
        using T = std::remove_pointer_t<decltype(selector)>;
        auto metadata = MakeMetadata<T>();
        metadata->setInstanceName(GetDefaultMetaDataInstanceName<T>(nullptr));
        commands.push_back(MetadataCommand(*metadata, {}, false));
    };
    add(static_cast<int*>(nullptr));
    add(static_cast<float*>(nullptr));
    add(static_cast<bool*>(nullptr));
    add(static_cast<std::string*>(nullptr));
    for (const auto& reply : DefaultConnection().Pipeline(commands))
        if (reply.IsError()) throw RedisError("Seeding default metadata: " + reply.str);
}

}  // namespace orv::sild
