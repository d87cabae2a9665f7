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
        : owned_(new char[size == 0 ? 1 : size]), data_(owned_.get()), size_(size), limit_(size) {}

    // Wraps size bytes at data without copying them; they are not freed here.
    ByteBuffer(char* data, std::size_t size) : data_(data), size_(size), limit_(size) {}

    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    const char* getBuffer() const { return data_; }
    char* getBuffer() { return data_; }
    std::size_t getSize() const { return size_; }
    std::size_t getPosition() const { return position_; }
    std::size_t getLimit() const { return limit_; }
    std::size_t getRemaining() const { return limit_ - position_; }
    bool ownsStorage() const { return owned_ != nullptr; }

    void setPosition(std::size_t position) {
        if (position > limit_) throw std::out_of_range("ByteBuffer position beyond limit");
        position_ = position;
    }
    void setLimit(std::size_t limit) {
        if (limit > size_) throw std::out_of_range("ByteBuffer limit beyond size");
        limit_ = limit;
        if (position_ > limit_) position_ = limit_;
    }

    void put(const void* bytes, std::size_t count) {
        if (count > getRemaining()) throw std::out_of_range("ByteBuffer overflow");
        if (count != 0) std::memcpy(data_ + position_, bytes, count);
        position_ += count;
    }
    template <typename V>
    void putValue(V value) {
        put(&value, sizeof(V));
    }

    void get(void* bytes, std::size_t count) {
        if (count > getRemaining()) throw std::out_of_range("ByteBuffer underflow");
        if (count != 0) std::memcpy(bytes, data_ + position_, count);
        position_ += count;
    }
    template <typename V>
    V getValue() {
        V value{};
        get(&value, sizeof(V));
        return value;
    }

private:
    std::unique_ptr<char[]> owned_;
    char* data_;
    std::size_t size_;
    std::size_t limit_;
    std::size_t position_ = 0;
};

}  // namespace epics::pvData
