#include "koprt/testing/captureAppender.hpp"
#include "tavsrv/testing/sildFixture.hpp"
#include "tavsrv/redisDataPointProvider.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

using orv::bex::Uri;
using orv::sild::ExpirePolicy;
using orv::sild::RedisDataPointProvider;
using orv::sild::SerializeContext;
using orv::sild::TavSildProviderFactory;

namespace {

// The Redis provider, with every call of a write recorded and the failures a
// test asks for.
class RecordingProvider : public RedisDataPointProvider {
public:
    using RedisDataPointProvider::RedisDataPointProvider;

    void WriteSerializedValue(const network::uri& uri, SerializeContext& context, const ExpirePolicy& policy) override {
        policies.push_back(policy);
        RedisDataPointProvider::WriteSerializedValue(uri, context, policy);
    }
    void WriteDataLocation(const network::uri& uri, SerializeContext& context) override {
        if (fail_location) throw std::runtime_error("location store refused");
        RedisDataPointProvider::WriteDataLocation(uri, context);
    }
    bool UnlockDataPoint(const network::uri& uri, const std::string& lockId) override {
        unlocks.push_back(lockId);
        const bool released = RedisDataPointProvider::UnlockDataPoint(uri, lockId);
        return refuse_unlock ? false : released;
    }

    std::vector<ExpirePolicy> policies;
    std::vector<std::string> unlocks;
    bool fail_location = false;
    bool refuse_unlock = false;
};

// Log lines of one level written while it lives.
class LogCapture {
public:
    explicit LogCapture(const std::string& name) : m_logger(log4cplus::Logger::getInstance(name)) {
        m_level = m_logger.getLogLevel();
        m_logger.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
        m_appender = kop::testing::CaptureAppender::Attach(m_logger);
    }
    ~LogCapture() {
        kop::testing::CaptureAppender::Detach(m_logger, m_appender);
        m_logger.setLogLevel(m_level);
    }
    std::vector<std::string> Lines(log4cplus::LogLevel level) const {
        std::vector<std::string> lines;
        for (const auto& event : kop::testing::CaptureAppender::Events(m_appender))
            if (event.getLogLevel() == level) lines.push_back(event.getMessage());
        return lines;
    }
    bool Has(log4cplus::LogLevel level, const std::string& line) const {
        const auto lines = Lines(level);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

private:
    log4cplus::Logger m_logger;
    log4cplus::LogLevel m_level;
    log4cplus::SharedAppenderPtr m_appender;
};

}  // namespace

class SildWriteTest : public SildTest {
protected:
    void SetUp() override {
        SildTest::SetUp();
        // The alias names this suite's server, not one of an earlier suite.
        TavSildProviderFactory::GetFactory().SetExternalProvider("ext", nullptr);
    }
    void TearDown() override {
        TavSildProviderFactory::GetFactory().SetRegularProvider(nullptr);
        TavSildProviderFactory::GetFactory().SetExternalProvider("ext", nullptr);
        orv::sild::TavSildGlobal::GetGlobalFactory().expireValue = 0;
    }
    // A point whose value lives on the external server "ext" (this server).
    template <typename T>
    std::shared_ptr<orv::sild::TavSildDataPoint<T>> ExternalPoint(const std::string& path, const std::string& metadata,
                                                                  const std::string& type) {
        Cli({"HSET", "config:/sild/servers", "ext", server->Endpoint()});
        PutRecord(path, metadata, "ext");
        Cli({"HSET", "sild:" + path, "type", type});
        return m_client->GetDataPoint<T>(Uri("tav.sild:" + path));
    }
};

// Writers of one point that have both stored their raw value before either
// takes the lock, in both orders of taking it: the value recorded last stays
// readable, the one it replaced expires.
TEST_F(SildWriteTest, RawValuesOfConcurrentWritersOfOnePointAreNotExpiredUnderThem) {
    Cli({"HSET", "config:/sild/servers", "ext", server->Endpoint()});
    RedisDataPointProvider regular;
    RedisDataPointProvider external("ext", std::make_shared<orv::sild::RedisConnection>(
                                               orv::sild::RedisEndpoint{"127.0.0.1", server->Port()}));
    const Uri uri("tav.sild:/w/race");
    const ExpirePolicy policy{true, 0};
    const auto record = [&](const std::string& key) {
        const auto lock = regular.LockDataPoint(uri, 30, 30);
        external.ExpireOldRawValues(uri, policy, nullptr);
        SerializeContext context;
        context.dataType = orv::common::TAV_STRING;
        context.dataLocation = orv::sild::EXTERNAL_SERVER;
        context.dataLocationKey = "ext:" + key;
        context.numSlices = 1;
        regular.WriteDataLocation(uri, context);
        regular.UnlockDataPoint(uri, lock);
    };
    const auto rawTtl = [&](const std::string& key) { return std::stol(Cli({"PTTL", "raw:ext:" + key})); };

    for (const bool firstLocksFirst : {true, false}) {
        SCOPED_TRACE(firstLocksFirst ? "in order" : "second writer locks first");
        Cli({"FLUSHALL"});
        Cli({"HSET", "config:/sild/servers", "ext", server->Endpoint()});
        external.WriteRawValue(uri, "a", "A", 1, 0, policy);
        external.WriteRawValue(uri, "b", "B", 1, 0, policy);
        const std::string first = firstLocksFirst ? "a" : "b";
        const std::string last = firstLocksFirst ? "b" : "a";
        record(first);
        EXPECT_EQ(rawTtl(last), -1) << "a waiting writer's value is not expired";
        record(last);
        EXPECT_EQ(Value("/w/race", "locationKey"), "ext:" + last);
        EXPECT_EQ(rawTtl(last), -1) << "the recorded value stays";
        EXPECT_GT(rawTtl(first), 0) << "the replaced value expires";
    }
}

// A store that fails is not announced: the value and the announcement are
// one step on the server.
TEST_F(SildWriteTest, AValueThatIsNotStoredIsNotAnnounced) {
    const auto point = m_client->CreateDataPoint<int>(Uri("tav.sild:/w/gone"), "sild_default_int32");
    Subscriber announcements(server->Port(), "/w/gone");
    Cli({"DEL", "sild:/w/gone"});
    Cli({"SET", "sild:/w/gone", "not a hash"});  // the value's HSET now fails
    EXPECT_THROW(point->WriteValue(7, 1, 0, false, nullptr), orv::sild::RedisError);
    EXPECT_FALSE(announcements.Next()) << "nothing announced";

    Cli({"DEL", "sild:/w/gone"});
    Subscriber after(server->Port(), "/w/gone");  // the first one has timed out
    point->WriteValue(8, 1, 0, false, nullptr);
    const auto announced = after.Next();
    ASSERT_TRUE(announced);
    EXPECT_EQ(Value("/w/gone"), "8");
}

// A configuration service that does not answer gives the time-out error of
// each lookup, not a configuration error.
TEST_F(SildWriteTest, ConfigurationServiceTimeOutsReachCallersAsTimeOuts) {
    m_client->CreateDataPoint<int>(Uri("tav.sild:/w/slow"), "sild_default_int32");
    const auto forMetadata = m_client->GetDataPoint<int>(Uri("tav.sild:/w/slow"));
    const auto forRecord = m_client->GetDataPoint<int>(Uri("tav.sild:/w/slow"));
    SilentServer silent;
    const std::string prefix = "Timeout while trying to connect to config server and retrieving ";
    const std::string suffix = " for tav.sild:/w/slow .Check the config service settings";
    try {
        forMetadata->GetMetadata();
        FAIL() << "no time-out";
    } catch (const orv::sild::TavSildTimeoutException& e) {
        EXPECT_EQ(e.what(), prefix + "configuration" + suffix);
    }
    try {
        forRecord->GetDataPointInfo();  // the silent server is not asked again: a time-out all the same
        FAIL() << "no time-out";
    } catch (const orv::sild::TavSildTimeoutException& e) {
        EXPECT_EQ(e.what(), prefix + "data point info" + suffix);
    }
}

// A point created from default metadata enforces the limits of its type; the
// shared default instance stays as it was.
TEST_F(SildWriteTest, PointsCreatedFromDefaultMetadataAreChecked) {
    const float inf = std::numeric_limits<float>::infinity();
    const auto created = m_client->CreateDataPointByValue<float>(Uri("tav.sild:/w/f"), 1.5F, 0);
    EXPECT_THROW(created->WriteValue(inf, 1, 0, false, nullptr), orv::sild::TavSildDpConstraintsException);
    const auto found = m_client->GetDataPoint<float>(Uri("tav.sild:/w/f"));
    EXPECT_THROW(found->WriteValue(-inf, 1, 0, false, nullptr), orv::sild::TavSildDpConstraintsException);
    EXPECT_NO_THROW(found->WriteValue(2.5F, 1, 0, false, nullptr));
    EXPECT_EQ(Value("/w/f"), "2.5");
    EXPECT_EQ(Cli({"HGET", "config:/sild/datapoints/w/f", "metaDataChecked"}), "true");
    EXPECT_EQ(Cli({"HGET", "config:/metadata/sild_default_float", "checked"}), "(nil)");
}

// A NaN limit in stored metadata rejects nothing; the other limit holds.
TEST_F(SildWriteTest, ANanLimitInStoredMetadataNeverRejects) {
    Cli({"HSET", "config:/metadata/nanmax", "registration", "MdFloat", "maxLimit", "nan", "minLimit", "0"});
    PutRecord("/w/nan", "nanmax");
    Cli({"HSET", "sild:/w/nan", "type", "float"});
    const auto point = m_client->GetDataPoint<float>(Uri("tav.sild:/w/nan"));
    EXPECT_NO_THROW(point->WriteValue(1e30F, 1, 0, false, nullptr));
    EXPECT_EQ(Value("/w/nan"), "1e+30");
    EXPECT_THROW(point->WriteValue(-1.0F, 1, 0, false, nullptr), orv::sild::TavSildDpConstraintsException);
}

// A quality expression takes the evaluation path: its own TRACE line, a
// policy that expires nothing and a value announcement of type 1; the bypass
// and an external point keep the expiring policy.
TEST_F(SildWriteTest, QualityExpressionSelectsTheEvaluationStepAndPolicy) {
    auto provider = std::make_shared<RecordingProvider>();
    TavSildProviderFactory::GetFactory().SetRegularProvider(provider);
    orv::sild::TavSildGlobal::GetGlobalFactory().expireValue = 5000;
    PutIntMetadata("judged", {{"qualityExpression", "{/w/other} > 0"}});
    PutRecord("/w/q", "judged");
    Cli({"HSET", "sild:/w/q", "type", "int32"});
    const auto point = m_client->GetDataPoint<int>(Uri("tav.sild:/w/q"));
    Subscriber announcements(server->Port(), "/w/q");
    LogCapture log("sild.datapoint");

    point->WriteValue(3, 1, 0, false, nullptr);
    EXPECT_TRUE(log.Has(log4cplus::TRACE_LOG_LEVEL,
                        "Writing value for data point uri: tav.sild:/w/q WITH calc node quality evaluation"));
    ASSERT_EQ(provider->policies.size(), 1u);
    EXPECT_FALSE(provider->policies[0].active);
    EXPECT_EQ(provider->policies[0].value, 0);
    auto announced = announcements.Next();
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->message_type, orv::sild::VALUE_WITH_QUALITY);
    EXPECT_EQ(announced->data, std::string("\x03\0\0\0", 4));
    EXPECT_EQ(Cli({"PTTL", "sild:/w/q"}), "-1") << "nothing set to expire";

    point->BypassChecksOnce();
    point->WriteValue(4, 1, 0, false, nullptr);
    ASSERT_EQ(provider->policies.size(), 2u);
    EXPECT_TRUE(provider->policies[1].active);
    EXPECT_EQ(provider->policies[1].value, 5000);
    announced = announcements.Next();
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->message_type, orv::sild::VALUE);
    EXPECT_GT(std::stol(Cli({"PTTL", "sild:/w/q"})), 0);
}

// A record flagged notification-only announces every write as a bare
// notification, in the default data source and on an external server.
TEST_F(SildWriteTest, NotificationOnlyRecordAnnouncesWithoutTheValue) {
    m_client->CreateDataPoint<int>(Uri("tav.sild:/w/n"), "sild_default_int32");
    Cli({"HSET", "config:/sild/datapoints/w/n", "isSubscriptionNotificationOnly", "true"});
    const auto point = m_client->GetDataPoint<int>(Uri("tav.sild:/w/n"));
    const auto external = ExternalPoint<int>("/w/xn", "sild_default_int32", "int32");
    Cli({"HSET", "config:/sild/datapoints/w/xn", "isSubscriptionNotificationOnly", "true"});
    Subscriber local(server->Port(), "/w/n");
    Subscriber remote(server->Port(), "/w/xn");

    point->WriteValue(11, 77, 3, false, nullptr);
    external->WriteValue(12, 78, 3, false, nullptr);
    EXPECT_EQ(Value("/w/n"), "11") << "stored all the same";
    for (auto* subscriber : {&local, &remote}) {
        const auto announced = subscriber->Next();
        ASSERT_TRUE(announced);
        EXPECT_EQ(announced->message_type, orv::sild::NOTIFICATION);
        EXPECT_EQ(announced->quality, 3);
        EXPECT_EQ(announced->dataType, orv::common::TAV_INT32);
        EXPECT_LE(announced->data.size(), 1u) << "no value bytes";
    }
}

// An external write that fails under the lock unlocks once and raises the
// same error; an unlock that is refused is a WARN line and the write goes on.
TEST_F(SildWriteTest, ExternalWriteUnlocksOnceOnFailureAndWarnsOnARefusedUnlock) {
    auto provider = std::make_shared<RecordingProvider>();
    TavSildProviderFactory::GetFactory().SetRegularProvider(provider);
    const auto point = ExternalPoint<std::string>("/w/x", "sild_default_string", "string");
    LogCapture log("sild.datapoint");

    provider->fail_location = true;
    try {
        point->WriteValue("lost", 1, 0, false, nullptr);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "location store refused");
        EXPECT_EQ(typeid(e), typeid(std::runtime_error)) << "the same error, not a wrapped one";
    }
    ASSERT_EQ(provider->unlocks.size(), 1u);
    EXPECT_EQ(Cli({"EXISTS", "lock:/w/x"}), "0");

    provider->fail_location = false;
    provider->unlocks.clear();
    provider->refuse_unlock = true;
    Subscriber announcements(server->Port(), "/w/x");
    point->WriteValue("kept", 2, 0, false, nullptr);
    ASSERT_EQ(provider->unlocks.size(), 1u);
    EXPECT_TRUE(log.Has(log4cplus::WARN_LOG_LEVEL, "Unlocking  for data point uri: tav.sild:/w/x failed with lock id:" +
                                                       provider->unlocks[0]));
    const auto announced = announcements.Next();
    ASSERT_TRUE(announced) << "the announcement follows";
    EXPECT_EQ(announced->data, Value("/w/x", "locationKey"));
}
