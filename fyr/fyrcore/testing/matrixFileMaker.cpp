/*
 * Builds test inputs by hand: FITS headers made of 80-byte cards padded to 2880-byte blocks, and
 * gzip files whose deflate body is written in pieces. WriteGzipBomb puts a gzip header and trailer
 * around a raw Deflater stream. It compresses one megabyte piece of zeros once and writes that
 * output again for each further megabyte. The CRC of each piece is folded into the running CRC
 * with crc32_combine, so the expanded bytes are never read back. One Deflater must serve every
 * piece of a stream, because its last piece, made with Z_FINISH, closes the stream that the first
 * piece began.
 */
#include "m1/fyrcore/testing/matrixFileMaker.hpp"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace m1::fyrcore::testing {

namespace {

constexpr std::size_t BLOCK = 2880;
constexpr std::size_t CARD = 80;
// 1 MiB of zeros for each repeated piece; any zeros left below this go into the final piece.
constexpr std::uint64_t ZERO_CHUNK = std::uint64_t{1} << 20;

// Raw deflate of one piece of a stream; a full flush ends each piece on a
// byte boundary with nothing carried over, so that a piece of the same bytes
// compresses the same and may be repeated.
class Deflater {
public:
    Deflater() {
        // Negative window bits give a raw deflate stream with no zlib header or trailer, so
        // WriteGzipBomb can write the gzip framing itself.
        constexpr int RAW_WINDOW = -15;
        if (deflateInit2(&m_stream, Z_BEST_COMPRESSION, Z_DEFLATED, RAW_WINDOW, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("deflateInit2 failed");
        }
    }
    ~Deflater() { deflateEnd(&m_stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    std::string Piece(const std::string& bytes, int flush) {
        // Sized from deflateBound plus room for the flush marker, so that one deflate call takes
        // all the input; the unused tail is cut off after the call.
        std::string out(deflateBound(&m_stream, bytes.size()) + 64, '\0');
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        m_stream.avail_in = static_cast<uInt>(bytes.size());
        m_stream.next_out = reinterpret_cast<Bytef*>(out.data());
        m_stream.avail_out = static_cast<uInt>(out.size());
        const int result = deflate(&m_stream, flush);
        if (result != Z_OK && result != Z_STREAM_END) throw std::runtime_error("deflate failed");
        out.resize(out.size() - m_stream.avail_out);
        return out;
    }

private:
    z_stream m_stream{};
};

std::string LittleEndian(std::uint32_t v) {
    std::string s(4, '\0');
    // Byte i holds bits 8i to 8i+7, as the gzip trailer fields need: 0x01020304 becomes 04 03 02
    // 01.
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

uLong Crc(const std::string& bytes) {
    return crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
}

}  // namespace

std::string FitsHeader(const std::vector<std::pair<std::string, std::string>>& cards) {
    std::string h;
    for (const auto& [key, value] : cards) {
        std::string card = key;
        // The keyword is padded or cut to 8 columns and the value follows "= ". A card longer than
        // 80 columns is cut. Example: FitsImageHeader's five cards plus END fill 480 bytes, padded
        // with spaces to 2880.
        card.resize(8, ' ');
        card += "= " + value;
        card.resize(CARD, ' ');
        h += card;
    }
    h += std::string("END").append(CARD - 3, ' ');
    h.resize((h.size() + BLOCK - 1) / BLOCK * BLOCK, ' ');
    return h;
}

std::string FitsImageHeader(std::int64_t rows, std::int64_t cols) {
    return FitsHeader({{"SIMPLE", "T"},
                       {"BITPIX", "-32"},
                       {"NAXIS", "2"},
                       {"NAXIS1", std::to_string(cols)},
                       {"NAXIS2", std::to_string(rows)}});
}

void WriteGzipBomb(const std::string& path, const std::string& head, std::uint64_t zeros) {
    std::ofstream out(path, std::ios::binary);
    out << std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);  // gzip, deflate, no name
    Deflater deflater;
    out << deflater.Piece(head, Z_FULL_FLUSH);
    uLong crc = Crc(head);
    const std::string chunk(ZERO_CHUNK, '\0');
    const uLong chunk_crc = Crc(chunk);
    const std::string piece = deflater.Piece(chunk, Z_FULL_FLUSH);
    // Example: 2.5 MiB of zeros writes the piece twice and leaves 0.5 MiB for the final piece.
    // With zero zeros the loop writes nothing, and an empty Z_FINISH piece ends the stream.
    for (std::uint64_t left = zeros; left >= ZERO_CHUNK; left -= ZERO_CHUNK) {
        out << piece;
        crc = crc32_combine(crc, chunk_crc, static_cast<z_off_t>(ZERO_CHUNK));
    }
    const std::string rest(zeros % ZERO_CHUNK, '\0');
    out << deflater.Piece(rest, Z_FINISH);
    crc = crc32_combine(crc, Crc(rest), static_cast<z_off_t>(rest.size()));
    // The gzip trailer holds the CRC-32 and then the total uncompressed length, which the cast
    // keeps modulo 2^32.
    out << LittleEndian(static_cast<std::uint32_t>(crc)) << LittleEndian(static_cast<std::uint32_t>(head.size() + zeros));
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace m1::fyrcore::testing
