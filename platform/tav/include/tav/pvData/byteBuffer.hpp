#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace epics::pvData {

// A byte buffer with a position and a limit. It either owns its storage or
// wraps bytes that stay the caller's (a value serialised without a copy).
class ByteBuffer {
public:
    explicit ByteBuffer(std::size_t size)
        : m_owned(new char[size == 0 ? 1 : size]), m_data(m_owned.get()), m_size(size), m_limit(size) {}

    // Wraps size bytes at data without copying them; they are not freed here.
    ByteBuffer(char* data, std::size_t size) : m_data(data), m_size(size), m_limit(size) {}

    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    const char* getBuffer() const { return m_data; }
    char* getBuffer() { return m_data; }
    std::size_t getSize() const { return m_size; }
    std::size_t getPosition() const { return m_position; }
    std::size_t getLimit() const { return m_limit; }
    std::size_t getRemaining() const { return m_limit - m_position; }
    bool ownsStorage() const { return m_owned != nullptr; }

    void setPosition(std::size_t position) {
        if (position > m_limit) throw std::out_of_range("ByteBuffer position beyond limit");
        m_position = position;
    }
    void setLimit(std::size_t limit) {
        if (limit > m_size) throw std::out_of_range("ByteBuffer limit beyond size");
        m_limit = limit;
        if (m_position > m_limit) m_position = m_limit;
    }

    void put(const void* bytes, std::size_t count) {
        if (count > getRemaining()) throw std::out_of_range("ByteBuffer overflow");
        if (count != 0) std::memcpy(m_data + m_position, bytes, count);
        m_position += count;
    }
    template <typename V>
    void putValue(V value) {
        put(&value, sizeof(V));
    }

    void get(void* bytes, std::size_t count) {
        if (count > getRemaining()) throw std::out_of_range("ByteBuffer underflow");
        if (count != 0) std::memcpy(bytes, m_data + m_position, count);
        m_position += count;
    }
    template <typename V>
    V getValue() {
        V value{};
        get(&value, sizeof(V));
        return value;
    }

private:
    std::unique_ptr<char[]> m_owned;
    char* m_data;
    std::size_t m_size;
    std::size_t m_limit;
    std::size_t m_position = 0;
};

}  // namespace epics::pvData
