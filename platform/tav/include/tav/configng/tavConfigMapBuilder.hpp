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
        explicit NodeReference(Entry& entry) : entry_(&entry) {}
        NodeReference operator[](const std::string& part) const { return NodeReference(entry_->Child(part)); }
        NodeReference& operator=(TavConfigNode&& node) {
            entry_->node = std::move(node);
            return *this;
        }
        NodeReference(const NodeReference&) = default;
        NodeReference& operator=(const NodeReference&) = default;

    private:
        Entry* entry_;
    };

    TavConfigMapBuilder() : root_(std::make_unique<Entry>()) {}

    NodeReference operator[](const std::string& part) { return NodeReference(root_->Child(part)); }

    const Entry& Root() const { return *root_; }

private:
    std::unique_ptr<Entry> root_;
};

}  // namespace orv::configng
