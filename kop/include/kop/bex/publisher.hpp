/*
 * Wraps a middleware publisher of samples of T. The constructor asks the factory for the
 * middleware that serves the address, refuses one that cannot serve topics, then builds the
 * publisher with the given QoS properties. CreateTopic hands out a sample to fill, and Publish
 * sends it. Each wrapper owns its publisher alone, so copying is deleted.
 */
#pragma once

#include "bex/bex.hpp"
#include "bex/ps/dds.hpp"
#include "koprt/assert.hpp"
#include "koprt/frameworkLogger.hpp"
#include "kop/logger.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kop::tav {

// Publishes samples of T on the topic of a "dds.ps:///name" address with
// the QoS profiles the property map names.
template <typename T>
class Publisher {
public:
    // A qos of std::nullopt builds the publisher with an empty property map (value_or below).
    Publisher(const orv::bex::Uri& uri, std::optional<std::map<std::string, std::string>> qos) {
        M1_LOG_ENTRY(kop::GetLogger());
        const auto bex = orv::bex::GetTavFactory().getBex(uri);
        // Checked before anything is built: such a middleware throws BexException naming it and
        // the address, and no publisher exists.
        if (!bex->servesTopics()) {
            throw orv::bex::BexException("Middleware <" + bex->name() + "> of <" + uri.string() +
                                         "> cannot publish topics");
        }
        m_publisher = std::make_unique<orv::bex::ps::Publisher<T>>(uri, qos.value_or(orv::bex::Properties{}));
        ::kop::Assert(m_publisher != nullptr, __FILE__, "Publisher", __LINE__);
    }

    ~Publisher() { M1_LOG_ENTRY(kop::GetLogger()); }
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    std::shared_ptr<T> CreateTopic() const {
        M1_LOG_ENTRY(kop::GetLogger());
        // Gives nullptr rather than calling through an empty m_publisher.
        return m_publisher ? m_publisher->createDataEntity() : nullptr;
    }

    void Publish(const T& sample) {
        M1_LOG_ENTRY(kop::GetLogger());
        // The sample is sent with a time-out of 0 ms.
        m_publisher->publish(sample, std::chrono::milliseconds(0));
    }

private:
    std::unique_ptr<orv::bex::ps::Publisher<T>> m_publisher;
};

}  // namespace kop::tav
