/*
 * Tests TavSildDataPoint against the Redis-backed store of the SildTest fixture. It covers lookup
 * caching, records of the wrong class or type, the formula check and its one-write bypass, allowed
 * values, data point locks, values kept in slices on an external server, cleanup after a failed
 * creation, and the trace context stored with a value. The last test checks the global settings
 * object and that every thread gets the same instance.
 */
#include "koprt/testing/captureAppender.hpp"
#include "tavsrv/testing/sildFixture.hpp"
#include "tavsrv/redisDataPointProvider.hpp"
#include "koprt/testing/testThread.hpp"

#include <thread>

using orv::bex::Uri;
using orv::sild::DefaultConnection;
using orv::sild::TavSildDataPoint;
using orv::sild::TavSildUtil;

using DataPointTest = SildTest;

TEST_F(DataPointTest, LookupsAreFetchedOnceAndEmptyRecordsFailCleanly) {
    const auto point = m_client->CreateDataPoint<int>(Uri("tav.sild:/d/a"), "sild_default_int32");
    auto fresh = m_client->GetDataPoint<int>(Uri("tav.sild:/d/a"));
    // RoundTrips counts requests on the shared connection; the first metadata and info lookups
    // must raise it, and repeating them must not.
    const auto trips = DefaultConnection().RoundTrips();
    const auto metadata = fresh->GetMetadata();
    ASSERT_TRUE(fresh->GetDataPointInfo());
    const auto afterFirst = DefaultConnection().RoundTrips();
    EXPECT_EQ(fresh->GetMetadata(), metadata);
    fresh->GetDataPointInfo();
    EXPECT_EQ(DefaultConnection().RoundTrips(), afterFirst) << "second lookups use the caches";
    EXPECT_GT(afterFirst, trips);

    // A record of another class at the point's configuration URI.
    Cli({"HSET", "config:/sild/datapoints/d/b", "class", "SomethingElse"});
    Cli({"HSET", "sild:/d/b", "type", "int32"});
    auto other = m_client->GetDataPoint<int>(Uri("tav.sild:/d/b"));
    EXPECT_FALSE(other->GetDataPointInfo());
    EXPECT_THROW(other->GetMetadata(), orv::sild::TavSildStorageError);
    EXPECT_THROW(other->WriteValue(1, 1, 0, false, nullptr), orv::sild::TavSildStorageError);
    other->BypassChecksOnce();
    EXPECT_THROW(other->WriteValue(1, 1, 0, false, nullptr), orv::sild::TavSildException);

    // A missing record names the point's URI; metadata of another type.
    Cli({"DEL", "config:/sild/datapoints/d/b"});
    try {
        m_client->GetDataPoint<int>(Uri("tav.sild:/d/b"))->GetMetadata();
        FAIL();
    } catch (const orv::sild::TavSildDpUndefinedException& e) {
        EXPECT_STREQ(e.what(), "The data point tav.sild:/d/b with this name does not exist.");
    }
    // The record now names float metadata for an int point; only the fixed prefix of the storage
    // error text is checked.
    PutRecord("/d/b", "sild_default_float");
    try {
        m_client->GetDataPoint<int>(Uri("tav.sild:/d/b"))->GetMetadata();
        FAIL();
    } catch (const orv::sild::TavSildStorageError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("TavSildStorageError:Storage exception occurred: Unknown error occurred ", 0), 0u);
    }
}

TEST_F(DataPointTest, FormulaCheckAllowedValuesAndBypass) {
    PutIntMetadata("computed", {{"formula", "{/d/x} + 1"}});
    PutRecord("/d/x", "sild_default_int32");
    Cli({"HSET", "sild:/d/x", "type", "int32"});
    const auto point = m_client->CreateDataPoint<int>(Uri("tav.sild:/d/c"), "computed");
    auto& settings = orv::sild::TavSildGlobal::GetGlobalFactory();
    // formulaCheckEnabled is a global setting, so it is switched back off before the end of the
    // test.
    settings.formulaCheckEnabled = true;
    EXPECT_THROW(point->WriteValue(5, 1, 0, false, nullptr), orv::sild::TavSildIllegalOperationException);
    // BypassChecksOnce lets exactly the next write through, and the one after it is refused again.
    point->BypassChecksOnce();
    EXPECT_NO_THROW(point->WriteValue(5, 1, 0, false, nullptr));
    EXPECT_THROW(point->WriteValue(6, 1, 0, false, nullptr), orv::sild::TavSildIllegalOperationException)
        << "the bypass holds for one write";
    settings.formulaCheckEnabled = false;
    EXPECT_EQ(Value("/d/c"), "5");

    orv::config::classes::meta::MdSild<std::string> choice("choice");
    choice.setAllowedValues({"on", "off"});
    choice.setDefaultValue("off");
    orv::sild::RedisConfigStore::PutMetadata(choice, {}, true);
    const auto text = m_client->CreateDataPoint<std::string>(Uri("tav.sild:/d/s"), "choice");
    try {
        text->WriteValue("maybe", 1, 0, false, nullptr);
        FAIL();
    } catch (const orv::sild::TavSildException& e) {
        // The allowed-values error from the configuration layer reaches the caller as a
        // TavSildException that keeps its message.
        EXPECT_STREQ(e.what(), "Unexpected config exception occurred: The value is not one of the allowed values");
    }
}

TEST_F(DataPointTest, LockIsReleasedOnlyByItsHolder) {
    orv::sild::RedisDataPointProvider provider;
    const Uri uri("tav.sild:/d/lock");
    // The key lock:<path> holds the returned token, and UnlockDataPoint deletes it only when the
    // given token matches.
    const auto token = provider.LockDataPoint(uri, 30, 30);
    EXPECT_FALSE(provider.UnlockDataPoint(uri, "not-the-token"));
    EXPECT_EQ(Cli({"GET", "lock:/d/lock"}), token);
    EXPECT_THROW(provider.LockDataPoint(uri, 30, 0), orv::sild::TavSildTimeoutException) << "held: no second holder";
    EXPECT_TRUE(provider.UnlockDataPoint(uri, token));
    EXPECT_FALSE(provider.UnlockDataPoint(uri, token)) << "already released";

    // A lock that expired and was taken by another writer stays theirs.
    const auto mine = provider.LockDataPoint(uri, 1, 1);
    // Overwriting the key stands in for another writer taking the lock; unlocking with the old
    // token must leave their value in place.
    Cli({"SET", "lock:/d/lock", "someone-else"});
    EXPECT_FALSE(provider.UnlockDataPoint(uri, mine));
    EXPECT_EQ(Cli({"GET", "lock:/d/lock"}), "someone-else");
}

TEST_F(DataPointTest, ExternalServerKeepsSlicesAndTheDefaultSourceTheLocation) {
    // The servers hash maps the alias ext to this same server, so the external point's raw data
    // lands where the test can inspect it.
    Cli({"HSET", "config:/sild/servers", "ext", server->Endpoint()});
    PutRecord("/d/e", "sild_default_string", "ext");
    Cli({"HSET", "sild:/d/e", "type", "string"});
    auto point = m_client->GetDataPoint<std::string>(Uri("tav.sild:/d/e"));
    Subscriber announcements(server->Port(), "/d/e");

    // Ten bytes over the slice size gives two slices, and the second slice holds those 10 bytes.
    const std::string big(orv::sild::RedisDataPointProvider::RAW_SLICE_BYTES + 10, 'x');
    point->WriteValue(big, 42, 0, false, nullptr);
    const auto key = Value("/d/e", "locationKey");
    // The point's hash keeps a location key prefixed with the alias, while the bytes sit under
    // raw:<key> as a hash of slices.
    EXPECT_EQ(key.rfind("ext:", 0), 0u);
    EXPECT_EQ(Value("/d/e", "location"), "1");
    EXPECT_EQ(Value("/d/e", "numSlices"), "2");
    EXPECT_EQ(Cli({"HLEN", "raw:" + key}), "2");
    EXPECT_EQ(Cli({"HSTRLEN", "raw:" + key, "1"}), "10");
    EXPECT_EQ(Cli({"EXISTS", "lock:/d/e"}), "0") << "unlocked after the write";
    // The announcement carries the location key instead of the value, together with the location
    // and the slice count.
    const auto announced = announcements.Next();
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->data, key);
    EXPECT_EQ(announced->location, orv::sild::EXTERNAL_SERVER);
    EXPECT_EQ(announced->numSlices, 2);

    point->WriteValue("second", 43, 0, false, nullptr);
    const auto second = Value("/d/e", "locationKey");
    EXPECT_NE(second, key);
    // A second write gets a new location key. The replaced raw value gets a time to live while the
    // new one has none (-1), and rawidx:ext:<path> lists only the new key without its ext: prefix.
    EXPECT_GT(std::stol(Cli({"PTTL", "raw:" + key})), 0) << "the replaced value expires";
    EXPECT_EQ(Cli({"PTTL", "raw:" + second}), "-1");
    EXPECT_EQ(Cli({"LRANGE", "rawidx:ext:/d/e", "0", "-1"}), second.substr(4));

    PutRecord("/d/u", "sild_default_int32", "unknown-alias");
    Cli({"HSET", "sild:/d/u", "type", "int32"});
    // An alias that is missing from the servers hash makes the write fail.
    EXPECT_THROW(m_client->GetDataPoint<int>(Uri("tav.sild:/d/u"))->WriteValue(1, 1, 0, false, nullptr),
                 orv::sild::TavSildException);
}

namespace {
// A provider whose data points are never of the asked type.
class WrongTypeProvider : public orv::sild::RedisDataPointProvider {
public:
    // Returns a float point whatever type was asked for, so creating an int point through this
    // provider fails the type check.
    std::shared_ptr<orv::sild::TavSildTypedDataBase> CreateNewDataPoint(
        const network::uri& uri, std::shared_ptr<orv::config::TavDataPointMetadataBase>,
        std::shared_ptr<orv::config::classes::TavSildDataPointInfo>) override {
        return std::make_shared<TavSildDataPoint<float>>(uri, shared_from_this());
    }
};
}  // namespace

TEST_F(DataPointTest, FailedCreationRemovesTheConfiguration) {
    orv::sild::TavSildProviderFactory::GetFactory().SetRegularProvider(std::make_shared<WrongTypeProvider>());
    auto capture = kop::testing::CaptureAppender::Attach(m_client->GetLogger());
    try {
        // The URI has a host and a doubled slash, and the error reports it in the normalized form
        // tav.sild:/d/w.
        m_client->CreateDataPoint<int>(Uri("tav.sild://x//d/w"), "sild_default_int32");
        FAIL();
    } catch (const orv::sild::TavSildException& e) {
        EXPECT_STREQ(e.what(), "CreateDataPoint: Invalid data point type for uri:tav.sild:/d/w. Actual type: float");
    }
    kop::testing::CaptureAppender::Detach(m_client->GetLogger(), capture);
    std::vector<std::string> errors;
    for (const auto& event : kop::testing::CaptureAppender::Events(capture))
        if (event.getLogLevel() == log4cplus::ERROR_LOG_LEVEL) errors.push_back(event.getMessage());
    // Two ERROR lines are logged, the second wrapping the first with the point's URI, and no
    // configuration record remains afterwards.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "Failing to create data point tav.sild:/d/w: " + errors[0]);
    EXPECT_EQ(Cli({"EXISTS", "config:/sild/datapoints/d/w"}), "0");

    orv::sild::TavSildGlobal::GetGlobalFactory().writeEnabled = false;
    // With writing disabled, creation raises TavSildWriteDisabledException even for an unknown
    // metadata instance.
    EXPECT_THROW(m_client->CreateDataPoint<int>(Uri("tav.sild:/d/w"), "no-such-instance"),
                 orv::sild::TavSildWriteDisabledException);
    orv::sild::TavSildGlobal::GetGlobalFactory().writeEnabled = true;
    EXPECT_THROW(m_client->CreateDataPointByValue<int>(Uri("tav.sild:/d/w"), 1, 0), orv::sild::TavSildException);
    // Marking the default int metadata as MdFloat changes the creation failure to
    // TavSildUndefinedMetadataException.
    Cli({"HSET", "config:/metadata/sild_default_int32", "registration", "MdFloat"});
    EXPECT_THROW(m_client->CreateDataPointByValue<int>(Uri("tav.sild:/d/w"), 1, 0),
                 orv::sild::TavSildUndefinedMetadataException);
}

TEST_F(DataPointTest, WritesCarryTheContextOfAChildSpan) {
    namespace tracing = orv::bex::util::tracing;
    const auto point = m_client->CreateDataPoint<int>(Uri("tav.sild:/d/t"), "sild_default_int32");
    // With no active span, no trace context is stored and CreateChildSpanContextIfActiveSpan
    // returns an empty string.
    EXPECT_EQ(Value("/d/t", "traceContext"), "") << "nothing traced";
    EXPECT_EQ(TavSildUtil::CreateChildSpanContextIfActiveSpan("c", "op", "/p"), "");

    std::vector<std::string> ended;
    tracing::SetSpanEndListener([&ended](const opentelemetry::trace::Span& s) { ended.push_back(s.Name()); });
    const auto parent = tracing::startSpan("test", "outer", false);
    {
        tracing::ScopeManager::Scope scope(parent);
        point->WriteValue(1, 1, 0, false, nullptr);
        // The first write in the scope ends no span because no tracer provider is installed yet;
        // after one is set, the second write ends exactly one span, SILD::write(/d/t).
        EXPECT_TRUE(ended.empty()) << "no tracer installed";
        opentelemetry::trace::Provider::SetTracerProvider(
            std::make_shared<opentelemetry::trace::EnabledTracerProvider>());
        point->WriteValue(2, 1, 0, false, nullptr);
    }
    tracing::SetSpanEndListener(nullptr);
    ASSERT_EQ(ended, std::vector<std::string>{"SILD::write(/d/t)"});
    const auto context = Value("/d/t", "traceContext");
    // The stored context starts with "00-" and the parent's trace id, so the write span belongs to
    // the outer span's trace.
    EXPECT_EQ(context.rfind("00-" + parent->TraceId() + "-", 0), 0u);
}

TEST(SildGlobal, DefaultsAndOneInstance) {
    auto& settings = orv::sild::TavSildGlobal::GetGlobalFactory();
    EXPECT_EQ(settings.GetTargetConfigDataPointsUriPrefixInternal(), "tav.config://redis/sild/datapoints");
    const auto& db = *settings.dbConfiguration;
    EXPECT_EQ((std::vector<std::int64_t>{db.setting1, db.setting2, db.setting3, db.setting4, db.setting5, db.setting6,
                                         db.setting7, db.setting8, db.setting9, db.setting10}),
              (std::vector<std::int64_t>{15, 3, 30000, 30000, 10000, 10000, 500, 15000, 12, 60}));
    static_assert(sizeof(db.setting9) == 4);
    orv::sild::TavSildGlobal* seen[2] = {};
    // Two other threads fetch the settings object, and both must get the address already returned
    // on this thread.
    kop::testing::TestThread a([&] { seen[0] = &orv::sild::TavSildGlobal::GetGlobalFactory(); });
    kop::testing::TestThread b([&] { seen[1] = &orv::sild::TavSildGlobal::GetGlobalFactory(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], &settings);
    EXPECT_EQ(seen[1], &settings);
}
