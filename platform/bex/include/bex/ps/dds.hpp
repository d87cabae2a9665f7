#pragma once

#include "bex/bex.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orv::bex::ps {

// Where topics take their QoS from: the profile file (searched like every
// resource) and the participant profile, which names the domain and the
// Cyclone configuration. Set by the application from its configuration
// before its first topic; the defaults are the shipped ones.
void Configure(const std::string& profileFile, const std::string& participantProfile);

inline constexpr const char* DEFAULT_PROFILE_FILE = "config/m1/dds/dds_qos_profile.xml";
inline constexpr const char* DEFAULT_PARTICIPANT = "Default_Participant";

// The topic of a "dds.ps:///name" address: its path without the leading "/".
// Throws BexException for another scheme or an empty name.
std::string TopicName(const Uri& uri);

namespace detail {

// Untyped writer and reader of one topic; the typed layer converts samples
// to and from the wire types that idlc generated.
class Writer {
public:
    // descriptor: the idlc topic descriptor of the wire type.
    Writer(const Uri& uri, const void* descriptor, const Properties& properties);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    void Write(const void* wireSample);

private:
    std::int32_t m_publisher = 0;
    std::int32_t m_writer = 0;
    std::string m_topic;
};

class Reader {
public:
    Reader(const Uri& uri, const void* descriptor, const Properties& properties);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // Waits up to the time for a sample and hands it to consume; false when
    // none came.
    bool Take(std::chrono::milliseconds timeout, const std::function<void(const void* wireSample)>& consume);

private:
    std::int32_t m_subscriber = 0;
    std::int32_t m_reader = 0;
    std::int32_t m_waitset = 0;
    std::int32_t m_condition = 0;
};

}  // namespace detail

// Conversion of a topic type to and from its wire type; specialised for
// each topic type.
template <typename T>
struct TopicSupport;

// Publishes samples of T on the topic of a "dds.ps:///name" address.
template <typename T>
class Publisher {
public:
    Publisher(const Uri& uri, const Properties& properties)
        : m_writer(uri, TopicSupport<T>::Descriptor(), properties) {}

    std::shared_ptr<T> createDataEntity() const { return std::make_shared<T>(); }

    // Throws BexException when the sample cannot be written. DDS never
    // blocks a writer that keeps only the latest sample, so there is no wait
    // to bound.
    void publish(const T& sample, std::chrono::milliseconds /*timeout*/ = std::chrono::milliseconds(0)) {
        TopicSupport<T>::Write(m_writer, sample);
    }

private:
    detail::Writer m_writer;
};

template <typename T>
class Subscriber {
public:
    Subscriber(const Uri& uri, const Properties& properties) : m_reader(uri, TopicSupport<T>::Descriptor(), properties) {}

    // The next sample, within the time; false when none came.
    bool take(T& sample, std::chrono::milliseconds timeout) {
        return m_reader.Take(timeout, [&sample](const void* wire) { TopicSupport<T>::Read(wire, sample); });
    }

private:
    detail::Reader m_reader;
};

}  // namespace orv::bex::ps
