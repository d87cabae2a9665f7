#pragma once

#include "tavbase/tavConfigNode.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv::configng {

// Collects nodes at key paths, from which a document's roots are set.
class TavConfigMapBuilder {
public:
    struct Entry {
        std::optional<TavConfigNode> node;
        std::vector<std::pair<std::string, std::unique_ptr<Entry>>> children;

        Entry& Child(const std::string& name);
    };

    // A position in the builder: one level deeper by name, or the place a
    // node is put.
    class NodeReference {
    public:
        explicit NodeReference(Entry& entry) : m_entry(&entry) {}
        NodeReference operator[](const std::string& part) const { return NodeReference(m_entry->Child(part)); }
        NodeReference& operator=(TavConfigNode&& node) {
            m_entry->node = std::move(node);
            return *this;
        }
        NodeReference(const NodeReference&) = default;
        NodeReference& operator=(const NodeReference&) = default;

    private:
        Entry* m_entry;
    };

    TavConfigMapBuilder() : m_root(std::make_unique<Entry>()) {}

    NodeReference operator[](const std::string& part) { return NodeReference(m_root->Child(part)); }

    const Entry& Root() const { return *m_root; }

private:
    std::unique_ptr<Entry> m_root;
};

}  // namespace orv::configng
