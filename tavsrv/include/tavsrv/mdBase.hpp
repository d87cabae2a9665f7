/*
 * Holds the metadata of one typed data-point value: its default, an optional set of allowed values
 * and inclusive limits, on top of the base class's fields. The detail helpers choose, at compile
 * time, the registration name and the property-tree layout for bool, int, float, string, vectors
 * and TavMatrix2D. Values are written and read as value0, value1, … children, with NaN checks at
 * each entry point. from_ptree calls the base class first and then fills the typed fields.
 * validate applies only the checks that fit the type, and it checks limits only once m_checked is
 * set.
 */
#pragma once

#include "tav/common/tavMatrix2D.hpp"
#include "tav/config/tavDataPointMetadataBase.hpp"
#include "tav/config/tavDataPointMetadataFactory.hpp"
#include "tavbase/exceptions.hpp"

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace orv::config {

namespace detail {

// These traits select the vector and matrix branches of the if-constexpr chains below.
template <typename T>
struct IsVector : std::false_type {};
template <typename E>
struct IsVector<std::vector<E>> : std::true_type {};

template <typename T>
struct IsMatrix : std::false_type {};
template <typename E>
struct IsMatrix<common::datatypes::TavMatrix2D<E>> : std::true_type {};

// The scalars whose metadata this layer converts itself and whose limits
// span a range of the type.
template <typename T>
inline constexpr bool IS_RANGED_SCALAR = std::is_same_v<T, bool> || std::is_same_v<T, int> || std::is_same_v<T, float>;

// Any element type not listed here, for example long long or plain char, fails the static_assert
// when the template is instantiated.
template <typename E>
constexpr const char* ElementName() {
    if constexpr (std::is_same_v<E, signed char>) return "Int8";
    else if constexpr (std::is_same_v<E, short>) return "Int16";
    else if constexpr (std::is_same_v<E, int>) return "Int32";
    else if constexpr (std::is_same_v<E, long>) return "Int64";
    else if constexpr (std::is_same_v<E, unsigned char>) return "UInt8";
    else if constexpr (std::is_same_v<E, unsigned short>) return "UInt16";
    else if constexpr (std::is_same_v<E, unsigned int>) return "UInt32";
    else if constexpr (std::is_same_v<E, unsigned long>) return "UInt64";
    else if constexpr (std::is_same_v<E, float>) return "Float";
    else if constexpr (std::is_same_v<E, double>) return "Double";
    else {
        static_assert(std::is_same_v<E, std::string>, "not a metadata element type");
        return "String";
    }
}

// For example, std::vector<float> gives "MdArrayFloat" and TavMatrix2D<double> gives
// "MdMatrixDouble". A scalar type other than bool, int, float or string fails to compile.
template <typename T>
std::string RegistrationName() {
    if constexpr (std::is_same_v<T, bool>) return "MdBool";
    else if constexpr (std::is_same_v<T, int>) return "MdInt32";
    else if constexpr (std::is_same_v<T, float>) return "MdFloat";
    else if constexpr (std::is_same_v<T, std::string>) return "MdString";
    else if constexpr (IsVector<T>::value) return std::string("MdArray") + ElementName<typename T::value_type>();
    else {
        static_assert(IsMatrix<T>::value, "not a metadata value type");
        return std::string("MdMatrix") + ElementName<typename T::element_type>();
    }
}

// NaN has no place in an ordered set: it compares false with everything,
// which breaks the set's ordering. As a limit it is allowed and never
// rejects a value (no comparison with it holds).
template <typename T>
bool ContainsNan(const T& value) {
    if constexpr (std::is_floating_point_v<T>) {
        return std::isnan(value);
    } else if constexpr (IsVector<T>::value) {
        for (const auto& e : value) {
            if (ContainsNan(e)) return true;
        }
        return false;
    } else if constexpr (IsMatrix<T>::value) {
        // A matrix contains a NaN when any element of its flat element vector does.
        return ContainsNan(value.Elements());
    } else {
        return false;
    }
}

// Property-tree form of one value: a scalar is the node's text, a vector its
// children value0, value1, ..., a matrix "rows", "cols" and its elements the
// same way, row by row.
template <typename T>
void PutValue(boost::property_tree::ptree& node, const T& value) {
    if constexpr (IsVector<T>::value) {
        // Each element gets its own child and is written recursively, so the elements of a vector
        // of vectors nest one level deeper.
        for (std::size_t i = 0; i < value.size(); ++i) PutValue(node.add_child("value" + std::to_string(i), {}), value[i]);
    } else if constexpr (IsMatrix<T>::value) {
        // Rows and columns go first. The elements are then put as plain text children in row
        // order, not through a recursive PutValue.
        node.put("rows", value.Rows());
        node.put("cols", value.Cols());
        const auto& elements = value.Elements();
        for (std::size_t i = 0; i < elements.size(); ++i) node.put("value" + std::to_string(i), elements[i]);
    } else {
        node.put_value(value);
    }
}

template <typename T>
T GetValue(const boost::property_tree::ptree& node) {
    if constexpr (IsVector<T>::value) {
        T out;
        // Reading stops at the first missing index: with children value0, value1 and value3, only
        // two elements are read. A node with no children yields an empty vector.
        for (std::size_t i = 0;; ++i) {
            const auto child = node.get_child_optional("value" + std::to_string(i));
            if (!child) return out;
            out.push_back(GetValue<typename T::value_type>(*child));
        }
    } else if constexpr (IsMatrix<T>::value) {
        using E = typename T::element_type;
        const auto rows = node.get<std::size_t>("rows");
        const auto cols = node.get<std::size_t>("cols");
        std::vector<E> elements;
        // All rows*cols elements must be present. Children past that count are ignored.
        for (std::size_t i = 0; i < rows * cols; ++i) {
            const auto child = node.get_child_optional("value" + std::to_string(i));
            if (!child) throw boost::property_tree::ptree_bad_data("Matrix element value" + std::to_string(i) + " missing", 0);
            elements.push_back(child->template get_value<E>());
        }
        return T(rows, cols, std::move(elements));
    } else if constexpr (std::is_floating_point_v<T>) {
        // The stream conversion writes NaN and infinities as "nan", "inf",
        // "-inf" but does not read them back.
        if (const auto value = node.get_value_optional<T>()) return *value;
        // Fallback for text the stream conversion rejects: "inf" becomes infinity. The text must
        // be consumed completely, so "1.5x" stops at 'x' and is rejected.
        const std::string& text = node.data();
        T value{};
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
            throw boost::property_tree::ptree_bad_data("conversion of \"" + text + "\" to a floating-point value failed",
                                                       text);
        }
        return value;
    } else {
        // bool, int and string are read through the tree's stream conversion, which throws
        // ptree_bad_data on unreadable text.
        return node.get_value<T>();
    }
}

}  // namespace detail

// Metadata of one typed value: its default, the values it may take, its
// inclusive limits and (from the base) the largest length of a text or vector.
template <typename T>
class MdBase : public TavDataPointMetadataBase {
public:
    using ValueType = T;

    // Ranged scalars start with limits spanning the whole type, from false to true for bool, so
    // unset limits reject nothing. Other types keep value-initialized limits.
    MdBase() {
        if constexpr (detail::IS_RANGED_SCALAR<T>) {
            m_min_limit = std::numeric_limits<T>::lowest();
            m_max_limit = std::numeric_limits<T>::max();
        }
    }
    explicit MdBase(const std::string& instanceName) : MdBase() { setInstanceName(instanceName); }
    MdBase(const MdBase&) = default;
    MdBase& operator=(const MdBase&) = default;
    ~MdBase() override = default;

    // getTypeImplementation passes this name to the factory to find its type.
    static std::string getRegistrationClassName() { return detail::RegistrationName<T>(); }

    TavMetadataType getTypeImplementation() const override {
        return TavDataPointMetadataFactory::getTypeFromString(getRegistrationClassName());
    }

    // The limits are written only while checked. Allowed values use the same value<N> layout as
    // vectors, in the set's sorted order.
    boost::property_tree::ptree get_property_tree() const override {
        boost::property_tree::ptree tree = TavDataPointMetadataBase::get_property_tree();
        detail::PutValue(tree.put_child("defaultValue", {}), m_default_value);
        if (m_checked) {
            detail::PutValue(tree.put_child("maxLimit", {}), m_max_limit);
            detail::PutValue(tree.put_child("minLimit", {}), m_min_limit);
        }
        if (!m_allowed_values.empty()) {
            boost::property_tree::ptree allowed;
            std::size_t index = 0;
            for (const T& value : m_allowed_values) {
                detail::PutValue(allowed.add_child("value" + std::to_string(index++), {}), value);
            }
            tree.add_child("allowedValues", allowed);
        }
        if (m_checked) tree.put("checked", "true");
        return tree;
    }

    void from_ptree(const boost::property_tree::ptree& tree) override {
        TavDataPointMetadataBase::from_ptree(tree);
        // Resetting first means a missing default, or one the catch below swallows, leaves T{}
        // rather than an earlier value.
        m_default_value = T{};
        if (const auto node = tree.get_child_optional("defaultValue")) {
            try {
                m_default_value = detail::GetValue<T>(*node);
            } catch (const boost::property_tree::ptree_error&) {
                // An unreadable default falls back to zero of the type.
            }
        }
        // Unlike the default, an unreadable limit is not caught, and its ptree error reaches the
        // caller.
        if (const auto node = tree.get_child_optional("maxLimit")) m_max_limit = detail::GetValue<T>(*node);
        if (const auto node = tree.get_child_optional("minLimit")) m_min_limit = detail::GetValue<T>(*node);
        // Values read here are merged into the set already held. If one throws, the values
        // inserted before it stay.
        if (const auto allowed = tree.get_child_optional("allowedValues")) {
            for (std::size_t i = 0;; ++i) {
                const auto node = allowed->get_child_optional("value" + std::to_string(i));
                if (!node) break;
                m_allowed_values.insert(ReadAllowedValue(*node));
            }
        }
        if (const auto node = tree.get_child_optional("checked")) m_checked = node->get_value<bool>();
        // A limit narrower than the type's range turns checking on even if "checked" is false or
        // absent. For an int with minLimit 0, 0 differs from the lowest int, so m_checked becomes
        // true. A NaN limit also differs, and since no comparison with it holds, it rejects
        // nothing.
        if constexpr (detail::IS_RANGED_SCALAR<T>) {
            if (!m_checked && (m_min_limit != std::numeric_limits<T>::lowest() || m_max_limit != std::numeric_limits<T>::max())) {
                m_checked = true;
            }
        }
    }

    // bool is checked only against the allowed values. int and float are checked against the
    // allowed values and, when checked, the limits. Strings are checked against the allowed values
    // and their length; vectors only by length.
    void validate(const T& value) const {
        if constexpr (std::is_same_v<T, bool>) {
            validateAllowedValues(value);
        } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, float>) {
            validateAllowedValues(value);
            if (m_checked) validateLimits(value);
        } else if constexpr (std::is_same_v<T, std::string>) {
            validateAllowedValues(value);
            validateSizeVector(value.size());
        } else if constexpr (detail::IsVector<T>::value) {
            validateSizeVector(value.size());
        }
        // Matrices carry no constraint this layer checks.
    }

    const T& getDefaultValue() const { return m_default_value; }
    void setDefaultValue(const T& value) { m_default_value = value; }

    const std::set<T>& getAllowedValues() const { return m_allowed_values; }
    // Taken as a list: a set would already have folded a NaN into another
    // element.
    void setAllowedValues(const std::vector<T>& values) {
        // Every value is checked before the set is replaced, so a NaN anywhere in the list leaves
        // the old set untouched.
        for (const T& value : values) RefuseNan(value);
        m_allowed_values = std::set<T>(values.begin(), values.end());
    }
    void addAllowedValue(const T& value) {
        RefuseNan(value);
        m_allowed_values.insert(value);
    }

    const T& getMaxLimit() const { return m_max_limit; }
    void setMaxLimit(const T& value) { m_max_limit = value; }
    const T& getMinLimit() const { return m_min_limit; }
    void setMinLimit(const T& value) { m_min_limit = value; }

private:
    static void RefuseNan(const T& value) {
        if (detail::ContainsNan(value)) {
            TAV_THROW(TavConfigException, "NaN is not accepted as an allowed value");
        }
    }

    // NaN is rejected as a ptree error here so that from_ptree's caller handles it like any other
    // unreadable node.
    static T ReadAllowedValue(const boost::property_tree::ptree& node) {
        T value = detail::GetValue<T>(node);
        if (detail::ContainsNan(value)) {
            throw boost::property_tree::ptree_bad_data("NaN is not accepted in allowedValues", node.data());
        }
        return value;
    }

    void validateAllowedValues(const T& value) const {
        // A NaN would compare equivalent to the first element of the set.
        if (!m_allowed_values.empty() && (detail::ContainsNan(value) || m_allowed_values.count(value) == 0)) {
            TAV_THROW(TavConfigAllowedValuesException);
        }
    }

    void validateLimits(const T& value) const {
        if constexpr (detail::IS_RANGED_SCALAR<T>) {
            // Both limits are inclusive: with limits 0 and 10, the value 10 passes and 10.5 (for a
            // float) is rejected.
            if (value < m_min_limit || value > m_max_limit) {
                TAV_THROW(TavConfigLimitOutOfBoundsException, "The value is outside the allowed range");
            }
        }
    }

    void validateSizeVector(std::uint64_t length) const {
        // m_max_vector_size comes from the base class. A string is measured by its size(), the
        // number of chars it holds.
        if (length > m_max_vector_size) {
            TAV_THROW(TavConfigLimitOutOfBoundsException, "The vector is longer than the maximum size");
        }
    }

    T m_default_value{};
    // The set is ordered by T's operator<, which is why a NaN is kept out of it.
    std::set<T> m_allowed_values;
    T m_max_limit{};
    T m_min_limit{};
};

}  // namespace orv::config
