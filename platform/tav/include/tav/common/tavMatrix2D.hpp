#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace orv::common::datatypes {

// Two-dimensional matrix value, row-major. Copies of a numeric matrix share
// their element storage (metadata copies are frequent and never write into
// the elements); a text matrix copies its texts.
template <typename E>
class TavMatrix2D {
    static constexpr bool SHARED = std::is_arithmetic_v<E>;
    using Storage = std::conditional_t<SHARED, std::shared_ptr<const std::vector<E>>, std::vector<E>>;

public:
    using element_type = E;

    TavMatrix2D() : TavMatrix2D(0, 0, {}) {}

    TavMatrix2D(std::size_t rows, std::size_t cols, std::vector<E> elements) : m_rows(rows), m_cols(cols) {
        if (elements.size() != rows * cols) {
            throw std::invalid_argument("Matrix of " + std::to_string(rows) + "x" + std::to_string(cols) +
                                        " given " + std::to_string(elements.size()) + " elements");
        }
        if constexpr (SHARED) {
            m_elements = std::make_shared<const std::vector<E>>(std::move(elements));
        } else {
            m_elements = std::move(elements);
        }
    }

    std::size_t Rows() const { return m_rows; }
    std::size_t Cols() const { return m_cols; }

    const std::vector<E>& Elements() const {
        if constexpr (SHARED) {
            return *m_elements;
        } else {
            return m_elements;
        }
    }

    const E& At(std::size_t row, std::size_t col) const { return Elements().at(row * m_cols + col); }

    // Whether two numeric matrices use one element storage.
    bool SharesStorageWith(const TavMatrix2D& other) const {
        if constexpr (SHARED) {
            return m_elements == other.m_elements;
        } else {
            return false;
        }
    }

    friend bool operator==(const TavMatrix2D& a, const TavMatrix2D& b) {
        return a.m_rows == b.m_rows && a.m_cols == b.m_cols && a.Elements() == b.Elements();
    }

    // Dimensions first, then the elements: an ordering that lets matrices
    // stand in an allowed-values set.
    friend bool operator<(const TavMatrix2D& a, const TavMatrix2D& b) {
        if (a.m_rows != b.m_rows) return a.m_rows < b.m_rows;
        if (a.m_cols != b.m_cols) return a.m_cols < b.m_cols;
        return a.Elements() < b.Elements();
    }

private:
    std::size_t m_rows;
    std::size_t m_cols;
    Storage m_elements;
};

}  // namespace orv::common::datatypes
