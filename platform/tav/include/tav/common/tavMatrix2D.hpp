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
    static constexpr bool kShared = std::is_arithmetic_v<E>;
    using Storage = std::conditional_t<kShared, std::shared_ptr<const std::vector<E>>, std::vector<E>>;

public:
    using element_type = E;

    TavMatrix2D() : TavMatrix2D(0, 0, {}) {}

    TavMatrix2D(std::size_t rows, std::size_t cols, std::vector<E> elements) : rows_(rows), cols_(cols) {
        if (elements.size() != rows * cols) {
            throw std::invalid_argument("Matrix of " + std::to_string(rows) + "x" + std::to_string(cols) +
                                        " given " + std::to_string(elements.size()) + " elements");
        }
        if constexpr (kShared) {
            elements_ = std::make_shared<const std::vector<E>>(std::move(elements));
        } else {
            elements_ = std::move(elements);
        }
    }

    std::size_t Rows() const { return rows_; }
    std::size_t Cols() const { return cols_; }

    const std::vector<E>& Elements() const {
        if constexpr (kShared) {
            return *elements_;
        } else {
            return elements_;
        }
    }

    const E& At(std::size_t row, std::size_t col) const { return Elements().at(row * cols_ + col); }

    // Whether two numeric matrices use one element storage.
    bool SharesStorageWith(const TavMatrix2D& other) const {
        if constexpr (kShared) {
            return elements_ == other.elements_;
        } else {
            return false;
        }
    }

    friend bool operator==(const TavMatrix2D& a, const TavMatrix2D& b) {
        return a.rows_ == b.rows_ && a.cols_ == b.cols_ && a.Elements() == b.Elements();
    }

    // Dimensions first, then the elements: an ordering that lets matrices
    // stand in an allowed-values set.
    friend bool operator<(const TavMatrix2D& a, const TavMatrix2D& b) {
        if (a.rows_ != b.rows_) return a.rows_ < b.rows_;
        if (a.cols_ != b.cols_) return a.cols_ < b.cols_;
        return a.Elements() < b.Elements();
    }

private:
    std::size_t rows_;
    std::size_t cols_;
    Storage elements_;
};

}  // namespace orv::common::datatypes
