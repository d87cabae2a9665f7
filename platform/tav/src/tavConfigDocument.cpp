/*
 * Builds, checks and merges configuration documents whose instances are trees of TavConfigNode.
 * Members are ordered name/node lists that may hold a name twice; every lookup here takes the
 * first occurrence, and Check reports the later ones as warnings. Merge copies another document's
 * members into this one. In KEEP_TYPES mode, RequireTypes first checks the whole incoming tree
 * against the kinds already held, and only then does MergeMembers change anything.
 */
#include "tav/configng/tavConfigDocument.hpp"

#include <algorithm>
#include <set>

namespace orv::configng {

namespace {

using Members = TavConfigNode::Members;
using Entry = TavConfigMapBuilder::Entry;
using ScalarKind = TavConfigScalarValue::Kind;

// Linear search that returns the first member of that name, or null.
TavConfigNode* Find(Members& members, const std::string& name) {
    for (auto& [memberName, node] : members) {
        if (memberName == name) return &node;
    }
    return nullptr;
}

// Empty when the node has no source file, as for nodes built from a map builder.
std::string Where(const TavConfigNode& node) {
    if (node.GetSourceFile().empty()) return "";
    return " (" + node.GetSourceFile() + ", line " + std::to_string(node.GetSourceLine()) + ")";
}

// Names each node by its full path, such as "cfg/db/port". An entry with a value is copied as it
// is. An entry without a value becomes a map of its children in builder order, so an entry with
// neither becomes an empty map.
TavConfigNode Build(const Entry& entry, const std::string& path) {
    if (entry.node) {
        if (!entry.children.empty()) {
            throw TavConfigTypeError("Key " + path + " is given both a value and members");
        }
        TavConfigNode node = *entry.node;
        node.SetName(path);
        return node;
    }
    TavConfigNode map(TavConfigNodeKind::MAP);
    map.SetName(path);
    for (const auto& [name, child] : entry.children) map.GetMembers().emplace_back(name, Build(*child, path + "/" + name));
    return map;
}

// A section whose keys are all left out reads as null in YAML: it names
// nothing, so a declared map keeps its members.
bool IsEmptySection(const TavConfigNode& existing, const TavConfigNode& incoming) {
    return existing.GetKind() == TavConfigNodeKind::MAP && incoming.GetKind() == TavConfigNodeKind::SCALAR &&
           incoming.GetScalarValueImpl().GetKind() == ScalarKind::NONE;
}

// Each name once, the first occurrence, as lookups see them.
template <typename F>
void ForEachFirst(const Members& members, F&& f) {
    std::set<std::string> seen;
    for (const auto& [name, node] : members) {
        if (seen.insert(name).second) f(name, node);
    }
}

void RequireTypes(Members& target, const Members& incoming) {
    ForEachFirst(incoming, [&](const std::string& name, const TavConfigNode& node) {
        TavConfigNode* existing = Find(target, name);
        // A new name or an empty section is not checked here; MergeMembers adds or skips it.
        if (existing == nullptr || IsEmptySection(*existing, node)) return;
        const auto kind = existing->GetKind();
        if (kind != node.GetKind()) {
            const char* expected = kind == TavConfigNodeKind::MAP        ? "a map"
                                   : kind == TavConfigNodeKind::SEQUENCE ? "a sequence"
                                                                         : "a single value";
            throw TavConfigTypeError("Configuration parameter " + node.GetName() + Where(node) + " must be " +
                                     expected);
        }
        if (kind == TavConfigNodeKind::MAP) {
            RequireTypes(existing->GetMembers(), node.GetMembers());
        } else if (kind == TavConfigNodeKind::SCALAR) {
            // Only checks that the value converts to the declared scalar kind; the converted value
            // is discarded. Sequences are checked by kind alone.
            try {
                node.GetScalarValueImpl().ConvertedTo(existing->GetScalarValueImpl().GetKind());
            } catch (const std::invalid_argument& e) {
                throw TavConfigValueError("Configuration parameter " + node.GetName() + ": " + e.what());
            }
        }
    });
}

void MergeMembers(Members& target, const Members& incoming, TavConfigDocument::MergeMode mode) {
    ForEachFirst(incoming, [&](const std::string& name, const TavConfigNode& node) {
        TavConfigNode* existing = Find(target, name);
        if (existing == nullptr) {
            // New names go at the end, after the held members.
            target.emplace_back(name, node);
        } else if (existing->GetKind() == TavConfigNodeKind::MAP && node.GetKind() == TavConfigNodeKind::MAP) {
            // Two maps merge member by member in either mode, so held members absent from the
            // other document remain.
            MergeMembers(existing->GetMembers(), node.GetMembers(), mode);
        } else if (mode == TavConfigDocument::MergeMode::KEEP_TYPES && IsEmptySection(*existing, node)) {
            return;
        } else if (mode == TavConfigDocument::MergeMode::KEEP_TYPES && node.GetKind() == TavConfigNodeKind::SCALAR) {
            // The value takes the declared kind, so that a later merge is
            // judged against the declaration rather than this file's spelling.
            const ScalarKind declared = existing->GetScalarValueImpl().GetKind();
            // Under KEEP_TYPES, RequireTypes has already made sure the held node is a scalar that
            // this value converts to.
            existing->SetScalarValue(node.GetScalarValueImpl().ConvertedTo(declared));
            existing->SetMetadata(node.GetMetadata());
            existing->SetSource(node.GetSourceFile(), node.GetSourceLine(), node.GetTag());
        } else {
            *existing = node;
        }
    });
}

void CheckNode(const TavConfigNode& node, TavConfigDocumentIssues& issues) {
    if (node.GetKind() == TavConfigNodeKind::SEQUENCE) {
        // Sequence elements have no names, so only the nodes inside them are checked.
        for (const auto& element : node.GetElements()) CheckNode(element, issues);
        return;
    }
    if (node.GetKind() != TavConfigNodeKind::MAP) return;
    std::set<std::string> seen;
    for (const auto& [name, member] : node.GetMembers()) {
        if (!seen.insert(name).second) {
            issues.Add({TavConfigDocumentIssue::Severity::WARNING,
                        "Member " + name + " defined twice in node " + node.GetName() + Where(member) +
                            "; the first one is used"});
        }
        // Members that repeat a name are still checked inside.
        CheckNode(member, issues);
    }
}

}  // namespace

bool TavConfigInstanceNamespace::Has(const std::string& name) const {
    // True when any root has that name, duplicates included.
    return std::any_of(m_roots.begin(), m_roots.end(), [&](const auto& root) { return root.first == name; });
}

// Returns the first root of that name and throws TavConfigNotFoundError when there is none.
const TavConfigNode& TavConfigInstanceNamespace::operator[](const std::string& name) const {
    for (const auto& [rootName, node] : m_roots) {
        if (rootName == name) return node;
    }
    throw TavConfigNotFoundError("Instance " + name + " not defined in document");
}

std::size_t TavConfigDocumentIssues::Count(TavConfigDocumentIssue::Severity severity) const {
    return static_cast<std::size_t>(
        std::count_if(m_issues.begin(), m_issues.end(), [&](const auto& issue) { return issue.GetSeverity() == severity; }));
}

void TavConfigDocument::SetInstancesFromMap(const TavConfigMapBuilder& builder) {
    Members roots;
    // Replaces every held root, keeping builder order.
    for (const auto& [name, entry] : builder.Root().children) roots.emplace_back(name, Build(*entry, name));
    m_instances.GetRoots() = std::move(roots);
}

TavConfigDocumentIssues TavConfigDocument::Check() const {
    TavConfigDocumentIssues issues;
    std::set<std::string> seen;
    for (const auto& [name, root] : m_instances.GetRoots()) {
        // A repeated root name gets a warning, but its tree is still checked.
        if (!seen.insert(name).second) {
            issues.Add({TavConfigDocumentIssue::Severity::WARNING, "Instance " + name + " defined twice"});
        }
        CheckNode(root, issues);
    }
    return issues;
}

void TavConfigDocument::Merge(const TavConfigDocument& other, MergeMode mode) {
    // Refuse before changing anything: the held document stays whole.
    if (mode == MergeMode::KEEP_TYPES) RequireTypes(m_instances.GetRoots(), other.m_instances.GetRoots());
    MergeMembers(m_instances.GetRoots(), other.m_instances.GetRoots(), mode);
}

}  // namespace orv::configng
