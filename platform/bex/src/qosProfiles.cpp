/*
 * Loads DDS QoS profiles from an XML file into a map keyed by profile name, and looks them up by
 * name and kind. Load reads the file and parses it with pugixml. It turns each child element of
 * qos_profiles into a QosProfile, checking its kind, its name and any reliability, durability,
 * history and partition policies it holds. Every problem, from an unreadable file to a duplicate
 * name, is thrown as a BexException naming the file.
 */
#include "bex/ps/qosProfiles.hpp"

#include "bex/bexException.hpp"
#include "koprt/exception.hpp"
#include "koprt/regularFile.hpp"

#include <pugixml.hpp>

#include <set>

namespace orv::bex::ps {

namespace {

[[noreturn]] void Fail(const std::string& file, const std::string& what) {
    throw BexException("DDS QoS profile file <" + file + ">: " + what);
}

// Accepts only a whole non-negative int: "12" gives 12, while "12ms", "-1", a value out of int
// range or a missing attribute (empty text) all fail.
int IntAttribute(const std::string& file, const pugi::xml_node& node, const char* name) {
    const std::string text = node.attribute(name).value();
    try {
        std::size_t used = 0;
        const int value = std::stoi(text, &used);
        // Comparing the used length rejects trailing text; leading whitespace is skipped by stoi,
        // so " 5" passes.
        if (used == text.size() && value >= 0) {
            return value;
        }
    } catch (const std::exception&) {
    }
    Fail(file, std::string("attribute ") + name + " of <" + node.name() + "> is not a count: \"" + text + "\"");
}

}  // namespace

QosProfiles QosProfiles::Load(const std::string& file) {
    std::string text;
    try {
        text = kop::RegularFile::Open(file).ReadAll();
    } catch (const kop::Exception& e) {
        Fail(file, e.what());
    }
    pugi::xml_document document;
    const auto result = document.load_buffer(text.data(), text.size());
    if (!result) {
        Fail(file, std::string(result.description()) + " at offset " + std::to_string(result.offset));
    }
    const auto root = document.child("qos_profiles");
    if (!root) {
        Fail(file, "no <qos_profiles> element");
    }
    static const std::set<std::string> KINDS = {"participant", "publisher", "subscriber", "topic", "writer", "reader"};
    QosProfiles profiles;
    profiles.m_file = file;
    for (const auto& node : root.children()) {
        // Comments, text and other non-element children are skipped.
        if (node.type() != pugi::node_element) {
            continue;
        }
        QosProfile profile;
        // The element's name is the profile's kind, checked against KINDS below.
        profile.kind = node.name();
        const std::string name = node.attribute("name").value();
        if (KINDS.count(profile.kind) == 0) {
            Fail(file, "unknown profile kind <" + profile.kind + ">");
        }
        if (name.empty()) {
            Fail(file, "a <" + profile.kind + "> profile has no name");
        }
        // Without the attribute the profile keeps its default domain.
        if (node.attribute("domain_id")) {
            profile.domain_id = IntAttribute(file, node, "domain_id");
        }
        profile.config = node.attribute("config").value();
        if (const auto policy = node.child("reliability")) {
            const std::string kind = policy.attribute("kind").value();
            if (kind != "reliable" && kind != "best_effort") {
                Fail(file, "reliability of " + name + " must be reliable or best_effort, not \"" + kind + "\"");
            }
            profile.reliable = kind == "reliable";
            if (policy.attribute("max_blocking_ms")) {
                profile.max_blocking_ms = IntAttribute(file, policy, "max_blocking_ms");
            }
        }
        if (const auto policy = node.child("durability")) {
            const std::string kind = policy.attribute("kind").value();
            if (kind != "volatile" && kind != "transient_local") {
                Fail(file, "durability of " + name + " must be volatile or transient_local, not \"" + kind + "\"");
            }
            profile.transient_local = kind == "transient_local";
        }
        if (const auto policy = node.child("history")) {
            const std::string kind = policy.attribute("kind").value();
            if (kind == "keep_all") {
                // keep_all is stored as depth 0, so a depth of 0 stands for keep_all.
                profile.history_depth = 0;
            } else if (kind == "keep_last") {
                profile.history_depth = IntAttribute(file, policy, "depth");
            } else {
                Fail(file, "history of " + name + " must be keep_last or keep_all, not \"" + kind + "\"");
            }
        }
        if (const auto policy = node.child("partition")) {
            profile.partition = policy.attribute("name").value();
        }
        // Names are unique across all kinds: a writer and a reader may not share one.
        if (!profiles.m_profiles.emplace(name, profile).second) {
            Fail(file, "profile " + name + " is defined twice");
        }
    }
    return profiles;
}

const QosProfile& QosProfiles::Get(const std::string& name, const std::string& kind) const {
    const auto it = m_profiles.find(name);
    // A name found under another kind fails just as a missing name does.
    if (it == m_profiles.end() || it->second.kind != kind) {
        Fail(m_file, "no " + kind + " profile named " + name);
    }
    return it->second;
}

}  // namespace orv::bex::ps
