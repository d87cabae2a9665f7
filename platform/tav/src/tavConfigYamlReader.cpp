/*
 * Reads YAML text or a file into a TavConfigDocument, where each top-level key becomes an instance
 * root. ReadString parses with yaml-cpp, refuses more than one non-empty document, and hands the
 * first to a Reader. The Reader converts nodes recursively, naming each by its path and recording
 * source file, line and tag. It refuses duplicate keys, non-scalar keys, aliases that contain
 * their own ancestors and trees over MAX_NODES nodes. Each refusal is a TavConfigError naming the
 * file and, where known, the line.
 */
#include "tav/configng/tavConfigYamlReader.hpp"

#include <koprt/exception.hpp>
#include <koprt/regularFile.hpp>

#include <map>
#include <vector>
#include <yaml-cpp/yaml.h>

namespace orv::configng {

namespace {

using ScalarKind = TavConfigScalarValue::Kind;

// Prefix of the YAML core schema tags, as in "tag:yaml.org,2002:int".
constexpr const char* CORE_TAG = "tag:yaml.org,2002:";

// Far above any configuration; aliases could otherwise make a few hundred
// bytes expand into billions of nodes.
constexpr std::size_t MAX_NODES = 100'000;

class Reader {
public:
    explicit Reader(std::string source) : m_source(std::move(source)) {}

    TavConfigDocument Read(const YAML::Node& top) {
        TavConfigDocument document;
        if (top.IsNull()) return document;  // an empty file names no keys
        // A top-level sequence or single value is refused.
        if (!top.IsMap()) Fail(top.Mark(), "the top level must map root names (such as cfg) to their keys");
        std::map<std::string, int> lines;
        for (const auto& member : top) {
            const std::string name = KeyName(member.first);
            // Root names are checked for repeats like the keys of any other mapping.
            Unique(lines, name, name, member.first.Mark());
            document.Instances().GetRoots().emplace_back(name, Convert(member.second, name, member.first.Mark()));
        }
        return document;
    }

private:
    [[noreturn]] void Fail(const YAML::Mark& mark, const std::string& message) const {
        throw TavConfigError("Configuration file " + m_source + Line(mark) + ": " + message);
    }

    static std::string Line(const YAML::Mark& mark) {
        // yaml-cpp counts lines from 0, while messages count from 1.
        return mark.is_null() ? "" : ", line " + std::to_string(mark.line + 1);
    }

    // A mapping names each key once: a second one would be dropped unseen.
    void Unique(std::map<std::string, int>& lines, const std::string& name, const std::string& path,
                const YAML::Mark& mark) const {
        const int line = mark.is_null() ? 0 : mark.line + 1;
        const auto [first, added] = lines.emplace(name, line);
        if (!added) {
            Fail(mark, path + " is given twice, at lines " + std::to_string(first->second) + " and " +
                           std::to_string(line));
        }
    }

    std::string KeyName(const YAML::Node& key) const {
        // A sequence or map used as a key is refused.
        if (!key.IsScalar()) Fail(key.Mark(), "a key must be a plain name");
        return key.Scalar();
    }

    // at: where the node's key stands; a map's own mark is its first key's
    // and a null value has none.
    TavConfigNode Convert(const YAML::Node& yaml, const std::string& path, const YAML::Mark& at) {
        // The key's mark is preferred, so the reported line is the one where the key stands.
        const YAML::Mark mark = at.is_null() ? yaml.Mark() : at;
        // An alias to one of its own enclosing nodes makes an endless tree.
        for (const auto& open : m_open) {
            // Compares node identity with each ancestor. An alias to a node elsewhere in the tree
            // is not refused, only counted.
            if (open.is(yaml)) Fail(mark, path + " contains itself through an alias");
        }
        // Counts every converted node over the whole document, so each expansion of an alias
        // counts again; the node after the 100,000th fails.
        if (++m_nodes > MAX_NODES) {
            Fail(mark, "expands to more than " + std::to_string(MAX_NODES) + " values (through aliases?) at " + path);
        }
        m_open.push_back(yaml);
        TavConfigNode node(yaml.IsMap() ? TavConfigNodeKind::MAP
                           : yaml.IsSequence() ? TavConfigNodeKind::SEQUENCE
                                               : TavConfigNodeKind::SCALAR);
        node.SetName(path);
        // The line is -1 when there is no mark.
        node.SetSource(m_source, mark.is_null() ? -1 : mark.line + 1, yaml.Tag());
        if (yaml.IsMap()) {
            std::map<std::string, int> lines;
            for (const auto& member : yaml) {
                const std::string name = KeyName(member.first);
                Unique(lines, name, path + "/" + name, member.first.Mark());
                node.GetMembers().emplace_back(name, Convert(member.second, path + "/" + name, member.first.Mark()));
            }
        } else if (yaml.IsSequence()) {
            std::size_t index = 0;
            for (const auto& element : yaml) {
                node.GetElements().push_back(
                    Convert(element, path + "[" + std::to_string(index++) + "]", element.Mark()));
            }
        } else {
            ReadScalar(yaml, node, mark);
        }
        m_open.pop_back();
        return node;
    }

    void ReadScalar(const YAML::Node& yaml, TavConfigNode& node, const YAML::Mark& mark) const {
        const std::string origin = m_source + Line(mark);
        const std::string& tag = yaml.Tag();
        // A non-scalar node, null included, gives empty text.
        const std::string text = yaml.IsScalar() ? yaml.Scalar() : "";
        try {
            if (yaml.IsNull()) {
                node.SetScalarValue(TavConfigScalarValue::FromText(ScalarKind::NONE, "", origin));
            } else if (tag == "?" || tag.empty()) {
                node.SetScalarValue(TavConfigScalarValue::Resolve(text, origin));
            } else if (tag == std::string(CORE_TAG) + "binary") {
                // The text is decoded only to validate it. The node keeps the base64 text as a
                // STRING with BINARY metadata.
                Binary::FromBase64(text);
                node.SetMetadata(TavConfigMetadata(TavConfigDataType(TavConfigDataType::BINARY)));
                node.SetScalarValue(TavConfigScalarValue::FromText(ScalarKind::STRING, text, origin));
            } else {
                node.SetScalarValue(TavConfigScalarValue::FromText(TaggedKind(tag), text, origin));
            }
        } catch (const std::invalid_argument& e) {
            // Conversion errors are reported with the file, line and node path.
            Fail(mark, node.GetName() + ": " + e.what());
        }
    }

    // Quoted scalars and unknown tags are texts.
    static ScalarKind TaggedKind(const std::string& tag) {
        const std::string core(CORE_TAG);
        if (tag == core + "bool") return ScalarKind::BOOL;
        if (tag == core + "int") return ScalarKind::INT;
        if (tag == core + "float") return ScalarKind::FLOAT;
        if (tag == core + "null") return ScalarKind::NONE;
        return ScalarKind::STRING;
    }

    std::string m_source;
    // The nodes from the top down to the one being converted.
    std::vector<YAML::Node> m_open;
    // Number of nodes converted so far across the whole Read, compared with MAX_NODES.
    std::size_t m_nodes = 0;
};

}  // namespace

TavConfigDocument TavConfigYamlReader::ReadString(const std::string& text, const std::string& sourceName) {
    std::vector<YAML::Node> documents;
    try {
        documents = YAML::LoadAll(text);
    } catch (const YAML::Exception& e) {
        // Parse errors report a 1-based line and column.
        throw TavConfigError("Configuration file " + sourceName + ", line " + std::to_string(e.mark.line + 1) +
                             ", column " + std::to_string(e.mark.column + 1) + ": " + e.msg);
    }
    // Only one document would be read: refuse the rest rather than drop it.
    for (std::size_t i = 1; i < documents.size(); ++i) {
        if (documents[i].IsNull()) continue;  // a stray "---" at the end
        throw TavConfigError("Configuration file " + sourceName + ", line " +
                             std::to_string(documents[i].Mark().line + 1) + ": holds more than one document");
    }
    // Empty text yields no documents and so an empty configuration document.
    return Reader(sourceName).Read(documents.empty() ? YAML::Node() : documents.front());
}

TavConfigDocument TavConfigYamlReader::ReadFile(const std::string& path) {
    std::string text;
    try {
        const auto file = kop::RegularFile::Open(path, kop::RegularFile::Missing::NONE);
        // A file that could not be opened is reported as not found.
        if (!file.IsOpen()) throw TavConfigError("Configuration file " + path + " not found");
        text = file.ReadAll();
    } catch (const kop::Exception& e) {
        // Errors from the file layer are rethrown as TavConfigError with their message.
        throw TavConfigError(e.what());
    }
    return ReadString(text, path);
}

}  // namespace orv::configng
