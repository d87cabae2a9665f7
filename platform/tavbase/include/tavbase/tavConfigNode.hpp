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

    explicit TavConfigNode(TavConfigNodeKind kind) : impl_(std::make_shared<Impl>(kind)) { InitData(); }

    TavConfigNodeKind GetKind() const override { return impl_->kind; }

    std::size_t GetSize() const override {
        if (impl_->kind == TavConfigNodeKind::SEQUENCE) return std::get<Elements>(impl_->content).size();
        if (impl_->kind == TavConfigNodeKind::MAP) return std::get<Members>(impl_->content).size();
        throw TavConfigTypeError("GetSize() not supported on non sequence/map nodes");
    }

    bool Has(const std::string& name) const {
        if (impl_->kind != TavConfigNodeKind::MAP) {
            throw TavConfigTypeError("Member existence by name is supported only on MAP nodes");
        }
        return FindMember(name) != nullptr;
    }

    TavConfigNode& operator[](const std::string& name) {
        return const_cast<TavConfigNode&>(std::as_const(*this)[name]);
    }
    const TavConfigNode& operator[](const std::string& name) const {
        if (impl_->kind != TavConfigNodeKind::MAP) {
            throw TavConfigTypeError("Member access by name not supported on non map nodes");
        }
        const TavConfigNode* member = FindMember(name);
        if (member == nullptr) throw TavConfigNotFoundError("Member " + name + " not defined in node " + impl_->name);
        return *member;
    }

    TavConfigNode& operator[](std::size_t index) { return const_cast<TavConfigNode&>(std::as_const(*this)[index]); }
    const TavConfigNode& operator[](std::size_t index) const {
        if (impl_->kind != TavConfigNodeKind::SEQUENCE) {
            throw TavConfigTypeError("Member access by index not supported on non sequence nodes");
        }
        const auto& elements = std::get<Elements>(impl_->content);
        if (index >= elements.size()) {
            throw TavConfigNotFoundError("Element with index " + std::to_string(index) + " not defined in node " +
                                         impl_->name);
        }
        return elements[index];
    }

    const TavConfigScalarValue& GetScalarValueImpl() const {
        if (impl_->kind != TavConfigNodeKind::SCALAR) {
            throw TavConfigTypeError("Invalid access to scalar value, node type is not SCALAR");
        }
        return std::get<TavConfigScalarValue>(impl_->content);
    }

    // T is int, bool, float (stored as double) or std::string; a text given
    // to a binary node is stored Base64-encoded.
    template <typename T>
    TavConfigNode& Assign(const T& value) {
        std::string reason = "disallowed by converter";
        bool assigned = false;
        if (impl_->kind == TavConfigNodeKind::SCALAR) {
            auto& scalar = std::get<TavConfigScalarValue>(impl_->content);
            try {
                if constexpr (std::is_same_v<T, std::string>) {
                    scalar = IsBinary() ? Binary::EncodeBase64(value) : value;
                } else if constexpr (std::is_same_v<T, float>) {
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
                                      " to node " + impl_->name + ", reason: " + reason);
        }
        PostAssign();
        return *this;
    }

    // T is int, bool, float or std::string; a binary node reads as its
    // decoded bytes.
    template <typename T>
    T As() const {
        std::string reason = "disallowed by converter";
        if (impl_->kind == TavConfigNodeKind::SCALAR) {
            const auto& scalar = GetScalarValueImpl();
            try {
                if constexpr (std::is_same_v<T, std::string>) {
                    if (IsBinary()) return scalar.As<Binary>().As<std::string>();
                }
                return scalar.As<T>();
            } catch (const std::exception& e) {
                reason = e.what();
            }
        }
        throw TavConfigValueError("Data type conversion to " + boost::core::demangle(typeid(T).name()) +
                                  " for node " + impl_->name + " failed, reason: " + reason);
    }

    // What the document's builders and readers use to make and change trees.
    const std::string& GetName() const { return impl_->name; }
    void SetName(const std::string& name) { impl_->name = name; }
    void SetSource(const std::string& file, std::int64_t line, const std::string& tag) {
        impl_->sourceFile = file;
        impl_->sourceLine = line;
        impl_->tag = tag;
    }
    const std::string& GetSourceFile() const { return impl_->sourceFile; }
    std::int64_t GetSourceLine() const { return impl_->sourceLine; }
    const std::string& GetTag() const { return impl_->tag; }
    void SetScalarValue(const TavConfigScalarValue& value) { std::get<TavConfigScalarValue>(impl_->content) = value; }
    Elements& GetElements() { return std::get<Elements>(impl_->content); }
    const Elements& GetElements() const { return std::get<Elements>(impl_->content); }
    Members& GetMembers() { return std::get<Members>(impl_->content); }
    const Members& GetMembers() const { return std::get<Members>(impl_->content); }
    // Whether two nodes share one implementation.
    bool IsSameNode(const TavConfigNode& other) const { return impl_ == other.impl_; }

private:
    using Content = std::variant<TavConfigScalarValue, Elements, Members>;

    struct Impl {
        explicit Impl(TavConfigNodeKind nodeKind) : kind(nodeKind), content(Initial(nodeKind)) {}

        static Content Initial(TavConfigNodeKind kind) {
            if (kind == TavConfigNodeKind::SEQUENCE) return Elements{};
            if (kind == TavConfigNodeKind::MAP) return Members{};
            return TavConfigScalarValue{};
        }

        TavConfigNodeKind kind;
        std::string name;
        std::string sourceFile;
        std::string tag;
        std::string reserved;
        std::int64_t sourceLine = -1;
        Content content;
    };

    bool IsBinary() const { return GetDataType().GetBasicDataType() == TavConfigDataType::kBinary; }

    // First member of that name: a map may hold a name twice.
    const TavConfigNode* FindMember(const std::string& name) const {
        for (const auto& [memberName, node] : std::get<Members>(impl_->content)) {
            if (memberName.size() == name.size() && memberName == name) return &node;
        }
        return nullptr;
    }

    std::shared_ptr<Impl> impl_;
};

}  // namespace orv::configng
