/*
 * Exercises SildAdapter::TrySet against the SildTest fixture's server. The first write to a key
 * creates the data point from the default metadata of its type and caches it, and later writes use
 * the cache with one round trip. Type mismatches, malformed or foreign URIs, disabled writing and
 * constraint violations return false with one debug log line each. A server missing before the
 * first connection makes writes return true with nothing stored. One that stops after a connection
 * makes them return false. Either way each attempt is bounded by the adapter's time-out, and
 * writing resumes once the server answers again.
 */
#include "kop/tav/sildAdapter.hpp"
#include "koprt/testing/captureAppender.hpp"
#include "koprt/testing/testThread.hpp"
#include "tavsrv/testing/sildFixture.hpp"

#include <chrono>
#include <csignal>
#include <thread>

using orv::sild::TavSildUtil;

namespace {

class TestAdapter : public kop::tav::SildAdapter {
public:
    using SildAdapter::SildAdapter;
    // Count of data points the adapter has cached; writes that fail add none.
    std::size_t Cached() const { return dataPointCache.size(); }
    // Whether the adapter holds a database client, so the server-failure tests can see that a
    // failed attempt leaves none behind.
    bool Connected() const { return databaseClient != nullptr; }
};

}  // namespace

using SildAdapterTest = SildTest;

TEST_F(SildAdapterTest, FirstWriteCreatesFromDefaultMetadataLaterWritesUseTheCache) {
    const std::string path = "/orv/quor/test/cfg/segments_num";
    Subscriber announcements(server->Port(), path);
    // The argument is the adapter's time-out for server exchanges.
    TestAdapter adapter(std::chrono::milliseconds(500));

    // Taken before the write so the creation announcements can be checked as stamped no earlier
    // than this.
    const auto before = TavSildUtil::Now();
    // The last argument is the caller's timestamp; the creating write's announcements carry the
    // current time instead, as checked below.
    ASSERT_TRUE(adapter.TrySet<int>("tav.sild:" + path, 798, 12345));
    EXPECT_EQ(Value(path), "798");
    EXPECT_EQ(Value(path, "type"), "int32");
    EXPECT_EQ(Value(path, "quality"), "0");
    // The data point's record names the default metadata instance of its type, here int32.
    EXPECT_EQ(Cli({"HGET", "config:/sild/datapoints" + path, "metaDataInstanceName"}), "sild_default_int32");
    EXPECT_EQ(adapter.Cached(), 1u);

    // Creation: the default value with quality 2, then the value with quality
    // 0, both announced as notifications stamped with the current time.
    const auto first = announcements.Next();
    const auto second = announcements.Next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->message_type, orv::sild::NOTIFICATION);
    EXPECT_EQ(first->quality, 2);
    EXPECT_EQ(second->message_type, orv::sild::NOTIFICATION);
    EXPECT_EQ(second->quality, 0);
    EXPECT_GE(first->timestamp, before);
    EXPECT_GE(second->timestamp, first->timestamp);

    // Cached: one round trip, the caller's timestamp, a value announcement.
    const auto trips = orv::sild::DefaultConnection().RoundTrips();
    ASSERT_TRUE(adapter.TrySet<int>("tav.sild:" + path, 799, 777));
    EXPECT_EQ(orv::sild::DefaultConnection().RoundTrips() - trips, 1u);
    EXPECT_EQ(Value(path), "799");
    EXPECT_EQ(Value(path, "timestamp"), "777");
    // A cached write announces a VALUE message, not the two NOTIFICATIONs of creation, and keeps
    // the caller's timestamp.
    const auto third = announcements.Next();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->message_type, orv::sild::VALUE);
    EXPECT_EQ(third->timestamp, 777);
    EXPECT_EQ(third->data, std::string("\x1f\x03\0\0", 4));  // 799, little-endian
}

// Each value type is stored as readable text: the type's name is kept beside it, and an empty
// string is stored as empty.
TEST_F(SildAdapterTest, EveryValueTypeIsStoredReadably) {
    TestAdapter adapter;
    EXPECT_TRUE(adapter.TrySet<int>("tav.sild:/t/int", -7, 1));
    EXPECT_TRUE(adapter.TrySet<float>("tav.sild:/t/float", 1.5f, 1));
    EXPECT_TRUE(adapter.TrySet<bool>("tav.sild:/t/bool", true, 1));
    EXPECT_TRUE(adapter.TrySet<std::string>("tav.sild:/t/string", std::string("dds.ps:///fyr_sv"), 1));
    EXPECT_TRUE(adapter.TrySet<std::string>("tav.sild:/t/empty", std::string(), 1));
    EXPECT_EQ(Value("/t/int"), "-7");
    EXPECT_EQ(Value("/t/float"), "1.5");
    EXPECT_EQ(Value("/t/bool"), "true");
    EXPECT_EQ(Value("/t/string"), "dds.ps:///fyr_sv");
    EXPECT_EQ(Value("/t/empty"), "");
    EXPECT_EQ(Value("/t/float", "type"), "float");
}

// Keys that differ only in case make two data points and two cache entries.
TEST_F(SildAdapterTest, KeysAreCaseSensitiveAndExistingPointsAreFound) {
    {
        TestAdapter adapter;
        EXPECT_TRUE(adapter.TrySet<int>("tav.sild:/t/Key", 1, 1));
        EXPECT_TRUE(adapter.TrySet<int>("tav.sild:/t/key", 2, 1));
        EXPECT_EQ(adapter.Cached(), 2u);
    }
    // A new adapter finds the existing point through its record and caches only the key it writes.
    TestAdapter fresh;  // the points exist, its cache is empty
    Cli({"DEL", "sild:/t/Key"});  // even without a stored value the record gives the type
    EXPECT_TRUE(fresh.TrySet<int>("tav.sild:/t/Key", 3, 99));
    EXPECT_EQ(Value("/t/Key"), "3");
    EXPECT_EQ(Value("/t/Key", "timestamp"), "99");
    EXPECT_EQ(Value("/t/key"), "2");
    EXPECT_EQ(fresh.Cached(), 1u);
}

// Each failing write returns false instead of throwing. It leaves the cache as it was and logs one
// debug line naming the key and the cause.
TEST_F(SildAdapterTest, ErrorsGiveFalseAndADebugLineAndNeverThrow) {
    TestAdapter adapter;
    auto& logger = kop::GetLogger();
    const auto level = logger.getLogLevel();
    // Raised to DEBUG so the failure lines reach the capture appender; the old level is restored
    // at the end.
    logger.setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
    auto capture = kop::testing::CaptureAppender::Attach(logger);

    ASSERT_TRUE(adapter.TrySet<int>("tav.sild:/t/typed", 1, 1));
    EXPECT_FALSE(adapter.TrySet<float>("tav.sild:/t/typed", 2.0f, 1)) << "another value type for the same key";
    // The int data point is not replaced by the refused float write, so the same mismatch fails
    // again.
    EXPECT_FALSE(adapter.TrySet<float>("tav.sild:/t/typed", 2.0f, 1)) << "and again: the int entry stays";
    EXPECT_EQ(Value("/t/typed"), "1");
    EXPECT_FALSE(adapter.TrySet<int>("tav.sild:/t/bad key", 1, 1)) << "not a URI";
    EXPECT_FALSE(adapter.TrySet<int>("http://host/t/x", 1, 1)) << "not an online-database URI";
    EXPECT_EQ(adapter.Cached(), 1u);

    kop::testing::CaptureAppender::Detach(logger, capture);
    logger.setLogLevel(level);
    std::vector<std::string> lines;
    for (const auto& e : kop::testing::CaptureAppender::Events(capture))
        if (e.getLogLevel() == log4cplus::DEBUG_LOG_LEVEL) lines.push_back(e.getMessage());
    // One line per false return, in order: the two type mismatches, the key with a space, then the
    // http URI.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Failed writing key tav.sild:/t/typed because of GetDataPoint: Invalid data point type for "
                        "uri:tav.sild:/t/typed. Actual type: int32");
    // rfind at position 0 is a starts-with check; the rest of the message comes from the URI
    // check.
    EXPECT_EQ(lines[2].rfind("Failed writing key tav.sild:/t/bad key because of ", 0), 0u);
}

TEST_F(SildAdapterTest, WritingDisabledAndConstraintViolationsGiveFalse) {
    TestAdapter adapter;
    // A process-wide flag: while false, TrySet returns false and no data point record is created.
    // It is set back so the later writes run.
    orv::sild::TavSildGlobal::GetGlobalFactory().writeEnabled = false;
    EXPECT_FALSE(adapter.TrySet<int>("tav.sild:/t/off", 1, 1));
    EXPECT_EQ(Cli({"EXISTS", "config:/sild/datapoints/t/off"}), "0");
    orv::sild::TavSildGlobal::GetGlobalFactory().writeEnabled = true;

    // Metadata "limited" with bound 10: writing 10 succeeds, 11 is refused and the stored value
    // stays 10.
    PutIntMetadata("limited", {}, 10);
    m_client->CreateDataPoint<int>(orv::bex::Uri("tav.sild:/t/limited"), "limited");
    EXPECT_TRUE(adapter.TrySet<int>("tav.sild:/t/limited", 10, 1));
    EXPECT_FALSE(adapter.TrySet<int>("tav.sild:/t/limited", 11, 2));
    EXPECT_EQ(Value("/t/limited"), "10");
}

// The server is down before the adapter ever connects. Writes then return true with nothing cached
// or connected, and both together stay under a second with a 300 ms time-out.
TEST_F(SildAdapterTest, NoServerMeansTrueAndNothingWritten) {
    server->Stop();
    TestAdapter adapter(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(adapter.TrySet<int>("tav.sild:/t/x", 1, 1));
    EXPECT_TRUE(adapter.TrySet<int>("tav.sild:/t/x", 2, 1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kop::testing::Scaled(std::chrono::seconds(1)));
    EXPECT_FALSE(adapter.Connected());
    EXPECT_EQ(adapter.Cached(), 0u);
    server->Start();
    EXPECT_TRUE(adapter.TrySet<int>("tav.sild:/t/x", 3, 1));
    EXPECT_TRUE(adapter.Connected());
    EXPECT_EQ(Value("/t/x"), "3");
}

// The silent server leaves a write waiting one time-out, 300 ms scaled, checked between 250 and
// 600 ms. The write still returns true and no connection is kept.
TEST_F(SildAdapterTest, ASilentServerCostsOneTimeOut) {
    SilentServer silent;
    TestAdapter adapter(kop::testing::Scaled(std::chrono::milliseconds(300)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(adapter.TrySet<int>("tav.sild:/t/silent", 1, 1));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, kop::testing::Scaled(std::chrono::milliseconds(250)));
    EXPECT_LT(took, kop::testing::Scaled(std::chrono::milliseconds(600)));
    EXPECT_FALSE(adapter.Connected());
}

// The server is frozen with SIGSTOP after a connection exists. A new adapter's write, trying the
// open connection and then a new one, must finish within one and a half time-outs.
TEST_F(SildAdapterTest, AServerThatHangsCostsOneTimeOutAlsoOnAConnectionMadeBefore) {
    constexpr auto TIMEOUT = kop::testing::Scaled(std::chrono::milliseconds(300));
    TestAdapter before(TIMEOUT);
    ASSERT_TRUE(before.TrySet<int>("tav.sild:/t/hang", 1, 1));  // the shared connection is open
    const std::string info = Cli({"INFO", "server"});
    const auto at = info.find("process_id:");
    ASSERT_NE(at, std::string::npos);
    // Skips the 11 characters of "process_id:"; stoi reads the digits up to the line's end.
    const pid_t pid = std::stoi(info.substr(at + 11));
    ASSERT_EQ(kill(pid, SIGSTOP), 0);

    TestAdapter fresh(TIMEOUT);  // connects through the open connection, then a new one
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(fresh.TrySet<int>("tav.sild:/t/hang", 2, 2));
    const auto took = std::chrono::steady_clock::now() - start;
    // Resumed before the remaining checks so the server can answer the later write.
    kill(pid, SIGCONT);
    EXPECT_LT(took, TIMEOUT * 3 / 2);
    EXPECT_FALSE(fresh.Connected());

    // Waiting one time-out lets the adapter try the server again on the next write.
    std::this_thread::sleep_for(TIMEOUT);  // the server is asked again one time-out later
    EXPECT_TRUE(fresh.TrySet<int>("tav.sild:/t/hang", 3, 3));
    EXPECT_TRUE(fresh.Connected());
    EXPECT_EQ(Value("/t/hang"), "3");
}

// Unlike a server that was never reached, a server stopped after a connection makes writes return
// false, for cached and new keys alike. Each round stays under a second, three rounds in a row.
TEST_F(SildAdapterTest, ServerRestartFailsFastThenWritesResume) {
    TestAdapter adapter(std::chrono::milliseconds(500));
    ASSERT_TRUE(adapter.TrySet<int>("tav.sild:/t/r", 1, 1));
    server->Stop();
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(adapter.TrySet<int>("tav.sild:/t/r", 2, 2));
        EXPECT_FALSE(adapter.TrySet<int>("tav.sild:/t/other", 2, 2));
        EXPECT_LT(std::chrono::steady_clock::now() - start, kop::testing::Scaled(std::chrono::milliseconds(1000)));
    }
    server->Start();  // comes back empty
    // The restarted server lost the point the adapter had cached, yet the write is stored.
    EXPECT_TRUE(adapter.TrySet<int>("tav.sild:/t/r", 3, 3));
    EXPECT_EQ(Value("/t/r"), "3");
    EXPECT_TRUE(adapter.TrySet<int>("tav.sild:/t/other", 4, 4));
    EXPECT_EQ(Value("/t/other"), "4");
}
