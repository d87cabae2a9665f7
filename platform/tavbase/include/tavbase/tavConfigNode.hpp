/*
 * Represents one configuration node whose kind, fixed at construction, decides what it holds: a
 * scalar value, a vector of child nodes, or a list of name and node pairs. Nodes nest by holding
 * other nodes. Lookups check the kind first and throw TavConfigTypeError on a mismatch, or
 * TavConfigNotFoundError when a name or index is missing. Assign and As go through
 * TavConfigScalarValue and turn its failures into TavConfigValueError. When the data type from the
 * base class is binary, they Base64-encode or decode text.
 */
#pragma once

#include "tavbase/configng/binary.hpp"
#include "tavbase/configng/tavConfigInstanceNodeBase.hpp"
#include "tavbase/configng/tavConfigScalarValue.hpp"
#include "tavbase/exceptions.hpp"

#include <boost/core/demangle.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace orv::configng {

// A node of a loaded configuration document: a scalar, a sequence or a map.
// Copies share one implementation, so a value assigned through any copy is
// seen through all of them and through the document.
class TavConfigNode : public TavConfigInstanceNodeBase {
public:
    using Elements = std::vector<TavConfigNode>;
    using Members = std::vector<std::pair<std::string, TavConfigNode>>;

    // The Impl gets content that matches the kind before InitData runs. A SEQUENCE starts with no
    // elements, a MAP with no members, and every other kind with a default scalar.
    explicit TavConfigNode(TavConfigNodeKind kind) : m_impl(std::make_shared<Impl>(kind)) { InitData(); }

    TavConfigNodeKind GetKind() const override { return m_impl->kind; }

    // Counts elements or members. A scalar has no size and throws TavConfigTypeError rather than
    // returning zero.
    std::size_t GetSize() const override {
        if (m_impl->kind == TavConfigNodeKind::SEQUENCE) return std::get<Elements>(m_impl->content).size();
        if (m_impl->kind == TavConfigNodeKind::MAP) return std::get<Members>(m_impl->content).size();
        throw TavConfigTypeError("GetSize() not supported on non sequence/map nodes");
    }

    // Only maps answer. Asking a sequence or scalar throws instead of returning false, and a name
    // held twice still just answers true.
    bool Has(const std::string& name) const {
        if (m_impl->kind != TavConfigNodeKind::MAP) {
            throw TavConfigTypeError("Member existence by name is supported only on MAP nodes");
        }
        return FindMember(name) != nullptr;
    }

    // Reuses the checks of the const overload. The const_cast only removes the const that as_const
    // added, so the result may be written.
    TavConfigNode& operator[](const std::string& name) {
        return const_cast<TavConfigNode&>(std::as_const(*this)[name]);
    }
    const TavConfigNode& operator[](const std::string& name) const {
        if (m_impl->kind != TavConfigNodeKind::MAP) {
            throw TavConfigTypeError("Member access by name not supported on non map nodes");
        }
        const TavConfigNode* member = FindMember(name);
        // The error names the missing member and this node's name, which stays empty unless
        // SetName was called.
        if (member == nullptr) throw TavConfigNotFoundError("Member " + name + " not defined in node " + m_impl->name);
        return *member;
    }

    // Follows the same pattern as the name overload. The returned reference points into the shared
    // element vector, so growing that vector through GetElements invalidates it.
    TavConfigNode& operator[](std::size_t index) { return const_cast<TavConfigNode&>(std::as_const(*this)[index]); }
    const TavConfigNode& operator[](std::size_t index) const {
        if (m_impl->kind != TavConfigNodeKind::SEQUENCE) {
            throw TavConfigTypeError("Member access by index not supported on non sequence nodes");
        }
        const auto& elements = std::get<Elements>(m_impl->content);
        // Valid indices run from zero to size minus one. A sequence of 3 accepts 0, 1 and 2, while
        // index 3 throws TavConfigNotFoundError, as does any index on an empty sequence.
        if (index >= elements.size()) {
            throw TavConfigNotFoundError("Element with index " + std::to_string(index) + " not defined in node " +
                                         m_impl->name);
        }
        return elements[index];
    }

    // Hands out the stored scalar only for SCALAR nodes. As depends on it after its own kind
    // check.
    const TavConfigScalarValue& GetScalarValueImpl() const {
        if (m_impl->kind != TavConfigNodeKind::SCALAR) {
            throw TavConfigTypeError("Invalid access to scalar value, node type is not SCALAR");
        }
        return std::get<TavConfigScalarValue>(m_impl->content);
    }

    // T is int, bool, float (stored as double) or std::string; a text given
    // to a binary node is stored Base64-encoded.
    template <typename T>
    TavConfigNode& Assign(const T& value) {
        // This reason is kept when the node is not a scalar, so that case reports the default
        // text.
        std::string reason = "disallowed by converter";
        bool assigned = false;
        if (m_impl->kind == TavConfigNodeKind::SCALAR) {
            auto& scalar = std::get<TavConfigScalarValue>(m_impl->content);
            try {
                if constexpr (std::is_same_v<T, std::string>) {
                    scalar = IsBinary() ? Binary::EncodeBase64(value) : value;
                } else if constexpr (std::is_same_v<T, float>) {
                    // A float is widened so that the scalar's double assignment runs. int, bool
                    // and std::string each pick their own assignment operator.
                    scalar = static_cast<double>(value);
                } else {
                    scalar = value;
                }
                assigned = true;
            } catch (const std::exception& e) {
                reason = e.what();
            }
        }
        if (!assigned) {
            throw TavConfigValueError("Could not assign value of type " + boost::core::demangle(typeid(T).name()) +
                                      " to node " + m_impl->name + ", reason: " + reason);
        }
        // PostAssign runs only after a store succeeded, because a failed assignment has already
        // thrown.
        PostAssign();
        return *this;
    }

    // T is int, bool, float or std::string; a binary node reads as its
    // decoded bytes.
    template <typename T>
    T As() const {
        std::string reason = "disallowed by converter";
        // A node that is not a scalar, or a scalar conversion that throws, ends in
        // TavConfigValueError. The scalar's refusal message becomes the reason, for example when
        // an int is asked of the text yes.
        if (m_impl->kind == TavConfigNodeKind::SCALAR) {
            const auto& scalar = GetScalarValueImpl();
            try {
                if constexpr (std::is_same_v<T, std::string>) {
                    // Only reads as std::string decode. Other types read the stored Base64 text
                    // through the scalar as it is.
                    if (IsBinary()) return scalar.As<Binary>().As<std::string>();
                }
                return scalar.As<T>();
            } catch (const std::exception& e) {
                reason = e.what();
            }
        }
        throw TavConfigValueError("Data type conversion to " + boost::core::demangle(typeid(T).name()) +
                                  " for node " + m_impl->name + " failed, reason: " + reason);
    }

    // What the document's builders and readers use to make and change trees.
    const std::string& GetName() const { return m_impl->name; }
    void SetName(const std::string& name) { m_impl->name = name; }
    void SetSource(const std::string& file, std::int64_t line, const std::string& tag) {
        // File, line and tag are replaced together. Until this is called, the line is -1 and the
        // texts are empty.
        m_impl->source_file = file;
        m_impl->source_line = line;
        m_impl->tag = tag;
    }
    const std::string& GetSourceFile() const { return m_impl->source_file; }
    std::int64_t GetSourceLine() const { return m_impl->source_line; }
    const std::string& GetTag() const { return m_impl->tag; }
    // SetScalarValue and the content getters do no kind check. std::get throws
    // std::bad_variant_access when the node holds another kind of content.
    void SetScalarValue(const TavConfigScalarValue& value) { std::get<TavConfigScalarValue>(m_impl->content) = value; }
    Elements& GetElements() { return std::get<Elements>(m_impl->content); }
    const Elements& GetElements() const { return std::get<Elements>(m_impl->content); }
    Members& GetMembers() { return std::get<Members>(m_impl->content); }
    const Members& GetMembers() const { return std::get<Members>(m_impl->content); }
    // Whether two nodes share one implementation.
    bool IsSameNode(const TavConfigNode& other) const { return m_impl == other.m_impl; }

private:
    using Content = std::variant<TavConfigScalarValue, Elements, Members>;

    struct Impl {
        explicit Impl(TavConfigNodeKind nodeKind) : kind(nodeKind), content(Initial(nodeKind)) {}

        // Any kind other than SEQUENCE and MAP gets a scalar, so content and kind agree from the
        // start.
        static Content Initial(TavConfigNodeKind kind) {
            if (kind == TavConfigNodeKind::SEQUENCE) return Elements{};
            if (kind == TavConfigNodeKind::MAP) return Members{};
            return TavConfigScalarValue{};
        }

        TavConfigNodeKind kind;
        std::string name;
        std::string source_file;
        std::string tag;
        std::string reserved;
        // -1 marks a node whose source line was never set.
        std::int64_t source_line = -1;
        Content content;
    };

    // Relies on the data type supplied by the base class. Only BINARY switches string reads and
    // writes to Base64.
    bool IsBinary() const { return GetDataType().GetBasicDataType() == TavConfigDataType::BINARY; }

    // First member of that name: a map may hold a name twice.
    const TavConfigNode* FindMember(const std::string& name) const {
        // Scans the members linearly in stored order. Comparing sizes first only skips names of
        // unequal length early.
        for (const auto& [memberName, node] : std::get<Members>(m_impl->content)) {
            if (memberName.size() == name.size() && memberName == name) return &node;
        }
        return nullptr;
    }

    std::shared_ptr<Impl> m_impl;
};

}  // namespace orv::configng
