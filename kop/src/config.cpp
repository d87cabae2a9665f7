/*
 * Keeps an optional configuration document together with declared defaults, value rules and
 * cross-checks over several keys. Keys are "/"-separated paths from a root instance, with an
 * optional [n] element index in a part. LoadConfig reads a file, warns of undeclared keys and
 * refuses bad values. It then rebuilds the document from the defaults with the file merged over
 * them, runs the cross-checks and swaps it in. SetParamFromText converts text to the kind of an
 * existing scalar, checks it the same way, then assigns it.
 */
#include "kop/config.hpp"

#include "koprt/helper.hpp"
#include "bex/ps/qosProfiles.hpp"
#include "bex/uri.hpp"
#include "tav/configng/tavConfigYamlReader.hpp"
#include "tavsrv/tavSildUtil.hpp"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <charconv>
#include <stdexcept>
#include <type_traits>

namespace kop {

// "a//b" gives the three parts "a", "" and "b"; a key without "/" gives one part, which FindNode
// refuses.
std::vector<std::string> Config::SplitKey(const std::string& key) {
    std::vector<std::string> parts;
    boost::split(parts, key, boost::is_any_of("/"));  // empty parts are kept
    return parts;
}

void Config::ThrowNoDocument(const char* function) const {
    const std::string message = "No configuration available.";
    LOG4CPLUS_ERROR(GetLogger(), message);
    throw CreateExceptionObject<Exception>(__FILE__, __LINE__, function, message);
}

void Config::AddParams(std::span<const ConfigKey> table) {
    for (const ConfigKey& row : table) {
        // A row without a rule function gets a default-constructed rule; each row builds its own
        // and moves it into AddParam.
        ConfigRule rule = row.rule != nullptr ? row.rule() : ConfigRule{};
        std::visit(
            [&]<class T>(const T& value) {
                // String literals in the table arrive as const char* and are declared as
                // std::string parameters rather than pointer-typed ones.
                if constexpr (std::is_same_v<T, const char*>) {
                    AddParam<std::string>(*row.key, value, std::move(rule));
                } else {
                    AddParam<T>(*row.key, value, std::move(rule));
                }
            },
            row.value);
    }
}

void Config::AddCrossCheck(CrossCheck check) { m_cross_checks.push_back(std::move(check)); }

// Nothing is returned when resolving or converting throws invalid_argument; other exceptions
// propagate.
std::optional<int> Config::PendingInt(const std::string& text) {
    try {
        return orv::configng::TavConfigScalarValue::Resolve(text, "").As<int>();
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

void Config::AddFrameworkChecks() {
    AddCrossCheck([](const PendingValue& value) {
        const std::string participant = value(KEY_CONFIG_DDS_QOS_PARTICIPANT);
        const std::string path = Helper::FindFile(value(KEY_CONFIG_DDS_QOS_PROFILE));
        if (path.empty()) return;  // reported where the middleware starts
        std::string why;
        try {
            (void)orv::bex::ps::QosProfiles::Load(path).Get(participant, "participant");
            return;
        } catch (const std::exception& e) {
            why = e.what();
        }
        Refuse(KEY_CONFIG_DDS_QOS_PARTICIPANT, participant, "a participant profile of " + path + " (" + why + ")");
    });
    AddSildPrefixCheck();
}

void Config::AddSildPrefixCheck() {
    AddCrossCheck([](const PendingValue& value) {
        const std::string prefix = value(KEY_CONFIG_SILD_URI_PREFIX);
        // The writer's points are the prefix, the module name, "/" and a key.
        const std::string sample = prefix + value(KEY_CONFIG_MODNAME) + "/" + KEY_CONFIG_VERSION;
        try {
            (void)orv::sild::TavSildUtil::MakeSildUri(orv::bex::Uri(sample));
            return;
        } catch (const std::exception&) {
        }
        Refuse(KEY_CONFIG_SILD_URI_PREFIX, prefix,
               "a prefix that with the module name forms online-database addresses, such as tav.sild:/orv/quor/ "
               "(this one gives <" + Helper::Excerpt(sample) + ">)");
    });
}

void Config::Refuse(const std::string& key, const std::string& value, const std::string& allowed) {
    KOP_THROW("Configuration parameter " + key + " = " + Helper::Excerpt(value) + " refused: allowed " + allowed);
}

void Config::CheckTogether(const PendingValue& pending) const {
    // Checks run in the order they were added; the first one that throws stops the rest and the
    // change that was pending.
    for (const CrossCheck& check : m_cross_checks) check(pending);
}

const orv::configng::TavConfigDocument& Config::GetDocument() const {
    if (!m_document) ThrowNoDocument("GetDocument");
    return *m_document;
}

// "items[2]" sets name "items" and index 2; a part without brackets leaves both as the caller set
// them; "items[]", "items[-1]", "items[2]x" and "a[1][2]" throw.
void Config::SplitVectorStr(const std::string& part, std::string& name, int& index) {
    const auto open = part.find('[');
    const auto close = part.find(']');
    if (open == std::string::npos && close == std::string::npos) return;
    // Exactly one pair of brackets, closing the part, around a plain number.
    const bool shaped = open != std::string::npos && close == part.size() - 1 && open + 1 < close &&
                        part.find_first_of("[]", open + 1) == close;
    // -1 doubles as the failure mark, so a negative index that parses is refused as well.
    int parsed = -1;
    if (shaped) {
        const char* first = part.data() + open + 1;
        const char* last = part.data() + close;
        const auto [end, error] = std::from_chars(first, last, parsed);
        if (error != std::errc() || end != last) parsed = -1;
    }
    if (parsed < 0) KOP_THROW("Malformed element index in key part " + Helper::Excerpt(part));
    name = part.substr(0, open);
    index = parsed;
}

orv::configng::TavConfigNode Config::FindNode(const std::string& key) const { return FindNode(*m_document, key); }

orv::configng::TavConfigNode Config::FindNode(const orv::configng::TavConfigDocument& document,
                                              const std::string& key) const {
    // "a/b[1]/c" walks root a, then member b, then element 1 of b, then member c.
    const std::vector<std::string> parts = SplitKey(key);
    if (parts.size() < 2) {
        const std::string message = "Key " + Helper::Excerpt(key) + " has no root/leaf node(s).";
        LOG4CPLUS_ERROR(GetLogger(), message);
        KOP_THROW(message);
    }
    orv::configng::TavConfigNode current = document.Instances()[parts[0]];
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::string name = parts[i];
        int index = -1;
        SplitVectorStr(parts[i], name, index);
        // Only the member name is checked here, not whether the element index is within the
        // sequence.
        if (!current.Has(name)) {
            const std::string message = "Configuration parameter " + Helper::Excerpt(key) + " does not exists.";
            LOG4CPLUS_ERROR(GetLogger(), message);
            KOP_THROW(message);
        }
        orv::configng::TavConfigNode reached =
            index == -1 ? current[name] : current[name][static_cast<std::size_t>(index)];
        current = reached;
    }
    return current;
}

void Config::SetParamFromText(const std::string& key, const std::string& text) {
    M1_LOG_ENTRY(GetLogger());
    if (!m_document) ThrowNoDocument("SetParamFromText");
    orv::configng::TavConfigNode node = FindNode(key);
    if (node.GetKind() != orv::configng::TavConfigNodeKind::SCALAR) {
        KOP_THROW("Configuration parameter " + Helper::Excerpt(key) + " holds no single value.");
    }
    using Kind = orv::configng::TavConfigScalarValue::Kind;
    const Kind kind = node.GetScalarValueImpl().GetKind();
    const char* type = kind == Kind::INT ? "int" : kind == Kind::BOOL ? "bool" : kind == Kind::FLOAT ? "float" : "text";
    try {
        // For STRING and NONE nodes the raw text is kept instead of the resolved value, so "42"
        // set on a text key stays the text "42".
        const auto value = orv::configng::TavConfigScalarValue::Resolve(text, "");
        // A flag is no number, though the conversion would take it as one.
        if (value.GetKind() == Kind::BOOL && kind != Kind::BOOL && kind != Kind::STRING && kind != Kind::NONE) {
            throw std::invalid_argument("a flag is not a number");
        }
        const auto converted = kind == Kind::STRING || kind == Kind::NONE
                                   ? orv::configng::TavConfigScalarValue::FromText(Kind::STRING, text, "")
                                   : value.ConvertedTo(kind);
        // The rule and every cross-check see the candidate value, while other keys read their
        // current values; a refusal leaves the node as it was.
        CheckValue(key, converted);
        CheckTogether([&](const std::string& other) {
            return other == key ? converted.As<std::string>() : GetParam<std::string>(other);
        });
        switch (kind) {
            case Kind::INT:
                node.Assign<int>(value.As<int>());
                break;
            case Kind::BOOL:
                node.Assign<bool>(value.As<bool>());
                break;
            case Kind::FLOAT:
                node.Assign<float>(value.As<float>());
                break;
            case Kind::STRING:
            case Kind::NONE:
                node.Assign<std::string>(text);
                break;
        }
    } catch (const Exception&) {
        throw;
    } catch (const std::exception& e) {
        KOP_THROW("Value <" + Helper::Excerpt(text) + "> does not fit configuration parameter " + key + " of type " +
                  type + ": " + e.what());
    }
}

void Config::CheckValue(const std::string& key, const orv::configng::TavConfigScalarValue& value) const {
    const auto rule = m_rules.find(key);
    if (rule == m_rules.end() || rule->second.Accepts(value)) return;
    std::string text;
    // If the value cannot be read as text, the message shows it as empty.
    try {
        text = value.As<std::string>();
    } catch (const std::exception&) {
    }
    const std::string& origin = value.GetOrigin();
    KOP_THROW("Configuration parameter " + key + " = " + Helper::Excerpt(text) +
              (origin.empty() ? "" : " (" + origin + ")") + " refused: allowed " + rule->second.Allowed());
}

void Config::CheckLoaded(const orv::configng::TavConfigDocument& loaded) const {
    // A bare document, loaded before any declaration, is taken as it stands.
    if (m_rules.empty()) return;
    for (const auto& [name, root] : loaded.Instances().GetRoots()) {
        // Keys are split on "/", so a root name containing one can never be reached; it is only
        // warned about.
        if (name.find('/') != std::string::npos) {
            WarnUnknown(root, name);
        } else {
            CheckNode(root, name);
        }
    }
}

void Config::CheckNode(const orv::configng::TavConfigNode& node, const std::string& path) const {
    using Kind = orv::configng::TavConfigNodeKind;
    if (m_rules.count(path) != 0) {
        // A value of another shape or type is the merge's to refuse.
        if (node.GetKind() != Kind::SCALAR || !m_document) return;
        try {
            const auto declared = FindNode(path).GetScalarValueImpl().GetKind();
            CheckValue(path, node.GetScalarValueImpl().ConvertedTo(declared));
        } catch (const std::invalid_argument&) {
        }
        return;
    }
    // Because the rules are ordered, this finds the first declared key below path if one exists:
    // for path "a", rule "a/b" matches, but rule "ab" fails the prefix compare.
    const auto below = m_rules.lower_bound(path + "/");
    if (below != m_rules.end() && below->first.compare(0, path.size() + 1, path + "/") == 0) {
        // A declared branch given as a scalar or sequence is not walked and draws no warning.
        if (node.GetKind() != Kind::MAP) return;
        for (const auto& [name, member] : node.GetMembers()) {
            // A name with a "/" reads like a path, but it is one member no key reaches.
            if (name.find('/') != std::string::npos) {
                WarnUnknown(member, path + "/" + name);
            } else {
                CheckNode(member, path + "/" + name);
            }
        }
        return;
    }
    WarnUnknown(node, path);
}

void Config::WarnUnknown(const orv::configng::TavConfigNode& node, const std::string& path) const {
    const std::string where = node.GetSourceLine() > 0 ? " (" + node.GetSourceFile() + ", line " +
                                                              std::to_string(node.GetSourceLine()) + ")"
                                                        : "";
    LOG4CPLUS_WARN(ReportLogger(), "Configuration key " << Helper::Excerpt(path) << where
                                                        << " is not a key of this program: it is not used.");
}

// Declaring a key again replaces its default where it stands, so the order of first declaration is
// kept.
void Config::KeepDefault(const std::string& key, const orv::configng::TavConfigScalarValue& value) {
    for (auto& [declared, kept] : m_defaults) {
        if (declared == key) {
            kept = value;
            return;
        }
    }
    m_defaults.emplace_back(key, value);
}

// With "a/b" = 1 and "a/c" = 2 kept, the result has root a with scalar members b and c.
orv::configng::TavConfigDocument Config::Defaults() const {
    orv::configng::TavConfigMapBuilder builder;
    for (const auto& [key, value] : m_defaults) {
        const std::vector<std::string> parts = SplitKey(key);
        auto reference = builder[parts[0]];
        for (std::size_t i = 1; i < parts.size(); ++i) reference = reference[parts[i]];
        orv::configng::TavConfigNode node(orv::configng::TavConfigNodeKind::SCALAR);
        node.SetScalarValue(value);
        reference = std::move(node);
    }
    orv::configng::TavConfigDocument document;
    document.SetInstancesFromMap(builder);
    return document;
}

void Config::MergeConfig(const orv::configng::TavConfigDocument& document) {
    // The first document is taken whole; later ones are merged in OVERWRITE mode.
    if (!m_document) {
        m_document = document;
        return;
    }
    m_document->Merge(document, orv::configng::TavConfigDocument::MergeMode::OVERWRITE);
}

void Config::LoadConfig(const std::string& fileName) {
    M1_LOG_ENTRY(GetLogger());
    const std::string path = Helper::FindFile(fileName);
    try {
        // A missing file is thrown inside the try, so it gets the same "Loading configuration"
        // wording as read errors.
        if (path.empty()) {
            throw orv::configng::TavConfigError("Configuration file " + Helper::Excerpt(fileName) + " not found");
        }
        const auto loaded = orv::configng::TavConfigYamlReader::ReadFile(path);
        for (const auto& issue : loaded.Check()) LOG4CPLUS_WARN(GetLogger(), "Config. issue: " << issue.GetMessage());
        CheckLoaded(loaded);
        // A new document, as at start: what a previous load or a set left in
        // the held one does not outlive this load.
        orv::configng::TavConfigDocument fresh = m_defaults.empty() ? loaded : Defaults();
        // The file is merged over the defaults keeping declared types, so a key absent from the
        // file takes its declared default.
        if (!m_defaults.empty()) fresh.Merge(loaded, orv::configng::TavConfigDocument::MergeMode::KEEP_TYPES);
        // Cross-checks read only the fresh document, so a refusal leaves the held one untouched.
        CheckTogether([&](const std::string& key) { return FindNode(fresh, key).As<std::string>(); });
        // If ApplyOverLoaded throws, the previous document is put back, so a failed apply leaves
        // the earlier configuration in force.
        std::optional<orv::configng::TavConfigDocument> previous = std::move(m_document);
        m_document = std::move(fresh);
        try {
            ApplyOverLoaded(path);
        } catch (...) {
            m_document = std::move(previous);
            throw;
        }
        LOG4CPLUS_INFO(GetLogger(), "Configuration loaded from " << path);
    } catch (const std::exception& e) {
        // Not logged here: the caller reports the failure, once.
        KOP_THROW(std::string("Loading configuration: ") + e.what());
    }
}

}  // namespace kop
