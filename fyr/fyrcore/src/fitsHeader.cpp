#include "fitsHeader.hpp"

#include <tavbase/exceptionBuilder.hpp>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

namespace m1::fyrcore {

namespace {

constexpr std::uint64_t BLOCK = 2880;
constexpr std::size_t CARD = 80;
// Far beyond a header of 999 columns; a longer one is the library's to judge.
constexpr std::uint64_t MAX_HEADER_BLOCKS = 1000;
constexpr std::int64_t MAX_AXES = 999;
constexpr std::int64_t MAX_FIELDS = 999;

// The keyword values of one header, and where its data begin.
struct Header {
    std::map<std::string, std::string> values;
    std::uint64_t data = 0;
};

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Reads the header at `offset`; nothing when it has no END card in the file
// or within the bound.
std::optional<Header> ReadHeader(std::ifstream& in, std::uint64_t offset, std::uint64_t size) {
    Header header;
    char block[BLOCK];
    for (std::uint64_t b = 0; b < MAX_HEADER_BLOCKS && offset + (b + 1) * BLOCK <= size; ++b) {
        in.seekg(static_cast<std::streamoff>(offset + b * BLOCK));
        if (!in.read(block, BLOCK)) return std::nullopt;
        for (std::size_t c = 0; c < BLOCK; c += CARD) {
            const std::string card(block + c, CARD);
            const std::string keyword = Trim(card.substr(0, 8));
            if (keyword == "END") {
                header.data = offset + (b + 1) * BLOCK;
                return header;
            }
            if (card.compare(8, 2, "= ") != 0 || header.values.count(keyword) != 0) continue;
            std::string value = card.substr(10);
            if (Trim(value).rfind('\'', 0) != 0) value = value.substr(0, value.find('/'));
            header.values.emplace(keyword, Trim(value));
        }
    }
    return std::nullopt;
}

class Checker {
public:
    Checker(const std::string& path, const Header& header, const char* hdu)
        : m_path(path), m_header(header), m_hdu(hdu) {}

    // The keyword's value, a plain integer in [low, high].
    std::int64_t Int(const std::string& keyword, std::int64_t low, std::int64_t high) const {
        const auto found = m_header.values.find(keyword);
        if (found == m_header.values.end()) Fail(keyword + " is missing");
        const std::string& text = found->second;
        std::int64_t value = 0;
        const char* first = text.data() + (text.rfind('+', 0) == 0 ? 1 : 0);
        const char* last = text.data() + text.size();
        const auto [end, error] = std::from_chars(first, last, value);
        if (text.empty() || error != std::errc() || end != last) {
            Fail(keyword + " = '" + text.substr(0, 70) + "' is not an integer");
        }
        if (value < low || value > high) {
            Fail(keyword + " = " + text + " is outside " + std::to_string(low) + ".." + std::to_string(high));
        }
        return value;
    }

    // Bytes of the data unit the header describes.
    std::uint64_t DataBytes(bool extension) const {
        const std::int64_t bitpix = Int("BITPIX", -64, 64);
        if (bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != 64 && bitpix != -32 && bitpix != -64) {
            Fail("BITPIX = " + std::to_string(bitpix) + " is not 8, 16, 32, 64, -32 or -64");
        }
        const std::int64_t naxis = Int("NAXIS", 0, MAX_AXES);
        std::uint64_t count = naxis == 0 ? 0 : 1;
        bool overflow = false;
        for (std::int64_t i = 1; i <= naxis; ++i) {
            const auto axis = static_cast<std::uint64_t>(Int("NAXIS" + std::to_string(i), 0, INT64_MAX));
            overflow = overflow || __builtin_mul_overflow(count, axis, &count);
        }
        std::uint64_t bytes = 0;
        if (extension) {
            const auto pcount = static_cast<std::uint64_t>(Int("PCOUNT", 0, INT64_MAX));
            const auto gcount = static_cast<std::uint64_t>(Int("GCOUNT", 0, INT64_MAX));
            overflow = overflow || __builtin_add_overflow(count, pcount, &count) ||
                       __builtin_mul_overflow(count, gcount, &count);
            const auto xtension = m_header.values.find("XTENSION");
            if (xtension != m_header.values.end() && xtension->second.find("TABLE") != std::string::npos) {
                Int("TFIELDS", 0, MAX_FIELDS);
            }
        }
        overflow = overflow || __builtin_mul_overflow(count, static_cast<std::uint64_t>(std::abs(bitpix) / 8), &bytes);
        if (overflow) Fail("the axes describe more data than any file holds");
        return bytes;
    }

    void RequireData(std::uint64_t bytes, std::uint64_t size) const {
        const std::uint64_t present = size > m_header.data ? size - m_header.data : 0;
        if (bytes > present) {
            KOP_THROW("Truncated FITS file <" + m_path + ">: the " + m_hdu + " header promises " +
                      std::to_string(bytes) + " data bytes, " + std::to_string(present) + " present.");
        }
    }

private:
    [[noreturn]] void Fail(const std::string& what) const {
        KOP_THROW("Malformed FITS file <" + m_path + ">: in the " + m_hdu + " header, " + what + ".");
    }

    const std::string& m_path;
    const Header& m_header;
    const char* m_hdu;
};

}  // namespace

void CheckFitsHeaders(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char start[8] = {};
    if (!in || !in.read(start, sizeof start) || std::string(start, sizeof start) != "SIMPLE  ") return;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(in.tellg());
    const auto primary = ReadHeader(in, 0, size);
    if (!primary) return;
    const Checker first(path, *primary, "primary");
    const std::uint64_t bytes = first.DataBytes(false);
    first.RequireData(bytes, size);
    const std::uint64_t next = primary->data + (bytes + BLOCK - 1) / BLOCK * BLOCK;
    if (next + BLOCK > size) return;  // no extension
    in.seekg(static_cast<std::streamoff>(next));
    char xtension[8] = {};
    if (!in.read(xtension, sizeof xtension) || std::string(xtension, sizeof xtension) != "XTENSION") return;
    const auto extension = ReadHeader(in, next, size);
    if (!extension) return;
    const Checker second(path, *extension, "first extension's");
    second.RequireData(second.DataBytes(true), size);
}

}  // namespace m1::fyrcore
