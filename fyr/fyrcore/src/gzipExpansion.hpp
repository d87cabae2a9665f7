#pragma once

#include "fitsHeader.hpp"

#include <koprt/regularFile.hpp>

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace m1::fyrcore {

// A gzip-compressed file expanded into memory as far as it is asked for and no
// further, so that what a file expands to can be judged by its first bytes
// before the rest is expanded. Concatenated members read as one stream.
class GzipExpansion : public FitsBytes {
public:
    // Reads `file`, which must outlive the expansion; throws kop::Exception
    // when zlib cannot start.
    explicit GzipExpansion(const kop::RegularFile& file);
    ~GzipExpansion() override;
    GzipExpansion(const GzipExpansion&) = delete;
    GzipExpansion& operator=(const GzipExpansion&) = delete;

    // Throws kop::Exception when the stream is not sound gzip data.
    std::uint64_t Reach(std::uint64_t end) override;
    bool Read(char* to, std::size_t size, std::uint64_t offset) override;
    std::uint64_t Expanded() const { return m_size; }

    // Hands over the expansion reached to `size` (zeros where the file ends
    // sooner), in memory from std::malloc that the caller frees.
    void* Release(std::uint64_t size);

private:
    void Grow(std::uint64_t end);
    bool Refill();

    const kop::RegularFile& m_file;
    std::uint64_t m_read = 0;  // of the file, so far
    z_stream m_stream{};
    bool m_input_done = false;  // the file is read to its end
    bool m_ended = false;       // so is the stream
    unsigned char m_input[1 << 16];
    unsigned char* m_data = nullptr;
    std::uint64_t m_size = 0;
    std::uint64_t m_capacity = 0;
};

// True when the file begins with the gzip magic bytes.
bool IsGzipFile(const kop::RegularFile& file);

}  // namespace m1::fyrcore
