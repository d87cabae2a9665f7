/*
 * Checks a FITS file's primary header, and the first extension's header when asked, before the
 * FITS library reads them. It reads 80-byte cards block by block up to END and validates BITPIX,
 * NAXIS and the axis sizes. It computes the data size with overflow checks and refuses data that
 * are truncated or larger than a given limit. CheckFitsHeaders returns the padded end of the last
 * checked unit. It returns 0 when the file does not start as FITS or a header cannot be read,
 * leaving those cases to the library.
 */
#include "fitsHeader.hpp"

#include <tavbase/exceptionBuilder.hpp>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>

namespace m1::fyrcore {

namespace {

// A block holds 36 cards of 80 bytes.
constexpr std::uint64_t BLOCK = 2880;
constexpr std::size_t CARD = 80;
// Far beyond a header of 999 columns; a longer one is the library's to judge.
constexpr std::uint64_t MAX_HEADER_BLOCKS = 1000;
// FITS keyword indices have at most three digits, so 999 bounds the axis and field counts.
constexpr std::int64_t MAX_AXES = 999;
constexpr std::int64_t MAX_FIELDS = 999;

// The keyword values of one header, and where its data begin.
struct Header {
    std::map<std::string, std::string> values;
    // Byte offset just past the header's last block, where the data begin.
    std::uint64_t data = 0;
};

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    // For example, "  T  " becomes "T", and an all-blank string becomes empty.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Reads the header at `offset`; nothing when it has no END card in the file
// or within the bound.
std::optional<Header> ReadHeader(FitsBytes& bytes, std::uint64_t offset) {
    Header header;
    char block[BLOCK];
    for (std::uint64_t b = 0; b < MAX_HEADER_BLOCKS; ++b) {
        // The end of block b. With offset 0, block 0 ends at 2880.
        const std::uint64_t end = offset + (b + 1) * BLOCK;
        // A file that cannot supply the whole block yields no header.
        if (bytes.Reach(end) < end || !bytes.Read(block, BLOCK, offset + b * BLOCK)) return std::nullopt;
        for (std::size_t c = 0; c < BLOCK; c += CARD) {
            const std::string card(block + c, CARD);
            const std::string keyword = Trim(card.substr(0, 8));
            if (keyword == "END") {
                // Headers fill whole blocks, so the data begin after the block that holds END.
                header.data = end;
                return header;
            }
            // Only cards with "= " in columns 9 and 10 carry values. The first card for a keyword
            // wins, and later duplicates are ignored.
            if (card.compare(8, 2, "= ") != 0 || header.values.count(keyword) != 0) continue;
            std::string value = card.substr(10);
            // An unquoted value loses its comment after '/', so "   4 / axes" becomes "4". A
            // quoted value is kept whole because it may itself contain '/'.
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
        // from_chars rejects a leading '+', so it is skipped: "+12" reads as 12.
        const char* first = text.data() + (text.rfind('+', 0) == 0 ? 1 : 0);
        const char* last = text.data() + text.size();
        const auto [end, error] = std::from_chars(first, last, value);
        // end != last rejects trailing text such as "12.0" or "12 x".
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
        // NAXIS = 0 means no data. With NAXIS1 = 100, NAXIS2 = 3 and BITPIX = -32, the data are
        // 300 * 4 = 1200 bytes.
        std::uint64_t count = naxis == 0 ? 0 : 1;
        bool overflow = false;
        for (std::int64_t i = 1; i <= naxis; ++i) {
            const auto axis = static_cast<std::uint64_t>(Int("NAXIS" + std::to_string(i), 0, INT64_MAX));
            // Once set, overflow stays set, but every remaining NAXISn is still read and
            // range-checked.
            overflow = overflow || __builtin_mul_overflow(count, axis, &count);
        }
        std::uint64_t bytes = 0;
        if (extension) {
            const std::uint64_t rows_bytes = count;
            const auto pcount = static_cast<std::uint64_t>(Int("PCOUNT", 0, INT64_MAX));
            const auto gcount = static_cast<std::uint64_t>(Int("GCOUNT", 0, INT64_MAX));
            // An extension's element count is (axis product + PCOUNT) * GCOUNT.
            overflow = overflow || __builtin_add_overflow(count, pcount, &count) ||
                       __builtin_mul_overflow(count, gcount, &count);
            const auto xtension = m_header.values.find("XTENSION");
            if (xtension != m_header.values.end() && xtension->second.find("TABLE") != std::string::npos) {
                // The value is only range-checked here.
                Int("TFIELDS", 0, MAX_FIELDS);
            }
            // The heap lies after the rows: a THEAP inside them would read
            // row bytes as heap data.
            if (!overflow && m_header.values.count("THEAP") != 0 && rows_bytes <= INT64_MAX - pcount) {
                Int("THEAP", static_cast<std::int64_t>(rows_bytes), static_cast<std::int64_t>(rows_bytes + pcount));
            }
        }
        // The element size is |BITPIX| / 8, so BITPIX = -64 gives 8 bytes per element.
        overflow = overflow || __builtin_mul_overflow(count, static_cast<std::uint64_t>(std::abs(bitpix) / 8), &bytes);
        if (overflow) Fail("the axes describe more data than any file holds");
        return bytes;
    }

    // Where data of `bytes` bytes that begin after this header end, padded.
    std::uint64_t End(std::uint64_t bytes) const { return m_header.data + (bytes + BLOCK - 1) / BLOCK * BLOCK; }

    void RequireData(std::uint64_t bytes, FitsBytes& file) const {
        const std::uint64_t reached = file.Reach(m_header.data + bytes);
        // Present is how many data bytes the file reaches past the header, or 0 when it ends
        // earlier.
        const std::uint64_t present = reached > m_header.data ? reached - m_header.data : 0;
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

// A compressed file expands to what its headers promise: refused before
// that is expanded when it is more than the caller's matrix takes.
void CheckLimit(const std::string& path, std::uint64_t bytes, const DataLimit* limit) {
    // A null limit, used for plain files, skips the check.
    if (limit == nullptr || bytes <= limit->bytes) return;
    KOP_THROW("Compressed FITS file <" + path + "> would expand to " + std::to_string(bytes) + " data bytes; " +
              limit->matrix + " takes at most " + std::to_string(limit->bytes) + ".");
}

}  // namespace

std::uint64_t CheckFitsHeaders(FitsBytes& bytes, const std::string& path, FitsHdu hdu, const DataLimit* limit) {
    char start[8] = {};
    // Every FITS file begins with the 8 bytes "SIMPLE  ".
    if (bytes.Reach(sizeof start) < sizeof start || !bytes.Read(start, sizeof start, 0) ||
        std::string(start, sizeof start) != "SIMPLE  ") {
        // A return of 0 leaves the file to the library to open and report on.
        return 0;
    }
    const auto primary = ReadHeader(bytes, 0);
    if (!primary) return 0;
    const Checker first(path, *primary, "primary");
    const std::uint64_t primary_bytes = first.DataBytes(false);
    // The limit is checked before RequireData, so a compressed file is refused before its data are
    // expanded.
    CheckLimit(path, primary_bytes, limit);
    first.RequireData(primary_bytes, bytes);
    const std::uint64_t next = first.End(primary_bytes);
    // For the primary unit, the result is the padded end of its data.
    if (hdu == FitsHdu::PRIMARY) return next;
    // No extension: the library says so.
    if (bytes.Reach(next + BLOCK) < next + BLOCK) return next;
    char xtension[8] = {};
    // A following block that does not start with XTENSION returns 0 and is left to the library.
    if (!bytes.Read(xtension, sizeof xtension, next) || std::string(xtension, sizeof xtension) != "XTENSION") return 0;
    const auto extension = ReadHeader(bytes, next);
    if (!extension) return 0;
    const Checker second(path, *extension, "first extension's");
    const std::uint64_t extension_bytes = second.DataBytes(true);
    // The limit covers the primary and extension data together.
    CheckLimit(path, primary_bytes + extension_bytes, limit);
    second.RequireData(extension_bytes, bytes);
    return second.End(extension_bytes);
}

}  // namespace m1::fyrcore
