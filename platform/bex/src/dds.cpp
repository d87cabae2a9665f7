/*
 * Creates DDS writers and readers for topic addresses, with each entity's QoS taken from named
 * profiles in a profile file. One process-wide Settings, guarded by its mutex, holds the profile
 * file name, the participant profile name, the loaded profiles and one participant per domain.
 * Participant loads the profiles on first use and makes the domain's participant once; Writer and
 * Reader start from it and build their topic through MakeTopic. Configure swaps the file and
 * profile names and drops the loaded profiles so the next use reloads them, but participants
 * already in the map stay and are reused by domain.
 */
#include "bex/ps/dds.hpp"

#include "bex/ps/qosProfiles.hpp"

#include "koprt/frameworkLogger.hpp"
#include "koprt/helper.hpp"

#include <dds/dds.h>
#include <log4cplus/loggingmacros.h>

#include <filesystem>
#include <map>
#include <mutex>

namespace orv::bex::ps {

namespace {

struct Settings {
    // Guards every field below; Participant and Configure hold it for their whole body.
    std::mutex mutex;
    std::string profile_file = DEFAULT_PROFILE_FILE;
    std::string participant = DEFAULT_PARTICIPANT;
    // Loaded on first use, again after Configure.
    std::shared_ptr<const QosProfiles> profiles;
    // One participant per domain for the life of the process.
    std::map<int, dds_entity_t> participants;
};

// A function-local static, built on the first call and shared by every caller in the process.
Settings& GetSettings() {
    static Settings settings;
    return settings;
}

// Never returns, so callers delete whatever they already created before calling it, as Writer and
// Reader do.
[[noreturn]] void Fail(const std::string& what, dds_return_t rc) {
    throw BexException(what + ": " + dds_strretcode(rc));
}

// Deletes a QoS object whatever way the scope is left.
struct Qos {
    // Made when the holder is declared and deleted by the destructor, also when a Fail throws
    // later in the scope.
    dds_qos_t* qos = dds_create_qos();
    ~Qos() { dds_delete_qos(qos); }
};

// Sets only the policies the profile names; an unset optional leaves whatever the QoS object
// already holds for that policy.
void Apply(const QosProfile& profile, dds_qos_t* qos) {
    if (profile.reliable) {
        // The maximum blocking time falls back to 100 ms when the profile gives reliability but no
        // max_blocking_ms.
        dds_qset_reliability(qos, *profile.reliable ? DDS_RELIABILITY_RELIABLE : DDS_RELIABILITY_BEST_EFFORT,
                             DDS_MSECS(profile.max_blocking_ms.value_or(100)));
    }
    if (profile.transient_local) {
        dds_qset_durability(qos, *profile.transient_local ? DDS_DURABILITY_TRANSIENT_LOCAL : DDS_DURABILITY_VOLATILE);
    }
    if (profile.history_depth) {
        // A depth of 0 means keep all samples; a depth of 5 keeps the last 5.
        if (*profile.history_depth == 0) {
            dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
        } else {
            dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, *profile.history_depth);
        }
    }
    // An empty partition string counts as no partition.
    if (profile.partition && !profile.partition->empty()) {
        dds_qset_partition1(qos, profile.partition->c_str());
    }
}

std::string Property(const Properties& properties, const std::string& key, const std::string& fallback) {
    const auto it = properties.find(key);
    // An empty value counts as absent, so a property set to "" for the topic profile still yields
    // "Default_Topic".
    return it == properties.end() || it->second.empty() ? fallback : it->second;
}

// The participant of the configured profile and the profiles, made on first use.
std::pair<dds_entity_t, std::shared_ptr<const QosProfiles>> Participant() {
    auto& settings = GetSettings();
    std::lock_guard lock(settings.mutex);
    // Null at first and after each Configure.
    if (!settings.profiles) {
        const std::string path = kop::Helper::FindFile(settings.profile_file);
        if (path.empty()) {
            throw BexException("DDS QoS profile file <" + settings.profile_file + "> not found");
        }
        settings.profiles = std::make_shared<const QosProfiles>(QosProfiles::Load(path));
    }
    const auto& profile = settings.profiles->Get(settings.participant, "participant");
    // A profile without a domain id uses domain 0.
    const int domain = profile.domain_id.value_or(0);
    // A participant already made for this domain is returned as it stands, even if the current
    // profile would set it up differently.
    if (const auto it = settings.participants.find(domain); it != settings.participants.end()) {
        return {it->second, settings.profiles};
    }
    if (!profile.config.empty()) {
        // The config file is looked up relative to the directory of the profile file.
        const auto config = std::filesystem::path(settings.profiles->File()).parent_path() / profile.config;
        if (!std::filesystem::is_regular_file(config)) {
            throw BexException("DDS configuration <" + config.string() + "> named by participant profile " +
                               settings.participant + " not found");
        }
        const std::string uri = "file://" + std::filesystem::absolute(config).string();
        const dds_entity_t created = dds_create_domain(static_cast<dds_domainid_t>(domain), uri.c_str());
        // A PRECONDITION_NOT_MET result is let through, and the participant is still created
        // below.
        if (created < 0 && created != DDS_RETCODE_PRECONDITION_NOT_MET) {
            Fail("Cannot create DDS domain " + std::to_string(domain) + " from <" + config.string() + ">", created);
        }
    }
    Qos qos;
    Apply(profile, qos.qos);
    const dds_entity_t participant = dds_create_participant(static_cast<dds_domainid_t>(domain), qos.qos, nullptr);
    if (participant < 0) {
        Fail("Cannot create DDS participant in domain " + std::to_string(domain), participant);
    }
    // Kept for every later caller that asks for the same domain.
    settings.participants[domain] = participant;
    LOG4CPLUS_DEBUG(kop::GetLogger(), "DDS participant " << settings.participant << " in domain " << domain);
    return {participant, settings.profiles};
}

// The descriptor arrives untyped and is handed to DDS as its topic descriptor; the topic takes its
// QoS from the topic profile named by the properties.
dds_entity_t MakeTopic(dds_entity_t participant, const QosProfiles& profiles, const Uri& uri, const void* descriptor,
                       const Properties& properties) {
    Qos qos;
    Apply(profiles.Get(Property(properties, "dds.qos.profile.name.topic", "Default_Topic"), "topic"), qos.qos);
    const std::string name = TopicName(uri);
    const dds_entity_t topic = dds_create_topic(participant, static_cast<const dds_topic_descriptor_t*>(descriptor),
                                                name.c_str(), qos.qos, nullptr);
    if (topic < 0) {
        Fail("Cannot create DDS topic " + name, topic);
    }
    return topic;
}

}  // namespace

void Configure(const std::string& profileFile, const std::string& participantProfile) {
    auto& settings = GetSettings();
    std::lock_guard lock(settings.mutex);
    settings.profile_file = profileFile;
    settings.participant = participantProfile;
    settings.profiles.reset();
}

std::string TopicName(const Uri& uri) {
    if (uri.scheme() != "dds.ps") {
        throw BexException("Address <" + uri.string() + "> is not a topic address (dds.ps:///name)");
    }
    std::string name = uri.path();
    while (!name.empty() && name.front() == '/') {
        name.erase(0, 1);
    }
    if (name.empty()) {
        throw BexException("Address <" + uri.string() + "> names no topic");
    }
    return name;
}

namespace detail {

// m_topic is set first so that every failure message below can name the topic.
Writer::Writer(const Uri& uri, const void* descriptor, const Properties& properties) : m_topic(TopicName(uri)) {
    const auto [participant, profiles] = Participant();
    const dds_entity_t topic = MakeTopic(participant, *profiles, uri, descriptor, properties);
    Qos publisherQos;
    Apply(profiles->Get(Property(properties, "dds.qos.profile.name.publisher", "Default_Publisher"), "publisher"),
          publisherQos.qos);
    Qos writerQos;
    Apply(profiles->Get(Property(properties, "dds.qos.profile.name.writer", "Default_Writer"), "writer"), writerQos.qos);
    // The writer is made as a child of this publisher, so the publisher must exist first.
    m_publisher = dds_create_publisher(participant, publisherQos.qos, nullptr);
    if (m_publisher < 0) {
        Fail("Cannot create DDS publisher for " + m_topic, m_publisher);
    }
    m_writer = dds_create_writer(m_publisher, topic, writerQos.qos, nullptr);
    if (m_writer < 0) {
        // The destructor does not run when the constructor throws, so the publisher made above is
        // deleted here.
        dds_delete(m_publisher);
        Fail("Cannot create DDS writer for " + m_topic, m_writer);
    }
}

// Deleting the publisher also deletes its child writer.
Writer::~Writer() { dds_delete(m_publisher); }

void Writer::Write(const void* wireSample) {
    const dds_return_t rc = dds_write(m_writer, wireSample);
    if (rc != DDS_RETCODE_OK) {
        Fail("Cannot publish on DDS topic " + m_topic, rc);
    }
}

Reader::Reader(const Uri& uri, const void* descriptor, const Properties& properties) {
    // The reader's waitset is made on the participant, and the read condition is attached to it so
    // that Take can sleep until data arrives.
    const auto [participant, profiles] = Participant();
    const dds_entity_t topic = MakeTopic(participant, *profiles, uri, descriptor, properties);
    Qos subscriberQos;
    Apply(profiles->Get(Property(properties, "dds.qos.profile.name.subscriber", "Default_Subscriber"), "subscriber"),
          subscriberQos.qos);
    Qos readerQos;
    Apply(profiles->Get(Property(properties, "dds.qos.profile.name.reader", "Default_Reader"), "reader"), readerQos.qos);
    m_subscriber = dds_create_subscriber(participant, subscriberQos.qos, nullptr);
    if (m_subscriber < 0) {
        Fail("Cannot create DDS subscriber for " + TopicName(uri), m_subscriber);
    }
    m_reader = dds_create_reader(m_subscriber, topic, readerQos.qos, nullptr);
    m_waitset = dds_create_waitset(participant);
    // With no reader there is nothing to make a condition on, so it carries the reader's error
    // code instead.
    m_condition = m_reader < 0 ? m_reader : dds_create_readcondition(m_reader, DDS_ANY_STATE);
    if (m_reader < 0 || m_waitset < 0 || m_condition < 0 || dds_waitset_attach(m_waitset, m_condition, 0) < 0) {
        const dds_return_t rc = m_reader < 0 ? m_reader : (m_waitset < 0 ? m_waitset : m_condition);
        if (m_waitset > 0) {
            dds_delete(m_waitset);
        }
        // Deleting the subscriber also deletes its child reader and that reader's condition.
        dds_delete(m_subscriber);
        Fail("Cannot create DDS reader for " + TopicName(uri), rc);
    }
}

Reader::~Reader() {
    dds_delete(m_waitset);
    dds_delete(m_subscriber);
}

// Takes one sample at a time, hands valid data to consume and returns true; a sample without valid
// data is skipped without waiting. It returns false once the timeout has passed with nothing to
// consume, and a timeout of 0 makes a single attempt.
bool Reader::Take(std::chrono::milliseconds timeout, const std::function<void(const void*)>& consume) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        void* samples[1] = {nullptr};
        dds_sample_info_t info[1];
        // With null sample pointers, DDS lends its own buffer, which must be returned with
        // dds_return_loan.
        const dds_return_t taken = dds_take(m_reader, samples, info, 1, 1);
        if (taken < 0) {
            Fail("Cannot read DDS topic", taken);
        }
        if (taken > 0) {
            const bool valid = info[0].valid_data;
            if (valid) {
                consume(samples[0]);
            }
            dds_return_loan(m_reader, samples, taken);
            if (valid) {
                return true;
            }
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // Sleeps at most the time left; its result is ignored because the loop takes again and
        // rechecks the deadline.
        dds_waitset_wait(m_waitset, nullptr, 0, left.count());
    }
}

}  // namespace detail

}  // namespace orv::bex::ps
