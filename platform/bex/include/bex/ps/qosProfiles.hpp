#pragma once

#include <map>
#include <optional>
#include <string>

namespace orv::bex::ps {

// One named profile of the QoS profile file. A policy left out of the
// profile keeps the DDS default.
struct QosProfile {
    std::string kind;  // participant, publisher, subscriber, topic, writer, reader
    std::optional<int> domain_id;
    std::string config;  // Cyclone configuration file, relative to the profile file
    std::optional<bool> reliable;
    std::optional<int> max_blocking_ms;
    std::optional<bool> transient_local;
    std::optional<int> history_depth;  // 0: keep all
    std::optional<std::string> partition;
};

// The profiles of a file, by name:
//   <qos_profiles>
//     <participant name="Default_Participant" domain_id="0" config="cyclonedds.xml"/>
//     <writer name="Default_Writer"><reliability kind="reliable" max_blocking_ms="100"/>
//       <durability kind="volatile"/><history kind="keep_last" depth="1"/></writer>
//     ...
//   </qos_profiles>
class QosProfiles {
public:
    // Throws BexException naming the file and what is wrong with it.
    static QosProfiles Load(const std::string& file);

    // Throws BexException when the file has no profile of that name and kind.
    const QosProfile& Get(const std::string& name, const std::string& kind) const;
    const std::string& File() const { return m_file; }

private:
    std::string m_file;
    std::map<std::string, QosProfile> m_profiles;
};

}  // namespace orv::bex::ps
