#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kop {

// A value for the online database, in this order of alternatives: the signed
// and unsigned integers, bool, float, double, string, then vectors of the
// integers, of bool, of float and of double.
using DbValue = std::variant<std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint8_t, std::uint16_t,
                             std::uint32_t, std::uint64_t, bool, float, double, std::string,
                             std::vector<std::int8_t>, std::vector<std::int16_t>, std::vector<std::int32_t>,
                             std::vector<std::int64_t>, std::vector<std::uint8_t>, std::vector<std::uint16_t>,
                             std::vector<std::uint32_t>, std::vector<std::uint64_t>, std::vector<bool>,
                             std::vector<float>, std::vector<double>>;

static_assert(std::variant_size_v<DbValue> == 23);

}  // namespace kop
