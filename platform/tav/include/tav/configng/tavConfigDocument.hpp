#pragma once

#include "tav/configng/tavConfigMapBuilder.hpp"
#include "tavbase/tavConfigNode.hpp"

#include <string>
#include <utility>
#include <vector>

namespace orv::configng {

// The root instances of a document by name, in document order.
class TavConfigInstanceNamespace {
public:
    bool Has(const std::string& name) const;
    // The first root of that name; TavConfigNotFoundError when there is none.
    const TavConfigNode& operator[](const std::string& name) const;

    TavConfigNode::Members& GetRoots() { return m_roots; }
    const TavConfigNode::Members& GetRoots() const { return m_roots; }

private:
    TavConfigNode::Members m_roots;
};

class TavConfigDocumentIssue {
public:
    enum class Severity { WARNING, ERROR };
    TavConfigDocumentIssue(Severity severity, std::string message)
        : m_severity(severity), m_message(std::move(message)) {}
    Severity GetSeverity() const { return m_severity; }
    const std::string& GetMessage() const { return m_message; }

private:
    Severity m_severity;
    std::string m_message;
};

class TavConfigDocumentIssues {
public:
    void Add(TavConfigDocumentIssue issue) { m_issues.push_back(std::move(issue)); }
    bool HasErrors() const { return Count(TavConfigDocumentIssue::Severity::ERROR) != 0; }
    bool HasWarnings() const { return Count(TavConfigDocumentIssue::Severity::WARNING) != 0; }
    auto begin() const { return m_issues.begin(); }
    auto end() const { return m_issues.end(); }
    std::size_t size() const { return m_issues.size(); }

private:
    std::size_t Count(TavConfigDocumentIssue::Severity severity) const;
    std::vector<TavConfigDocumentIssue> m_issues;
};

// A configuration document: named root instances, each a tree of nodes whose
// names are their "/"-separated paths from the root.
class TavConfigDocument {
public:
    enum class MergeMode {
        // Incoming values replace what is there, whatever its type.
        OVERWRITE,
        // Incoming scalars must convert to the type of the scalar they
        // replace, and a map must stay a map: a loaded file may only fill in
        // the declared keys with values of their declared types.
        KEEP_TYPES,
    };

    const TavConfigInstanceNamespace& Instances() const { return m_instances; }
    TavConfigInstanceNamespace& Instances() { return m_instances; }

    // Replaces the roots by the builder's trees; TavConfigTypeError for a
    // path that is given both a node and members.
    void SetInstancesFromMap(const TavConfigMapBuilder& builder);

    // Duplicate member names are warnings: a lookup sees only the first.
    TavConfigDocumentIssues Check() const;

    // Merges other into this document; where a map has a name twice the
    // first one is taken, as lookups do. When KEEP_TYPES refuses a value it
    // raises TavConfigTypeError or TavConfigValueError naming the key and
    // the file and line it came from, and this document is left unchanged.
    void Merge(const TavConfigDocument& other, MergeMode mode);

private:
    TavConfigInstanceNamespace m_instances;
};

}  // namespace orv::configng
