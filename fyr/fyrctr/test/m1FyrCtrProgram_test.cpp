// The program m1FyrCtr as an operator runs it: a private online database,
// its own shared-memory prefix and ports on 127.0.0.1, the fake front end,
// and the commands sent with m1quorSend and m1FyrSend.
#include "childProcess.hpp"
#include "koprt/testing/fileWatch.hpp"
#include "koprt/testing/freePort.hpp"
#include "koprt/testing/normalEnds.hpp"
#include "koprt/testing/swapLoop.hpp"
#include "koprt/testing/testThread.hpp"
#include "koprt/testing/threadList.hpp"
#include "koprt/testing/waitFor.hpp"

#include "bex/rr/client.hpp"
#include "bex/rr/server.hpp"
#include "bex/testing/ddsDomain.hpp"
#include "kop/configKeys.hpp"
#include "m1/fyrcore/utils.hpp"
#include "m1/fyrctr/testing/fakeFrontEnd.hpp"
#include "norvel/SHMMeas.hpp"
#include "norvel/SHMRef.hpp"
#include "norvel/sharedObject.hpp"
#include "norvel/stamp.hpp"
#include "norvel/testing/scopedShmPrefix.hpp"
#include "quor/app/application.hpp"
#include "tav/testing/redisTest.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using m1::fyrctr::testing::ChildProcess;
using m1::fyrctr::testing::RunToEnd;

const std::string BIN = M1_BINARY_DIR;
const std::string CONTROLLER = BIN + "/fyr/fyrctr/m1FyrCtr";
const std::string QUOR_SEND = BIN + "/tool/msgsend/m1quorSend";
const std::string FYR_SEND = BIN + "/fyr/fyrctr/fyrsend/m1FyrSend";
const std::string TABFORGE = BIN + "/tool/tabforge/tabforge";
// Bound of every wait, scaled where it is used: generous for a loaded
// two-core machine, never reached when things work.
constexpr auto BOUND = 60s;

using kop::testing::FreePort;

std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// Lines of the output that hold an ERROR line of the controller's logging.
std::vector<std::string> ErrorLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.find("ERROR") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

class M1FyrCtrProgram : public orv::testing::RedisTest {
protected:
    void SetUp() override {
        RedisTest::SetUp();
        m_dir = fs::temp_directory_path() /
                ("m1FyrCtr-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}()));
        fs::create_directories(m_dir);
        m_shm.emplace("fyrctrTest");
        m_prefix = m_shm->Prefix();
        setenv("M1_RESOURCE_PATH", M1_SOURCE_DIR, 1);
        m_req_port = FreePort();
        m_sync_port = FreePort();
        m_dds_profile = orv::bex::testing::WriteOwnDomainProfile(M1_SOURCE_DIR, m_dir).string();
    }

    void TearDown() override {
        m_shm.reset();
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // A configuration document with this test's ports (the request port
    // unless `req_port` is given), its DDS domain and `extra` lines under "cfg:".
    std::string WriteConfig(const std::string& name, const std::string& extra = "", int req_port = 0) const {
        const fs::path file = m_dir / name;
        std::ofstream(file) << "cfg:\n"
                            << "  req_endpoint: \"yod.rr://127.0.0.1:" << (req_port > 0 ? req_port : m_req_port)
                            << "/\"\n"
                            << "  sild_async_period: 100\n"
                            << "  dds_qos_profile: \"" << m_dds_profile << "\"\n"
                            << "  rec:\n    num_samples: 100\n"
                            << "  sync:\n    endpoint: \"127.0.0.1:" << m_sync_port << "\"\n"
                            << "  receive:\n    period_msec: " << m_receive_period_msec << "\n"
                            << extra;
        return file.string();
    }

    // Init on a copy of the document `base` in which `key` (cfg/a or
    // cfg/a/b) holds `value`: Init loads the whole document again, so a
    // value meant to outlive it goes into the file, not through SetConfig.
    std::string InitWith(const std::string& base, const std::string& key, const std::string& value) const {
        std::ifstream in(base);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string path = key.substr(key.find('/') + 1);
        const std::size_t slash = path.find('/');
        const std::string quoted = "\"" + value + "\"\n";
        if (slash == std::string::npos) {
            text += "  " + path + ": " + quoted;
        } else {
            const std::string section = "  " + path.substr(0, slash) + ":\n";
            const std::string leaf = "    " + path.substr(slash + 1) + ": " + quoted;
            const std::size_t at = text.find(section);
            if (at == std::string::npos) {
                text += section + leaf;
            } else {
                text.insert(at + section.size(), leaf);
            }
        }
        const fs::path file = m_dir / "init.yaml";
        std::ofstream(file) << text;
        EXPECT_EQ(App("SetConfig", std::string(kop::KEY_CONFIG_FILENAME) + "=" + file.string()), "OK");
        return Std("Init");
    }

    // Init on `base` again, after InitWith.
    std::string InitAgain(const std::string& base) const {
        EXPECT_EQ(App("SetConfig", std::string(kop::KEY_CONFIG_FILENAME) + "=" + base), "OK");
        return Std("Init");
    }

    std::string Std(const std::string& command, const std::string& parameter = "") const {
        std::vector<std::string> args{Address("StdCmds"), command};
        if (!parameter.empty()) args.push_back(parameter);
        return Trim(RunToEnd(QUOR_SEND, args, (m_dir / "send.log").string(), BOUND).second);
    }

    std::string App(const std::string& command, const std::string& parameter) const {
        return Trim(RunToEnd(QUOR_SEND, {Address("AppCmds"), command, parameter}, (m_dir / "send.log").string(),
                             BOUND)
                        .second);
    }

    std::string Fyr(std::vector<std::string> args) const {
        args.insert(args.begin(), {"-u", Address("M1Fyr")});
        return Trim(RunToEnd(FYR_SEND, args, (m_dir / "fyrsend.log").string(), BOUND).second);
    }

    std::string Db(const std::string& key) const {
        return server->Cli({"HGET", "sild:/orv/quor/fyrctr/" + key, "value"});
    }

    // Polls `done` until it holds, within the bound; a look may start a
    // process, so one every 50 ms.
    template <class Condition>
    static bool WaitFor(Condition&& done) {
        return kop::testing::WaitFor(done, 60s, 50ms);
    }

    std::unique_ptr<ChildProcess> StartController(const std::string& config) const {
        return std::make_unique<ChildProcess>(CONTROLLER, std::vector<std::string>{"-c", config},
                                              (m_dir / "fyrctr.log").string());
    }

    bool WaitUntilServing(ChildProcess& controller) const {
        return WaitFor([&] { return controller.Wait(0ms).has_value() || Std("GetState") == "Off:NotReady"; }) &&
               !controller.Wait(0ms).has_value();
    }

    std::string Address(const std::string& service) const {
        return "yod.rr://127.0.0.1:" + std::to_string(m_req_port) + "/" + service;
    }

    // PACT2MODES for 10 segments: 30 x 30, of the wrong size for the controller.
    std::string SmallMatrix() const {
        RunToEnd(TABFORGE, {"-o", m_dir.string(), "-n", "PACT2MODES", "-s", "10", "-d", "IDENTITY"},
                 (m_dir / "tabforge.log").string(), BOUND);
        const fs::path file = m_dir / "pact2modes-id.fits";
        return fs::exists(file) ? file.string() : "";
    }

    // A matrix of the right size holding one NaN.
    std::string NonFiniteMatrix(const std::string& name, int rows, int cols) const {
        std::vector<float> values(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), 0.0F);
        values[values.size() / 2] = std::nanf("");
        const std::string file = (m_dir / (name + "-nan.fits")).string();
        m1::fyrcore::SaveMatrix<float>(file, name, rows, cols, values, true, m1::fyrcore::FITS_BINTABLE);
        return file;
    }

    // A controller serving at this test's port, Init answered.
    std::unique_ptr<ChildProcess> StartReady(const std::string& config) const {
        auto controller = StartController(config);
        EXPECT_TRUE(WaitUntilServing(*controller)) << controller->Output();
        EXPECT_EQ(Std("Init"), "OK");
        return controller;
    }

    // Matrix files the controller cannot use: of the wrong size (empty when
    // it could not be made), not FITS at all, missing.
    struct UnusableFiles {
        std::string small;
        std::string garbage;
        std::string missing;
    };
    UnusableFiles MakeUnusableFiles() const {
        std::ofstream(m_dir / "garbage.fits") << "not a FITS file";
        return {SmallMatrix(), (m_dir / "garbage.fits").string(), (m_dir / "none.fits").string()};
    }

    struct KeyFile {
        const char* key;
        std::string file;
    };

    // A controller serving at this test's port, Init and Enable answered.
    std::unique_ptr<ChildProcess> StartOperational(const std::string& config) const {
        auto controller = StartReady(config);
        EXPECT_EQ(Std("Enable"), "OK") << controller->Output();
        EXPECT_EQ(Std("GetState"), "On:Operational") << controller->Output();
        return controller;
    }

    // After what a test refused, the loops still run; Exit ends the process with 0.
    void EnableThenExit(ChildProcess& controller) const {
        EXPECT_EQ(Std("Enable"), "OK");
        EXPECT_EQ(Std("GetState"), "On:Operational");
        EXPECT_EQ(Std("Disable"), "OK");
        EXPECT_EQ(Std("Exit"), "OK");
        EXPECT_EQ(controller.Wait(BOUND), std::optional<int>(0)) << controller.Output();
    }

    // The controller ends with status 0, its line and the online database naming `cause`.
    void ExpectEndedOn(ChildProcess& controller, const std::string& cause) const {
        EXPECT_EQ(controller.Wait(BOUND), std::optional<int>(0)) << controller.Output();
        const std::string output = controller.Output();
        EXPECT_NE(output.find(" INFO  [fyrctr] Ending on " + cause + ".\n"), std::string::npos) << output;
        EXPECT_EQ(Db("mon/state"), "Exiting");
        EXPECT_EQ(Db("mon/trs/health"), "UNKNOWN");
        EXPECT_EQ(Db("mon/trs/reason"), "Ended on " + cause);
    }

    m1::fyrctr::testing::FakeFrontEndOptions FrontEndOptions() const {
        m1::fyrctr::testing::FakeFrontEndOptions options;
        options.rate_hz = 50.0;
        options.sync_port = m_sync_port;
        options.es_value = 0.1F;
        return options;
    }

    // The EDC loop driven by the synchronisation, waiting `edc_period_msec`
    // for it; the slow loops at 10 Hz.
    std::string SlowConfig(const std::string& name, int edc_period_msec = 50) const {
        return WriteConfig(name, "  edc:\n    num_workers: 2\n    sync_driven: true\n    period_msec: " +
                                     std::to_string(edc_period_msec) +
                                     "\n  pdc:\n    period_msec: 100\n  fdc:\n    period_msec: 100\n"
                                     "  lut:\n    period_msec: 100\n  pub:\n    period_msec: 100\n");
    }

    std::optional<m1::norvel::testing::ScopedShmPrefix> m_shm;
    fs::path m_dir;
    std::string m_prefix;
    std::string m_dds_profile;
    unsigned short m_req_port = 0;
    unsigned short m_sync_port = 0;
    int m_receive_period_msec = 100;
};

TEST_F(M1FyrCtrProgram, RunsTheClosedLoopThroughItsStatesAndRecoversFromALoopError) {
    const std::string bad_pact2pdc = NonFiniteMatrix("PACT2PDC", 2394, 2394);
    const std::string config = WriteConfig("fyrctr.yaml",
                                           "  edc:\n    num_workers: 2\n    sync_driven: true\n    period_msec: 50\n"
                                           "  pdc:\n    period_msec: 100\n    pact2pdc: \"\"\n  fdc:\n    period_msec: 100\n"
                                           "  lut:\n    period_msec: 100\n  pub:\n    period_msec: 100\n");
    auto controller = StartController(config);
    ASSERT_TRUE(WaitUntilServing(*controller)) << controller->Output();

    m1::fyrctr::testing::FakeFrontEndOptions options;
    options.rate_hz = 50.0;
    options.sync_port = m_sync_port;
    options.es_value = 0.1F;
    m1::fyrctr::testing::FakeFrontEnd front_end(options);
    front_end.Start();

    // Refused before Init, answered all the same.
    EXPECT_EQ(Fyr({"StartRec"}), "Request rejected in state NotReady");
    EXPECT_EQ(Std("Init"), "OK");
    EXPECT_EQ(Std("GetState"), "Off:Ready");
    EXPECT_EQ(Db("cfg/edc/num_workers"), "2");
    // Values that can never work are refused as a document's would be; the keys keep their values.
    for (const char* bad : {"cfg/edc/num_workers=0", "cfg/rec/num_samples=-1", "cfg/req_endpoint=garbage",
                            "cfg/log_level=NOPE", "cfg/edc/modes_fdc=abc", "cfg/edc/workers/size=1 2",
                            "cfg/dds_qos_participant=*", "cfg/sild_uri_prefix=224.0.0.1:5"}) {
        const std::string reply = App("SetConfig", bad);
        EXPECT_NE(reply.find("refused: allowed"), std::string::npos) << bad << ": " << reply;
    }
    EXPECT_EQ(App("GetConfig", "cfg/edc/num_workers"), "2");
    // A key of any length is quoted cut, in the reply and in the log.
    const std::string long_key = "cfg/" + std::string(100000, 'k');
    EXPECT_LT(App("GetConfig", long_key).size(), 2000U);
    EXPECT_EQ(controller->Output().find(std::string(1000, 'k')), std::string::npos);
    EXPECT_TRUE(WaitFor([&] { return Db("mon/state") == "Off:Ready"; }));

    EXPECT_EQ(Std("Enable"), "OK");
    EXPECT_EQ(Std("GetState"), "On:Operational");
    EXPECT_EQ(Fyr({"StartRec", "0", "0"}), "OK");
    EXPECT_EQ(Fyr({"SetFigRef", "fig-ref", "0", "5:1.5"}), "OK");

    // The loop writes references stamped with the front end's times.
    const std::int64_t seen = front_end.ReferencesSeen();
    ASSERT_TRUE(WaitFor([&] { return front_end.ReferencesSeen() >= seen + 20; })) << controller->Output();
    m1::fyrctr::testing::ReferenceReading reading;
    ASSERT_TRUE(WaitFor([&] { return front_end.ReadReference(reading) && reading.sample_number > 0; }));
    EXPECT_GE(reading.timestamp, front_end.TimeOfTick(0));
    EXPECT_LE(reading.timestamp, front_end.TimeOfTick(front_end.TicksSent()));
    ASSERT_EQ(reading.reference.size(), 2394U);
    for (float value : reading.reference) ASSERT_TRUE(std::isfinite(value));

    // Statistics, the state and the figure reference reach the online
    // database, each when the asynchronous writer gets to it.
    EXPECT_TRUE(WaitFor([&] {
        const std::string cycle = Db("mon/edc/cycle_time");
        return cycle != "(nil)" && std::atof(cycle.c_str()) > 0.0;
    }));
    EXPECT_TRUE(WaitFor([&] { return Db("mon/state") == "On:Operational"; })) << Db("mon/state");
    EXPECT_TRUE(WaitFor([&] { return Db("mon/ref/modes").find("{5: 1.500000}") != std::string::npos; }))
        << Db("mon/ref/modes");

    EXPECT_EQ(Fyr({"StopRec"}), "OK");
    const std::string run = (m_dir / "run").string();
    EXPECT_EQ(Fyr({"SaveData", "all", run}), "OK");
    struct Recording {
        const char* id;
        int columns;
    };
    for (const Recording& r : {Recording{"es-p-meas", 4788}, Recording{"pact-ref", 2394}}) {
        SCOPED_TRACE(r.id);
        const std::string file = run + "-" + r.id + ".fits";
        ASSERT_TRUE(fs::exists(file));
        int rows = -1;
        int cols = r.columns;
        std::vector<float> values;
        std::vector<double> stamps;
        m1::fyrcore::LoadMatrixWithTimestamps<float>(file, r.id, rows, cols, values, stamps,
                                                     m1::fyrcore::FITS_BINTABLE);
        EXPECT_GT(rows, 0);
        EXPECT_EQ(stamps.size(), static_cast<std::size_t>(rows));
        // The column takes the recorder's name, whose '-' fitsverify warns about; no errors.
        const auto [status, output] = RunToEnd("/usr/bin/fitsverify", {"-q", file}, (m_dir / "verify.log").string(), BOUND);
        EXPECT_TRUE(output.find("verification OK") != std::string::npos ||
                    output.find(" and 0 errors") != std::string::npos)
            << output;
    }

    // A command the state refuses, then a loop that fails on a matrix that
    // holds a NaN (Enable checks sizes, not values): the error state stops
    // every loop and says why.
    EXPECT_EQ(Std("Disable"), "OK");
    EXPECT_EQ(Std("GetState"), "Off:Ready");
    EXPECT_EQ(Fyr({"StartRec"}), "Request rejected in state Ready");
    EXPECT_EQ(App("SetConfig", "cfg/pdc/pact2pdc=" + bad_pact2pdc), "OK");
    EXPECT_EQ(Std("Enable"), "OK");
    ASSERT_TRUE(WaitFor([&] { return Std("GetState") == "Off:Error"; })) << controller->Output();
    // The writer sets the state, health and reason one after the other: the
    // state alone says nothing of the other two.
    EXPECT_TRUE(WaitFor([&] {
        return Db("mon/state") == "Off:Error" && Db("mon/trs/health") == "FAILED" &&
               Db("mon/trs/reason").find("ActivityPdc") != std::string::npos;
    })) << Db("mon/state") << " / " << Db("mon/trs/health") << " / " << Db("mon/trs/reason");
    EXPECT_EQ(Std("Disable"), "Request rejected in state Error");
    // The loops were joined before the state changed. Two whole ticks of the
    // front end from here have read the last reference back; fifteen more
    // see no other.
    const std::int64_t ticks = front_end.TicksSent();
    ASSERT_TRUE(WaitFor([&] { return front_end.TicksSent() >= ticks + 2; }));
    const std::int64_t after_error = front_end.ReferencesSeen();
    ASSERT_TRUE(WaitFor([&] { return front_end.TicksSent() >= ticks + 17; }));
    EXPECT_EQ(front_end.ReferencesSeen(), after_error) << "a loop still writes references in the error state";

    // Reset, and Init reads the document again: the loops run once more.
    EXPECT_EQ(Std("Reset"), "OK");
    EXPECT_EQ(Std("GetState"), "Off:NotReady");
    // A document without EDC workers is refused when it is read again.
    const std::string good = [&] {
        std::ifstream in(config);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    std::string bad = good;
    bad.replace(bad.find("num_workers: 2"), 14, "num_workers: 0");
    std::ofstream(config) << bad;
    const std::string refused = Std("Init");
    EXPECT_NE(refused.find("Configuration parameter cfg/edc/num_workers = 0 ("), std::string::npos) << refused;
    EXPECT_NE(refused.find(") refused: allowed 1..2394"), std::string::npos) << refused;
    std::ofstream(config) << good;
    EXPECT_EQ(Std("Init"), "OK");
    EXPECT_EQ(Std("Enable"), "OK");
    EXPECT_EQ(Std("GetState"), "On:Operational");
    const std::int64_t restarted = front_end.ReferencesSeen();
    EXPECT_TRUE(WaitFor([&] { return front_end.ReferencesSeen() > restarted + 5; }));
    EXPECT_EQ(Std("Disable"), "OK");
    EXPECT_EQ(Std("Exit"), "OK");
    EXPECT_EQ(controller->Wait(BOUND), std::optional<int>(0)) << controller->Output();
    front_end.Stop();
}

// How often `text` occurs in the output.
std::size_t Count(const std::string& output, const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++count;
    return count;
}

// The online database stopped and started again on its port, empty: every
// value the controller wrote comes back, the configuration mirror and the
// values written once among them, also the mirror of an Init during the
// outage; one WARN and one INFO say so.
TEST_F(M1FyrCtrProgram, OnlineDatabaseGetsEveryValueBackAfterAnOutage) {
    // The shipped properties flush the console at exit only; the test reads the lines as they come.
    const fs::path properties = m_dir / "log.properties";
    std::ofstream(properties) << "log4cplus.rootLogger=INFO, console\n"
                              << "log4cplus.appender.console=log4cplus::ConsoleAppender\n"
                              << "log4cplus.appender.console.ImmediateFlush=true\n"
                              << "log4cplus.appender.console.layout=log4cplus::PatternLayout\n"
                              << "log4cplus.appender.console.layout.ConversionPattern=%-5p [%c] %m%n\n"
                              << "log4cplus.logger.kop=ERROR\n";
    auto controller = StartController(WriteConfig(
        "fyrctr.yaml", "  log_properties: \"" + properties.string() + "\"\n  edc:\n    num_workers: 2\n"));
    ASSERT_TRUE(WaitUntilServing(*controller)) << controller->Output();
    const auto keys = [&] {
        return std::atoi(
            server->Cli({"EVAL", "return #redis.call('keys', ARGV[1])", "0", "sild:/orv/quor/fyrctr/*"}).c_str());
    };
    EXPECT_EQ(Std("Init"), "OK");
    ASSERT_TRUE(WaitFor([&] { return Db("mon/state") == "Off:Ready"; }));
    int before = 0;
    ASSERT_TRUE(WaitFor([&] {  // settled: no key added during three writer periods, the thing looked for
        const int now = keys();
        std::this_thread::sleep_for(kop::testing::Scaled(300ms));
        before = keys();
        return now == before;
    }));
    ASSERT_GT(before, 100);

    server->Stop();
    ASSERT_TRUE(WaitFor([&] { return Count(controller->Output(), "Online database unreachable") > 0; }))
        << controller->Output();
    EXPECT_EQ(Std("Init"), "OK");
    server->Start();
    // The writer says it is back once the round that wrote the values ends.
    EXPECT_TRUE(WaitFor([&] {
        return keys() >= before && Db("mon/state") == "Off:Ready" && Db("cfg/edc/num_workers") == "2" &&
               Db("mon/offset/piston") != "(nil)" &&
               Count(controller->Output(), "Online database reachable again: ") > 0;
    })) << keys() << " of " << before << " keys\n"
        << controller->Output();
    const std::string output = controller->Output();
    EXPECT_EQ(Count(output, "WARN  [sild.writer] Online database unreachable"), 1U) << output;
    EXPECT_EQ(Count(output, "INFO  [sild.writer] Online database reachable again: "), 1U) << output;
    EXPECT_EQ(Std("Exit"), "OK");
    EXPECT_EQ(controller->Wait(BOUND), std::optional<int>(0)) << controller->Output();
}

TEST_F(M1FyrCtrProgram, BadStartUpInputEndsWithOneErrorLineAndStatusOne) {
    const std::string wrong_size = SmallMatrix();
    ASSERT_FALSE(wrong_size.empty());
    {
        std::ofstream(m_dir / "malformed.yaml") << "cfg:\n  edc: [unclosed\n";
        std::ofstream(m_dir / "rec.yaml") << "cfg:\n  rec:\n    num_samples: 2147483647\n";
    }
    // Another program listens at the request port.
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string held_port = std::to_string(ntohs(address.sin_port));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {"missing document", {"-c", (m_dir / "none.yaml").string()}, "none.yaml"},
        {"malformed document", {"-c", (m_dir / "malformed.yaml").string()}, "malformed.yaml"},
        {"matrix of the wrong size", {"-c", WriteConfig("ext.yaml", "  ext2modes: \"" + wrong_size + "\"\n")}, "EXT2MODES"},
        {"missing chart", {"-c", WriteConfig("chart.yaml", "  sm_scxml_append: \"fyrctr/none.xml\"\n")}, "fyrctr/none.xml"},
        {"chart without the control loops", {"-c", WriteConfig("loops.yaml", "  sm_scxml_append: \"\"\n")},
         "quor/sm.xml:34: state \"Operational\" runs no EDC loop"},
        {"request port in use",
         {"-c", WriteConfig("port.yaml", "", std::stoi(held_port))},
         held_port},
        {"no EDC worker", {"-c", WriteConfig("workers.yaml", "  edc:\n    num_workers: 0\n")}, "cfg/edc/num_workers"},
        {"NUMA node that does not exist", {"-c", WriteConfig("numa.yaml", "  numa: 4095\n")}, "NUMA"},
        {"NUMA node beyond an int", {"-c", WriteConfig("numa2.yaml", "  numa: 2147483647\n")}, "2147483647"},
        {"recorders beyond the memory", {"-c", (m_dir / "rec.yaml").string()}, "cfg/rec/num_samples = 2147483647"},
        {"EDC loop without a period", {"-c", WriteConfig("period.yaml", "  edc:\n    period_msec: 0\n")},
         "cfg/edc/period_msec = 0"},
        {"mode index beyond the modes", {"-c", WriteConfig("modes.yaml", "  edc:\n    modes_pdc: \"1 2394\"\n")},
         "cfg/edc/modes_pdc = 1 2394"},
        {"slices that do not add up", {"-c", WriteConfig("size.yaml", "  edc:\n    workers:\n      size: \"1 2\"\n")},
         "cfg/edc/workers/size = 1 2"},
        {"database prefix that forms no address",
         {"-c", WriteConfig("prefix.yaml", "  sild_uri_prefix: \"224.0.0.1:5\"\n")}, "cfg/sild_uri_prefix"},
        {"unknown log level", {"-c", WriteConfig("level.yaml", "  req_endpoi.t: x\n  log_level: NOPE\n")},
         "cfg/log_level = NOPE"},
        {"sampling period NaN", {"-c", WriteConfig("nan.yaml", "  edc:\n    sampling_period_sec: .nan\n")},
         "cfg/edc/sampling_period_sec"},
        {"participant profile the file lacks", {"-c", WriteConfig("qos.yaml", "  dds_qos_participant: \"*\"\n")},
         "cfg/dds_qos_participant = *"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [status, output] = RunToEnd(CONTROLLER, c.args, (m_dir / "bad.log").string(), BOUND);
        EXPECT_EQ(status, 1) << output;
        const std::vector<std::string> errors = ErrorLines(output);
        ASSERT_EQ(errors.size(), 1U) << output;
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
        // A key no program declares is named once, whatever else happens.
        EXPECT_EQ(output.find("cfg/req_endpoi.t") != std::string::npos, std::string(c.what) == "unknown log level")
            << output;
    }
    close(holder);
    // Nothing of the failed starts holds the request port.
    EXPECT_NO_THROW(orv::bex::rr::Server(orv::bex::Uri("yod.rr://127.0.0.1:" + std::to_string(m_req_port) + "/")));

    const auto [help, help_text] = RunToEnd(CONTROLLER, {"--help"}, (m_dir / "help.log").string(), BOUND);
    EXPECT_EQ(help, 0);
    EXPECT_NE(help_text.find("--config"), std::string::npos);
    const auto [version, version_text] = RunToEnd(CONTROLLER, {"--version"}, (m_dir / "version.log").string(), BOUND);
    EXPECT_EQ(version, 0);
    EXPECT_NE(version_text.find("fyrctr"), std::string::npos);
}

// Two controllers on one shared memory would write over each other's
// references and monitoring points.
TEST_F(M1FyrCtrProgram, ASecondControllerOnTheSamePrefixIsRefusedAndACrashedOneBlocksNothing) {
    m1::fyrctr::testing::FakeFrontEnd front_end(FrontEndOptions());
    front_end.Start();
    auto first = StartOperational(SlowConfig("first.yaml"));
    ASSERT_TRUE(WaitFor([&] { return Db("mon/state") == "On:Operational"; }));

    const auto [status, output] =
        RunToEnd(CONTROLLER, {"-c", WriteConfig("second.yaml", "", FreePort())}, (m_dir / "second.log").string(),
                 BOUND);
    EXPECT_EQ(status, 1) << output;
    const std::vector<std::string> errors = ErrorLines(output);
    ASSERT_EQ(errors.size(), 1U) << output;
    EXPECT_NE(errors[0].find("Another process holds the controller's lock @/" + m_prefix +
                             "M1FyrCtr.lock of the shared-memory prefix \"" + m_prefix + "\"; not starting."),
              std::string::npos)
        << errors[0];
    // The first one runs on: its loops answer more ticks after the refusal.
    const std::int64_t seen = front_end.ReferencesSeen();
    EXPECT_TRUE(WaitFor([&] { return front_end.ReferencesSeen() > seen + 5; })) << first->Output();
    EXPECT_EQ(Db("mon/state"), "On:Operational");
    EXPECT_EQ(Db("mon/trs/health"), "OK");
    EXPECT_EQ(Std("GetState"), "On:Operational");

    // No file stands for the lock: with everything the prefix names in
    // /dev/shm removed, the next one is still refused.
    m_shm->RemoveObjects();
    const auto [again, again_output] =
        RunToEnd(CONTROLLER, {"-c", WriteConfig("third.yaml", "", FreePort())}, (m_dir / "third.log").string(),
                 BOUND);
    EXPECT_EQ(again, 1) << again_output;
    EXPECT_NE(again_output.find("Another process holds the controller's lock @/" + m_prefix +
                                "M1FyrCtr.lock of the shared-memory prefix \"" + m_prefix + "\"; not starting."),
              std::string::npos)
        << again_output;
    EXPECT_FALSE(first->Wait(0ms).has_value()) << first->Output();

    // Killed, it leaves nothing that keeps the next one out.
    kill(first->Pid(), SIGKILL);
    EXPECT_EQ(first->Wait(BOUND), std::optional<int>(-1));
    auto next = StartController(WriteConfig("next.yaml"));
    EXPECT_TRUE(WaitUntilServing(*next)) << next->Output();
    EXPECT_EQ(Std("Exit"), "OK");
    EXPECT_EQ(next->Wait(BOUND), std::optional<int>(0)) << next->Output();
    front_end.Stop();
}

// Enable answers only once the loops can read the files they are configured with.
TEST_F(M1FyrCtrProgram, EnableRefusesAConfiguredMatrixFileThatCannotBeUsed) {
    const UnusableFiles files = MakeUnusableFiles();
    ASSERT_FALSE(files.small.empty());
    auto controller = StartReady(SlowConfig("fyrctr.yaml"));
    const KeyFile cases[] = {
        {"cfg/edc/p2edc", files.missing},
        {"cfg/edc/modes2pact", files.small},
        {"cfg/fdc/t2", files.garbage},
        {"cfg/pdc/pact2pdc", files.small},
    };
    for (const KeyFile& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(App("SetConfig", std::string(c.key) + "=" + c.file), "OK");
        const std::string answer = Std("Enable");
        EXPECT_NE(answer.find(c.key), std::string::npos) << answer;
        EXPECT_NE(answer.find(c.file), std::string::npos) << answer;
        EXPECT_EQ(Std("GetState"), "Off:Ready");
        ASSERT_EQ(App("SetConfig", std::string(c.key) + "="), "OK");
    }
    EXPECT_TRUE(WaitFor([&] { return Db("mon/state") == "Off:Ready" && Db("mon/trs/health") == "OK"; }))
        << Db("mon/state") << " / " << Db("mon/trs/health");
    EnableThenExit(*controller);
}

// Every command the online database receives, from the moment it answers
// "OK" to MONITOR.
class DbMonitor {
public:
    DbMonitor(int port, const std::string& log)
        : m_cli("/usr/bin/redis-cli", {"-h", "127.0.0.1", "-p", std::to_string(port), "MONITOR"}, log) {}
    bool Ready() const { return m_cli.Output().find("OK") != std::string::npos; }
    std::string Seen() const { return m_cli.Output(); }

private:
    ChildProcess m_cli;
};

// A refused Enable leaves the mirror untouched: the chart stays in Ready, no
// loop starts (the LUT loop, which loads no matrix, included), no reference
// reaches "M1PactRef" and the online database is never told Operational.
TEST_F(M1FyrCtrProgram, ARefusedEnableStartsNoLoopWritesNoReferenceAndNeverSaysOperational) {
    const std::string missing = (m_dir / "none.fits").string();
    m1::fyrctr::testing::FakeFrontEnd front_end(FrontEndOptions());
    front_end.Start();
    const std::string config = SlowConfig("fyrctr.yaml");
    auto controller = StartReady(config);
    ASSERT_TRUE(WaitFor([&] { return Db("mon/state") == "Off:Ready"; }));
    DbMonitor monitor(server->Port(), (m_dir / "monitor.log").string());
    ASSERT_TRUE(WaitFor([&] { return monitor.Ready(); })) << monitor.Seen();
    const struct {
        const char* loop;
        const char* key;
        bool init;  // the key set by an Init that fails, not by SetConfig
    } cases[] = {
        {"EDC", "cfg/edc/p2edc", false},
        {"PDC", "cfg/pdc/pact2pdc", false},
        {"FDC", "cfg/fdc/psg2fdc", false},
        {"figure reference after a failed Init", "cfg/ext2modes", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loop);
        if (c.init) {
            EXPECT_NE(InitWith(config, c.key, missing).find(missing), std::string::npos);
        } else {
            ASSERT_EQ(App("SetConfig", std::string(c.key) + "=" + missing), "OK");
        }
        const std::string answer = Std("Enable");
        EXPECT_NE(answer.find("Enable refused: "), std::string::npos) << answer;
        EXPECT_NE(answer.find(missing), std::string::npos) << answer;
        EXPECT_EQ(Std("GetState"), "Off:Ready");
        if (c.init) {
            ASSERT_EQ(InitAgain(config), "OK");
        } else {
            ASSERT_EQ(App("SetConfig", std::string(c.key) + "="), "OK");
        }
    }
    // Two rounds of the online-database writer: whatever the refusals queued is written by now.
    for (const char* value : {"1.5", "2.5"}) {
        ASSERT_EQ(Fyr({"SetFigRef", "fig-ref", "0", std::string("5:") + value}), "OK");
        ASSERT_TRUE(WaitFor([&] { return Db("mon/ref/modes").find(std::string("{5: ") + value) != std::string::npos; }))
            << Db("mon/ref/modes");
    }
    const std::string refused = monitor.Seen();
    const std::string output = controller->Output();
    EXPECT_EQ(front_end.ReferencesSeen(), 0);
    m1::fyrctr::testing::ReferenceReading reading;
    EXPECT_FALSE(front_end.ReadReference(reading)) << "stamp " << reading.timestamp;
    // What the loops log at INFO when their run starts.
    for (const char* start : {"Creating Workers...", "DataPdc initialization", "DataFdc initialization"}) {
        EXPECT_EQ(Count(output, start), 0U) << output;
    }
    EXPECT_EQ(Count(refused, "Operational"), 0U) << refused;
    EXPECT_EQ(Count(output, "Configuration list "), 0U) << output;

    // An Enable that passes runs the loops, and the monitor sees it say so.
    EXPECT_EQ(Std("Enable"), "OK");
    EXPECT_TRUE(WaitFor([&] { return front_end.ReferencesSeen() > 5; })) << controller->Output();
    EXPECT_TRUE(WaitFor([&] { return Count(monitor.Seen(), "On:Operational") > 0; }));
    EXPECT_EQ(Std("Exit"), "OK");
    EXPECT_EQ(controller->Wait(BOUND), std::optional<int>(0)) << controller->Output();
    front_end.Stop();
    // The loops' start lines are the ones their activities give: the worker's
    // placement line, no other placement line.
    const std::string ran = controller->Output();
    EXPECT_EQ(Count(ran, "Creating Workers..."), 1U) << ran;
    EXPECT_GE(Count(ran, "Activity ActivityWorker2 running (Thread name ActivityWorker2, CPU "), 1U) << ran;
    EXPECT_EQ(Count(ran, " runs on "), 0U) << ran;
}

// After a failed Init the configuration names files that were never loaded:
// Enable is refused with the reason until an Init succeeds, so that what runs
// is always what GetConfig shows.
TEST_F(M1FyrCtrProgram, AFailedInitRefusesEnableUntilAnInitSucceeds) {
    const UnusableFiles files = MakeUnusableFiles();
    ASSERT_FALSE(files.small.empty());
    const std::string config = SlowConfig("fyrctr.yaml");
    auto controller = StartReady(config);
    const KeyFile cases[] = {
        {"cfg/ext2modes", "/nonexistent.fits"},
        {"cfg/ext2modes", files.small},
        {"cfg/es_meas/filename", files.missing},
        {"cfg/edc/offset_p", files.garbage},
    };
    for (const KeyFile& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.file);
        const std::string init = InitWith(config, c.key, c.file);
        EXPECT_NE(init.find("ERROR"), std::string::npos) << init;
        EXPECT_NE(init.find(c.file), std::string::npos) << init;
        for (int again = 0; again < 2; ++again) {
            const std::string enable = Std("Enable");
            EXPECT_NE(enable.find("Enable refused: the last Init failed"), std::string::npos) << enable;
            EXPECT_NE(enable.find(c.file), std::string::npos) << enable;
            EXPECT_EQ(Std("GetState"), "Off:Ready");
        }
        EXPECT_EQ(App("GetConfig", c.key), c.file);
        ASSERT_EQ(InitAgain(config), "OK");
    }
    EnableThenExit(*controller);
}

// Texts a client sends come back in replies and log lines cut to about 200
// characters, with their length; a logger name no part of the controller
// uses is not made from a request of that size.
TEST_F(M1FyrCtrProgram, LongTextsFromCommandsAreQuotedCutWithTheirLength) {
    const std::string config = SlowConfig("fyrctr.yaml");
    auto controller = StartReady(config);
    // Under the limit of one command-line argument of m1quorSend.
    const std::string text(100000, 'x');
    const std::string length = "(100000 bytes)";
    const std::string path = "/" + text + ".fits";
    orv::bex::rr::Client raw(orv::bex::Uri(Address("")), {2s, 10s});
    const struct {
        const char* what;
        std::function<std::string()> command;
        std::string length;  // the note of the full length in the answer
    } cases[] = {
        {"SetConfig of an int", [&] { return App("SetConfig", "cfg/edc/period_msec=" + text); }, length},
        {"SetConfig of an unknown key", [&] { return App("SetConfig", "cfg/" + text + "=1"); }, "(100004 bytes)"},
        {"SetConfig without a value", [&] { return App("SetConfig", text); }, length},
        {"GetConfig of an unknown key", [&] { return App("GetConfig", "cfg/" + text); }, "(100004 bytes)"},
        {"SetLogLevel to an unknown level", [&] { return Std("SetLogLevel", text + ",fyrctr"); }, length},
        {"SetLogLevel of a new logger", [&] { return Std("SetLogLevel", "DEBUG," + text); }, length},
        {"an unknown operation", [&] { return raw.Call("StdCmds", text, "").data; }, length},
        {"LoadData of an unknown kind", [&] { return Fyr({"LoadData", text, "f.fits"}); }, length},
        {"LoadData of a file not found", [&] { return Fyr({"LoadData", "offset-p", path}); }, "(100006 bytes)"},
        {"Init with a matrix file not found", [&] { return InitWith(config, "cfg/ext2modes", path); },
         "(100006 bytes)"},
        {"Enable after that Init", [&] { return Std("Enable"); }, "(100006 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = c.command();
        EXPECT_LT(answer.size(), 1000U) << answer.substr(0, 1000);
        EXPECT_NE(answer.find(c.length), std::string::npos) << answer.substr(0, 1000);
    }
    ASSERT_EQ(InitAgain(config), "OK");
    EXPECT_EQ(Std("Exit"), "OK");
    EXPECT_EQ(controller->Wait(BOUND), std::optional<int>(0)) << controller->Output();
    std::istringstream log(controller->Output());
    for (std::string line; std::getline(log, line);) EXPECT_LT(line.size(), 1500U) << line.substr(0, 1500);
}

// The front end owns the objects: it may restart, making them anew, or cut
// one short. The controller follows the new objects, and a cut one ends the
// run, not the process.
TEST_F(M1FyrCtrProgram, SharedMemoryThatChangesUnderTheLoopsNeverBlindsOrKillsThem) {
    // A long wait for the synchronisation: the cut below meets a loop that
    // has not paused.
    auto controller = StartOperational(SlowConfig("fyrctr.yaml", 3000));
    auto front_end = std::make_unique<m1::fyrctr::testing::FakeFrontEnd>(FrontEndOptions());
    front_end->Start();
    ASSERT_TRUE(WaitFor([&] { return front_end->ReferencesSeen() > 10; })) << controller->Output();

    // A restart: the objects go, the health value says why no reference comes,
    // new objects come and the references follow them, without a command.
    front_end.reset();
    m1::fyrctr::testing::FakeFrontEnd::RemoveObjects();
    // The missing samples show after a second, the removed measurement object
    // at the watch's next look (once a second): either may come first.
    const auto says_why = [&] {
        const std::string reason = Db("mon/trs/reason");
        return Db("mon/trs/health") == "DEGRADED" && reason.find("no edge-sensor samples for ") != std::string::npos &&
               reason.find("M1EsMeas was removed") != std::string::npos;
    };
    EXPECT_TRUE(WaitFor(says_why)) << Db("mon/trs/reason") << "\n" << controller->Output();
    auto options = FrontEndOptions();
    options.start_time = 0.0;
    front_end = std::make_unique<m1::fyrctr::testing::FakeFrontEnd>(options);
    front_end->Start();
    ASSERT_TRUE(WaitFor([&] { return front_end->ReferencesSeen() > 10; })) << controller->Output();
    EXPECT_TRUE(WaitFor([&] { return Db("mon/trs/health") == "OK" && Db("mon/trs/reason").empty(); }));
    EXPECT_EQ(Std("GetState"), "On:Operational");

    // Cut to nothing while the loop reads it at every packet.
    front_end->Stop();
    const std::int64_t ticks = front_end->TicksSent();
    const int fd = shm_open(("/" + m_prefix + "M1EsMeas").c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    close(fd);
    front_end->SendSync(front_end->TimeOfTick(ticks));
    ASSERT_TRUE(WaitFor([&] { return Std("GetState") == "Off:Error"; })) << controller->Output();
    // The state is written before the health and the reason: all three are waited for.
    EXPECT_TRUE(WaitFor([&] {
        return Db("mon/state") == "Off:Error" && Db("mon/trs/health") == "FAILED" &&
               Db("mon/trs/reason").find("M1EsMeas") != std::string::npos;
    })) << Db("mon/state") << " / " << Db("mon/trs/health") << " / " << Db("mon/trs/reason");

    // A front end that makes it whole again: the next run opens it anew.
    front_end = std::make_unique<m1::fyrctr::testing::FakeFrontEnd>(options);
    front_end->Start();
    EXPECT_EQ(Std("Reset"), "OK");
    EXPECT_EQ(Std("Init"), "OK");
    EXPECT_EQ(Std("Enable"), "OK");
    const std::int64_t seen = front_end->ReferencesSeen();
    EXPECT_TRUE(WaitFor([&] { return front_end->ReferencesSeen() > seen + 10; })) << controller->Output();
    EXPECT_EQ(Std("Exit"), "OK");
    EXPECT_EQ(controller->Wait(BOUND), std::optional<int>(0)) << controller->Output();
    front_end->Stop();
}

// Size of the object "/" + prefix + name; -1 when nothing has the name.
long long ObjectSize(const std::string& name) {
    const int fd = shm_open(m1::norvel::ShmObjectName(name).c_str(), O_RDONLY, 0);
    if (fd < 0) return -1;
    struct stat st {};
    const bool read = fstat(fd, &st) == 0;
    close(fd);
    return read ? static_cast<long long>(st.st_size) : -1;
}

// Lines of the output that hold `text`.
std::size_t CountLines(const std::string& output, const std::string& text) {
    std::size_t count = 0;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

// While the loops run, another process removes an object and leaves it
// removed, makes one anew, or cuts one short. The controller notices within
// about a second, without a command: it makes "M1PactRef" anew, maps the new
// or grown objects, says so at WARN, and names what it waits for.
TEST_F(M1FyrCtrProgram, ObjectsRemovedMadeAnewOrCutShortWhileTheLoopsRunAreFollowed) {
    auto controller = StartOperational(SlowConfig("fyrctr.yaml"));
    auto front_end = std::make_unique<m1::fyrctr::testing::FakeFrontEnd>(FrontEndOptions());
    front_end->Start();
    ASSERT_TRUE(WaitFor([&] { return front_end->ReferencesSeen() > 10; })) << controller->Output();
    const std::string es_meas = m1::norvel::ShmObjectName("M1EsMeas");
    const std::string pact_ref = m1::norvel::ShmObjectName("M1PactRef");

    // The references' object removed: made anew, and the references go there.
    ASSERT_TRUE(m1::norvel::RemoveSharedObject("M1PactRef"));
    ASSERT_TRUE(WaitFor([&] { return ObjectSize("M1PactRef") >= static_cast<long long>(sizeof(m1::norvel::ShmRefRecord)); }))
        << controller->Output();
    {
        const m1::norvel::SharedObject ref("M1PactRef", sizeof(m1::norvel::ShmRefRecord));
        const auto* record = static_cast<const m1::norvel::ShmRefRecord*>(ref.Data());
        const double first = m1::norvel::LoadStampAcquire(record->timestamp);
        EXPECT_TRUE(WaitFor([&] { return m1::norvel::LoadStampAcquire(record->timestamp) > first; }));
    }
    EXPECT_EQ(Std("GetState"), "On:Operational");
    // A loaded machine may hold a cycle off long enough to miss samples for
    // a moment: the health is OK again once they come.
    EXPECT_TRUE(WaitFor([&] { return Db("mon/trs/health") == "OK"; })) << Db("mon/trs/reason");

    // A measurement object removed: the loops keep what they map and name it while they wait.
    ASSERT_TRUE(m1::norvel::RemoveSharedObject("M1EsMeas"));
    // The writer sets the health and the reason one after the other.
    ASSERT_TRUE(WaitFor([&] {
        return Db("mon/trs/health") == "DEGRADED" &&
               Db("mon/trs/reason").find(es_meas + " was removed") != std::string::npos;
    })) << Db("mon/trs/health") << " / " << Db("mon/trs/reason");
    EXPECT_EQ(Std("GetState"), "On:Operational");
    // A front end that makes it anew is followed.
    front_end.reset();
    front_end = std::make_unique<m1::fyrctr::testing::FakeFrontEnd>(FrontEndOptions());
    front_end->Start();
    ASSERT_TRUE(WaitFor([&] { return front_end->ReferencesSeen() > 10; })) << controller->Output();
    EXPECT_TRUE(WaitFor([&] { return Db("mon/trs/health") == "OK" && Db("mon/trs/reason").empty(); }))
        << Db("mon/trs/reason");

    // Cut to one record while the loops wait for samples: grown back to two.
    front_end->Stop();
    ASSERT_TRUE(WaitFor([&] { return Db("mon/trs/health") == "DEGRADED"; }));
    {
        const int fd = shm_open(es_meas.c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(sizeof(m1::norvel::EsMeasRecord))), 0);
        close(fd);
    }
    EXPECT_TRUE(WaitFor([&] { return ObjectSize("M1EsMeas") == static_cast<long long>(2 * sizeof(m1::norvel::EsMeasRecord)); }));
    front_end = std::make_unique<m1::fyrctr::testing::FakeFrontEnd>(FrontEndOptions());
    front_end->Start();
    const std::int64_t seen = front_end->ReferencesSeen();
    EXPECT_TRUE(WaitFor([&] { return front_end->ReferencesSeen() > seen + 10; })) << controller->Output();
    EXPECT_TRUE(WaitFor([&] { return Db("mon/trs/health") == "OK"; })) << Db("mon/trs/reason");
    EXPECT_EQ(Std("GetState"), "On:Operational");

    EXPECT_EQ(Std("Exit"), "OK");
    EXPECT_EQ(controller->Wait(BOUND), std::optional<int>(0)) << controller->Output();
    front_end->Stop();
    const std::string output = controller->Output();
    EXPECT_EQ(CountLines(output, "Shared memory " + pact_ref + " was removed: made it anew."), 1U) << output;
    EXPECT_EQ(CountLines(output, "Shared memory " + es_meas + " was removed, waiting for it to be made anew"), 1U) << output;
    EXPECT_GE(CountLines(output, "Shared memory " + es_meas + " was made anew by another process: mapped the new object."), 1U)
        << output;
    EXPECT_GE(CountLines(output, "Shared memory " + es_meas + " had shrunk below its 127728 bytes"), 1U) << output;
}

// Anything under a watched name that is not a shared-memory object is named
// in the health reason as a removed object is, and nothing waits on it: the
// loops go on with what they map, Disable and Exit answer at once. An Enable
// that finds it in place is refused naming it.
TEST_F(M1FyrCtrProgram, AFifoOrADirectoryUnderAWatchedNameIsNamedAndBlocksNothing) {
    auto front_end = std::make_unique<m1::fyrctr::testing::FakeFrontEnd>(FrontEndOptions());
    front_end->Start();
    auto controller = StartReady(SlowConfig("fyrctr.yaml"));
    // About 1 s on a quiet machine (the watch looks once a second); room for a
    // loaded one, far below the hang this guards against.
    const auto within = kop::testing::Scaled(5s);
    const auto elapsed = [](std::chrono::steady_clock::time_point since) { return std::chrono::steady_clock::now() - since; };
    struct Case {
        const char* name;
        const char* kind;
        bool exit;  // ended by Exit with it in place, rather than Disable
    };
    const Case cases[] = {
        {"M1PactRef", "a FIFO", false},
        {"M1EsMeas", "a FIFO", false},
        {"M1PactRef", "a directory", false},
        {"M1EsMeas", "a directory", false},
        {"M1EsMeas", "a FIFO", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + c.kind);
        const fs::path path = "/dev/shm" + m1::norvel::ShmObjectName(c.name);
        const std::string named = m1::norvel::ShmObjectName(c.name) + " is " + c.kind + ", not a shared-memory object";
        const auto put_in_place = [&] {
            return std::string(c.kind) == "a FIFO" ? mkfifo(path.c_str(), 0644) : mkdir(path.c_str(), 0755);
        };
        EXPECT_EQ(Std("Enable"), "OK");
        const std::int64_t seen = front_end->ReferencesSeen();
        ASSERT_TRUE(WaitFor([&] { return front_end->ReferencesSeen() > seen + 5; })) << controller->Output();
        ASSERT_TRUE(m1::norvel::RemoveSharedObject(c.name));
        ASSERT_EQ(put_in_place(), 0);
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(WaitFor([&] {
            return Db("mon/trs/health") == "DEGRADED" && Db("mon/trs/reason").find(named) != std::string::npos;
        })) << Db("mon/trs/reason") << "\n" << controller->Output();
        EXPECT_LT(elapsed(start), within);
        EXPECT_EQ(Std("GetState"), "On:Operational");
        const std::int64_t later = front_end->ReferencesSeen();
        EXPECT_TRUE(WaitFor([&] { return front_end->ReferencesSeen() > later + 5; })) << "the loops stopped";

        start = std::chrono::steady_clock::now();
        if (c.exit) {
            EXPECT_EQ(Std("Exit"), "OK");
            // From the reply to the process's end: under a second (scaled),
            // as with nothing foreign under the name; a wait of the watch's
            // period (a second) on top of the ending itself passes the bound.
            const auto answered = std::chrono::steady_clock::now();
            EXPECT_EQ(controller->Wait(within), std::optional<int>(0)) << controller->Output();
            EXPECT_LT(elapsed(answered), kop::testing::Scaled(1s)) << controller->Output();
            EXPECT_LT(elapsed(start), within);
            fs::remove(path);
            break;
        }
        EXPECT_EQ(Std("Disable"), "OK");
        EXPECT_LT(elapsed(start), within);
        // Enabled again with it in place: the Enable check says what it is
        // and nothing starts.
        const std::string enable = Std("Enable");
        EXPECT_NE(enable.find("Enable refused: shared memory " + named), std::string::npos) << enable;
        EXPECT_EQ(Std("GetState"), "Off:Ready");

        // A front end that makes its objects anew, and the next run opens them.
        front_end.reset();
        fs::remove(path);
        front_end = std::make_unique<m1::fyrctr::testing::FakeFrontEnd>(FrontEndOptions());
        front_end->Start();
        EXPECT_EQ(Std("Reset"), "OK");
        EXPECT_EQ(Std("Init"), "OK");
    }
    front_end->Stop();
}

// Matrix files exchanged with FIFOs many times a second: LoadData, the Enable
// check and a run's load each answer in time, taking the whole file or
// refusing the FIFO for what it is, and GetState is answered throughout.
TEST_F(M1FyrCtrProgram, MatrixFilesSwappedWithFifosHoldNoCommand) {
    m1::fyrctr::testing::FakeFrontEnd front_end(FrontEndOptions());
    front_end.Start();
    const std::string config = SlowConfig("fyrctr.yaml");
    auto controller = StartReady(config);
    const std::string offset = (m_dir / "offset.fits").string();
    const std::string t2 = (m_dir / "t2.fits").string();
    m1::fyrcore::SaveMatrix<float>(offset, "OFFSET", 1, 2394, std::vector<float>(2394, 0.0F), true,
                                   m1::fyrcore::FITS_BINTABLE);
    m1::fyrcore::SaveMatrix<float>(t2, "T2", 4788, 2, std::vector<float>(2 * 4788, 0.0F), true,
                                   m1::fyrcore::FITS_BINTABLE);
    // In the document: the Init after a failed run reads it again.
    ASSERT_EQ(InitWith(config, "cfg/fdc/t2", t2), "OK");
    for (const char* fifo : {"offset-fifo", "t2-fifo"}) ASSERT_EQ(mkfifo((m_dir / fifo).c_str(), 0600), 0);
    const std::string fifo_offset = "<" + offset + "> is a FIFO, not a regular file";
    const std::string fifo_t2 = "<" + t2 + "> is a FIFO, not a regular file";

    int loaded = 0, load_refused = 0, enabled = 0, enable_refused = 0, calls = 0;
    kop::testing::SwapLoop offset_swaps(offset, (m_dir / "offset-fifo").string());
    kop::testing::SwapLoop t2_swaps(t2, (m_dir / "t2-fifo").string());
    // A round starts a dozen processes, seconds each on a loaded machine: no
    // round starts after half the limit, so that the last one ends within it
    // and only a command held by a FIFO runs past it.
    const auto limit = 120s;
    const auto deadline = std::chrono::steady_clock::now() + kop::testing::ScaledWait(limit) / 2;
    const bool in_time = t2_swaps.RunsWithin(limit, [&] {
        while ((loaded == 0 || load_refused == 0 || enabled == 0 || enable_refused == 0 || calls < 10) &&
               std::chrono::steady_clock::now() < deadline) {
            ++calls;
            const std::string load = Fyr({"LoadData", "offset-pact", offset});
            if (load == "OK") {
                ++loaded;
            } else {
                EXPECT_NE(load.find(fifo_offset), std::string::npos) << load;
                ++load_refused;
            }
            const std::string enable = Std("Enable");
            if (enable == "OK") {
                // The run loads the file again on its own thread: a FIFO met
                // there ends it in the error state, and Disable or Reset
                // answers either way.
                ++enabled;
                const std::string state = Std("GetState");
                EXPECT_TRUE(state == "On:Operational" || state == "Off:Error") << state;
                if (state == "On:Operational") {
                    const std::string disable = Std("Disable");
                    EXPECT_TRUE(disable == "OK" || disable == "Request rejected in state Error") << disable;
                }
            } else {
                EXPECT_NE(enable.find("Enable refused: "), std::string::npos) << enable;
                EXPECT_NE(enable.find(fifo_t2), std::string::npos) << enable;
                ++enable_refused;
            }
            if (Std("GetState") != "Off:Ready") {
                EXPECT_EQ(Std("Reset"), "OK");
                EXPECT_EQ(Std("Init"), "OK");
            }
            EXPECT_EQ(Std("GetState"), "Off:Ready");
        }
    });
    EXPECT_TRUE(in_time) << "a command waited on a FIFO (" << calls << " rounds)\n" << controller->Output();
    offset_swaps.Stop();
    EXPECT_GT(loaded, 0);
    EXPECT_GT(load_refused, 0);
    EXPECT_GT(enabled, 0);
    EXPECT_GT(enable_refused, 0);
    EXPECT_EQ(Std("Exit"), "OK");
    EXPECT_EQ(controller->Wait(BOUND), std::optional<int>(0)) << controller->Output();
    front_end.Stop();
}

// The synchronisation receiver writes through the framework console logger,
// which the environment switches on.
TEST_F(M1FyrCtrProgram, TheSynchronisationReceiverWritesThroughTheConsoleLogger) {
    setenv(quor::app::CONSOLE_LOG_ENV, "WARNING", 1);
    auto controller = StartOperational(SlowConfig("fyrctr.yaml"));
    unsetenv(quor::app::CONSOLE_LOG_ENV);
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_sync_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char short_packet[8] = {};
    for (int i = 0; i < 20; ++i) {
        sendto(sender, short_packet, sizeof short_packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    close(sender);
    EXPECT_TRUE(WaitFor([&] {
        return controller->Output().find(" fyrctr fyrctr WARNING ") != std::string::npos &&
               controller->Output().find("ActivityReceive - Dropped ") != std::string::npos;
    })) << controller->Output();
    EXPECT_EQ(Std("Disable"), "OK");

    // Another program holds the port: the receiver cannot start, says so and
    // takes the controller to its error state.
    const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    EXPECT_EQ(Std("Enable"), "OK");
    ASSERT_TRUE(WaitFor([&] { return Std("GetState") == "Off:Error"; })) << controller->Output();
    EXPECT_TRUE(WaitFor([&] { return Db("mon/state") == "Off:Error"; }));
    EXPECT_TRUE(WaitFor([&] { return !Db("mon/trs/reason").empty(); }));
    const std::vector<std::string> errors = ErrorLines(controller->Output());
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& line) {
        return line.find(" ERROR ") != std::string::npos && line.find("Address already in use") != std::string::npos;
    })) << controller->Output();
    close(holder);
    EXPECT_EQ(Std("Exit"), "OK");
    EXPECT_EQ(controller->Wait(BOUND), std::optional<int>(0)) << controller->Output();
}

// With the console logger off (the default), a receiver that cannot start
// still says why in the controller's log and in the health reason.
TEST_F(M1FyrCtrProgram, AReceiverThatCannotStartSaysWhyInTheLogAndTheReason) {
    const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(m_sync_port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    auto controller = StartReady(SlowConfig("fyrctr.yaml"));
    EXPECT_EQ(Std("Enable"), "OK");
    ASSERT_TRUE(WaitFor([&] { return Std("GetState") == "Off:Error"; })) << controller->Output();
    EXPECT_TRUE(WaitFor([&] { return Db("mon/trs/reason").find("Address already in use") != std::string::npos; }))
        << Db("mon/trs/reason");
    const std::vector<std::string> errors = ErrorLines(controller->Output());
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& line) {
        return line.find("ERROR") != std::string::npos && line.find("[fyrctr]") != std::string::npos &&
               line.find("Address already in use") != std::string::npos;
    })) << controller->Output();
    close(holder);
    EXPECT_EQ(Std("Exit"), "OK");
    EXPECT_EQ(controller->Wait(BOUND), std::optional<int>(0)) << controller->Output();
}

// NUMA nodes and endpoints have no load rule. A node the machine lacks is
// taken and the run goes on; an endpoint that cannot work fails where it is
// used: the run ends in Off:Error with the thread's ERROR line. The
// publisher reads its topic at each start; the receiver takes its endpoint
// when it is built, at start-up.
TEST_F(M1FyrCtrProgram, NumaNodesAndEndpointsAreTakenAndFailOnlyWhereUsed) {
    const auto failsWith = [&](ChildProcess& controller, const std::string& line) {
        EXPECT_EQ(Std("Enable"), "OK");
        ASSERT_TRUE(WaitFor([&] { return Std("GetState") == "Off:Error"; })) << controller.Output();
        const std::vector<std::string> errors = ErrorLines(controller.Output());
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& error) {
            return error.find("[fyrctr") != std::string::npos && error.find(line) != std::string::npos;
        })) << controller.Output();
        EXPECT_EQ(Std("Exit"), "OK");
        EXPECT_EQ(controller.Wait(BOUND), std::optional<int>(0)) << controller.Output();
    };
    const std::string numa = "7";
    {
        auto controller = StartOperational(WriteConfig(
            "numa.yaml", "  edc:\n    num_workers: 2\n    sync_driven: true\n    period_msec: 50\n    numa: " + numa +
                             "\n    workers:\n      numa: \"" + numa + " " + numa +
                             "\"\n  pdc:\n    period_msec: 100\n    numa: " + numa +
                             "\n  fdc:\n    period_msec: 100\n    numa: " + numa +
                             "\n  lut:\n    period_msec: 100\n    numa: " + numa +
                             "\n  pub:\n    period_msec: 100\n    numa: " + numa + "\n"));
        // The slow loops have run cycles on their nodes.
        ASSERT_TRUE(WaitFor([&] { return !Db("mon/pdc/cycle_time").empty() && !Db("mon/lut/cycle_time").empty(); }))
            << controller->Output();
        EXPECT_EQ(Std("GetState"), "On:Operational") << controller->Output();
        EXPECT_EQ(Std("Disable"), "OK");
        EXPECT_EQ(App("SetConfig", "cfg/pub/target_var_endpoint=garbage"), "OK");
        failsWith(*controller, "Exiting ActivityPub activity.");
    }
    // The document's endpoint, which the controller starts with.
    std::string document;
    {
        std::ifstream in(SlowConfig("sync.yaml"));
        document.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string endpoint = "127.0.0.1:" + std::to_string(m_sync_port);
    ASSERT_NE(document.find(endpoint), std::string::npos);
    document.replace(document.find(endpoint), endpoint.size(), "foo");
    std::ofstream(m_dir / "sync.yaml") << document;
    auto controller = StartReady((m_dir / "sync.yaml").string());
    failsWith(*controller, "Activity ActivitySyncReceive ended: Invalid endpoint <foo>");
}

// A stop ends the synchronisation receiver at once, also while it waits a
// minute for a packet that does not come.
TEST_F(M1FyrCtrProgram, AStopEndsTheSynchronisationReceiverWhateverItsReceivePeriod) {
    m_receive_period_msec = 60000;
    auto controller = StartOperational(SlowConfig("fyrctr.yaml"));
    // Every loop runs (the EDC loop has loaded its matrices and times out
    // waiting for the synchronisation); the receiver waits for its first packet.
    const auto running = [&] {
        const std::string timeouts = Db("mon/edc/sync_timeouts");
        return !timeouts.empty() && timeouts != "0";
    };
    ASSERT_TRUE(WaitFor(running)) << controller->Output();
    // The sender's own start and connection, measured on a command that stops nothing.
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Std("GetState"), "On:Operational");
    const auto sender = std::chrono::steady_clock::now() - before;
    before = std::chrono::steady_clock::now();
    EXPECT_EQ(Std("Disable"), "OK");
    // About 0.1 s on a quiet machine; the bound leaves room for a loaded one
    // and stays far below the minute the receiver would otherwise wait.
    EXPECT_LT(std::chrono::steady_clock::now() - before - sender, kop::testing::Scaled(5s));
    EXPECT_EQ(Std("GetState"), "Off:Ready");
    const std::string last_run = Db("mon/edc/sync_timeouts");
    EXPECT_EQ(Std("Enable"), "OK");
    ASSERT_TRUE(WaitFor([&] { return running() && Db("mon/edc/sync_timeouts") != last_run; }))
        << controller->Output();
    EXPECT_EQ(Std("Exit"), "OK");
    // Far below the minute the receiver would otherwise wait.
    EXPECT_EQ(controller->Wait(10s), std::optional<int>(0)) << controller->Output();
}

// Long periods and pauses are no reason to refuse a start, and no stop waits
// for them: the controller starts, runs a cycle, and Disable and Exit answer
// at once.
TEST_F(M1FyrCtrProgram, LongPeriodsStartAndStopAtOnce) {
    const std::string config = WriteConfig(
        "long.yaml", "  edc:\n    num_workers: 2\n    sync_driven: true\n    period_msec: 70000\n"
                     "    workers:\n      delay_usec: 2147483647\n      period_msec: 2147483647\n"
                     "      start_time_msec: 2147483647\n"
                     "  pdc:\n    period_msec: 2147483647\n  fdc:\n    period_msec: 2147483647\n"
                     "  lut:\n    period_msec: 2147483647\n  pub:\n    period_msec: 2147483647\n");
    m1::fyrctr::testing::FakeFrontEnd front_end(FrontEndOptions());
    front_end.Start();
    // The workers pause after their first cycle: each run writes one
    // reference, which may come before Enable's reply, so the count is the
    // one from before the Enable.
    auto controller = StartReady(config);
    const std::int64_t seen = front_end.ReferencesSeen();
    EXPECT_EQ(Std("Enable"), "OK") << controller->Output();
    EXPECT_TRUE(WaitFor([&] { return front_end.ReferencesSeen() > seen; })) << controller->Output();
    // Each stop takes far less than the pauses configured: nothing waited
    // for them. Enable, which reads the matrices, is not a stop and is not
    // timed: on a loaded machine it alone may take tens of seconds.
    const auto disabling = std::chrono::steady_clock::now();
    EXPECT_EQ(Std("Disable"), "OK");
    EXPECT_LT(std::chrono::steady_clock::now() - disabling, kop::testing::Scaled(30s));
    // The run has started once it writes: a stop during the start waits for
    // the matrices to load, which is not a pause.
    const std::int64_t disabled = front_end.ReferencesSeen();
    EXPECT_EQ(Std("Enable"), "OK");
    EXPECT_TRUE(WaitFor([&] { return front_end.ReferencesSeen() > disabled; })) << controller->Output();
    const auto exiting = std::chrono::steady_clock::now();
    EXPECT_EQ(Std("Exit"), "OK");
    EXPECT_EQ(controller->Wait(BOUND), std::optional<int>(0)) << controller->Output();
    EXPECT_LT(std::chrono::steady_clock::now() - exiting, kop::testing::Scaled(30s));
}

// With "cfg/cpu" set, every thread runs on that CPU, those the libraries and
// the data context started before it was known included; and each carries a
// name of its own, so that "ps -L" tells them apart.
TEST_F(M1FyrCtrProgram, EveryThreadRunsOnTheProcessCpuAndCarriesItsOwnName) {
    const int cpu = kop::testing::HighestAllowedCpu();
    const std::string config = SlowConfig("placed.yaml");
    std::ofstream(config, std::ios::app) << "  cpu: " << cpu << "\n";
    m1::fyrctr::testing::FakeFrontEnd front_end(FrontEndOptions());
    front_end.Start();
    auto controller = StartOperational(config);
    // The workers write the references: every loop's thread has started.
    EXPECT_TRUE(WaitFor([&] { return front_end.ReferencesSeen() > 0; })) << controller->Output();
    const std::vector<kop::testing::ThreadView> threads = kop::testing::ThreadsOf(controller->Pid());
    EXPECT_GT(threads.size(), 20U);
    for (const auto& thread : threads) {
        SCOPED_TRACE(thread.name + " " + std::to_string(thread.tid));
        EXPECT_EQ(thread.cpus, std::to_string(cpu));
        EXPECT_EQ(thread.name == "m1FyrCtr", thread.tid == controller->Pid());
    }
    EXPECT_EQ(Std("Exit"), "OK");
    EXPECT_EQ(controller->Wait(BOUND), std::optional<int>(0)) << controller->Output();
}

// Exit and the signals that would end it end the controller with status 0, one INFO line
// naming the cause, and an online database that no longer shows it running.
TEST_F(M1FyrCtrProgram, EndsSayingWhyInTheLogAndTheOnlineDatabase) {
    for (const kop::testing::NormalEnd& c : kop::testing::NORMAL_ENDS) {
        SCOPED_TRACE(c.how);
        // Samples keep the health OK: a second without them would make it DEGRADED.
        m1::fyrctr::testing::FakeFrontEnd front_end(FrontEndOptions());
        front_end.Start();
        auto controller = StartOperational(SlowConfig("fyrctr.yaml"));
        // State and health are separate writes, and the previous round left "UNKNOWN".
        ASSERT_TRUE(WaitFor([&] { return Db("mon/state") == "On:Operational" && Db("mon/trs/health") == "OK"; }))
            << Db("mon/state") << " " << Db("mon/trs/health");
        if (c.signal == 0) {
            EXPECT_EQ(Std("Exit"), "OK");
        } else {
            kill(controller->Pid(), c.signal);
        }
        ExpectEndedOn(*controller, c.cause);
    }
}

// Requests from several clients while the controller ends, by Exit or by a
// signal: each gets its reply or an error at once, none is left to its
// time-out. A client goes on until it is refused; once the controller has
// closed, its next request cannot reach it, and one that its connection
// carried as it closed is told so.
class M1FyrCtrEndConcurrency : public M1FyrCtrProgram,
                               public ::testing::WithParamInterface<kop::testing::NormalEnd> {};

TEST_P(M1FyrCtrEndConcurrency, EveryRequestFlowingAsItEndsIsAnswered) {
    auto controller = StartController(WriteConfig("fyrctr.yaml"));
    ASSERT_TRUE(WaitUntilServing(*controller)) << controller->Output();
    // The clients' time-out is far beyond the bound of an answer, so that a
    // request left to it stands out.
    const std::chrono::milliseconds answer_bound = kop::testing::Scaled(3000ms);
    const orv::bex::rr::qos::QoS qos{kop::testing::Scaled(1000ms), answer_bound + 20s};
    struct Flow {
        std::atomic<int> answered{0};
        std::chrono::milliseconds longest{0};
        std::string end;
    };
    std::array<Flow, 4> flows;
    std::atomic<bool> stop{false};
    std::vector<kop::testing::TestThread> clients;
    for (Flow& flow : flows) {
        clients.emplace_back([this, &qos, &stop, &flow = flow] {
            orv::bex::rr::Client client(orv::bex::Uri(Address("StdCmds")), qos);
            while (flow.end.empty() && !stop.load()) {
                const auto start = std::chrono::steady_clock::now();
                try {
                    // A value, or the error of a request the application dropped as it ended, goes on.
                    const orv::bex::rr::Reply reply = client.Call("StdCmds", "GetState", "");
                    if (reply.error && reply.data == "Server is shutting down") flow.end = reply.data;
                } catch (const orv::bex::BexException& e) {
                    // Cannot reach, lost the connection, or no reply in time.
                    flow.end = e.what();
                }
                flow.longest = std::max(flow.longest, std::chrono::ceil<std::chrono::milliseconds>(
                                                          std::chrono::steady_clock::now() - start));
                ++flow.answered;
            }
        });
    }
    // Declared after the clients: a test that fails early ends them before it joins them.
    struct StopAtEnd {
        std::atomic<bool>& flag;
        ~StopAtEnd() { flag.store(true); }
    } stop_at_end{stop};
    ASSERT_TRUE(WaitFor([&] {
        return std::all_of(flows.begin(), flows.end(), [](const Flow& flow) { return flow.answered.load() >= 3; });
    }));

    if (GetParam().signal == 0) {
        EXPECT_EQ(Std("Exit"), "OK");
    } else {
        kill(controller->Pid(), GetParam().signal);
    }
    EXPECT_EQ(controller->Wait(BOUND), std::optional<int>(0)) << controller->Output();
    for (kop::testing::TestThread& client : clients) client.join();
    for (const Flow& flow : flows) {
        EXPECT_LT(flow.longest, answer_bound) << flow.end;
        EXPECT_TRUE(flow.end == "Server is shutting down" || flow.end.rfind("Cannot reach <", 0) == 0 ||
                    flow.end.rfind("Lost the connection to <", 0) == 0)
            << flow.end;
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, M1FyrCtrEndConcurrency,
                         ::testing::Values(kop::testing::NORMAL_ENDS[0], kop::testing::NORMAL_ENDS[1]),
                         [](const ::testing::TestParamInfo<kop::testing::NormalEnd>& info) {
                             return std::string(info.param.how);
                         });

// Further signals while it ends, its loops stopping and its end being written,
// neither kill it nor leave the online database showing it running.
TEST_F(M1FyrCtrProgram, SignalsDuringItsEndAreIgnored) {
    for (const kop::testing::RepeatedEnd& c : kop::testing::REPEATED_ENDS) {
        SCOPED_TRACE(c.how);
        m1::fyrctr::testing::FakeFrontEnd front_end(FrontEndOptions());
        front_end.Start();
        auto controller = StartOperational(SlowConfig("fyrctr.yaml"));
        ASSERT_TRUE(WaitFor([&] { return Db("mon/state") == "On:Operational" && Db("mon/trs/health") == "OK"; }))
            << Db("mon/state") << " " << Db("mon/trs/health");
        kop::testing::SendRepeatedEnd(controller->Pid(), c);
        EXPECT_EQ(controller->Wait(BOUND), std::optional<int>(0)) << controller->Output();
        const std::string output = controller->Output();
        const std::string reason = Db("mon/trs/reason");
        const std::string cause = reason.substr(std::min(reason.size(), std::string("Ended on ").size()));
        EXPECT_EQ(reason, "Ended on " + cause);
        EXPECT_TRUE(kop::testing::IsCauseOf(c, cause)) << reason;
        EXPECT_NE(output.find(" INFO  [fyrctr] Ending on " + cause + ".\n"), std::string::npos) << output;
        EXPECT_EQ(Db("mon/state"), "Exiting");
        EXPECT_EQ(Db("mon/trs/health"), "UNKNOWN");
    }
}

// A signal during start-up, before its log is set up or after, ends it as
// one while it runs does: status 0, the line, the end in the online database.
TEST_F(M1FyrCtrProgram, SignalsDuringItsStartUpEndItAsAnyEnd) {
    const std::string properties = (m_dir / "log.properties").string();
    fs::copy_file(M1_SOURCE_DIR "/fyrctr/log.properties", properties);
    for (const kop::testing::StartUpEnd& c : kop::testing::START_UP_ENDS) {
        SCOPED_TRACE(c.how);
        server->Cli({"FLUSHALL"});
        const std::string config = WriteConfig("fyrctr.yaml", "  log_properties: \"" + properties + "\"\n");
        // Private files: no other process touches them.
        const kop::testing::FileWatch step(c.after_log ? properties : config, c.after_log ? IN_CLOSE_NOWRITE : IN_OPEN);
        auto controller = StartController(config);
        ASSERT_TRUE(step.Wait(BOUND)) << controller->Output();
        kill(controller->Pid(), c.signal);
        ExpectEndedOn(*controller, c.cause);
    }
}

// `m1FyrCtr | cat` and the cat ends: the log lines written after it are lost,
// the controller is not, and a signal still ends it with its end written.
TEST_F(M1FyrCtrProgram, GoesOnWhenTheReaderOfItsOutputHasGone) {
    const fs::path console = m_dir / "console";
    ASSERT_EQ(mkfifo(console.c_str(), 0600), 0);
    const int reader = open(console.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    m1::fyrctr::testing::FakeFrontEnd front_end(FrontEndOptions());
    front_end.Start();
    // Its output is a pipe: Output() would wait for the end of it.
    ChildProcess controller(CONTROLLER, {"-c", SlowConfig("fyrctr.yaml")}, console.string());
    std::string seen;
    const auto drain = [&] {
        char buffer[4096];
        for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) {
            seen.append(buffer, static_cast<std::size_t>(n));
        }
    };
    const bool serving = WaitFor([&] {
        drain();
        return controller.Wait(0ms).has_value() || Std("GetState") == "Off:NotReady";
    });
    drain();
    close(reader);
    ASSERT_TRUE(serving && !controller.Wait(0ms).has_value()) << seen;
    EXPECT_NE(seen.find(" INFO  [fyrctr] OpenBLAS config: "), std::string::npos) << seen;

    // The loops write INFO lines as they start and as they end.
    EXPECT_EQ(Std("Init"), "OK");
    EXPECT_EQ(Std("Enable"), "OK");
    EXPECT_EQ(Std("Disable"), "OK");
    EXPECT_EQ(Std("Enable"), "OK");
    EXPECT_EQ(Std("GetState"), "On:Operational");
    const std::int64_t seen_refs = front_end.ReferencesSeen();
    EXPECT_TRUE(WaitFor([&] { return front_end.ReferencesSeen() > seen_refs + 5; }));
    kill(controller.Pid(), SIGUSR1);
    EXPECT_EQ(controller.Wait(BOUND), std::optional<int>(0));
    front_end.Stop();
    EXPECT_EQ(Db("mon/state"), "Exiting");
    EXPECT_EQ(Db("mon/trs/health"), "UNKNOWN");
    EXPECT_EQ(Db("mon/trs/reason"), "Ended on signal SIGUSR1");
}

// Every line is in the log file when it is written, also when the output is
// a file and the controller is killed; -l DEBUG shows the controller's own
// DEBUG lines, which its INFO default leaves out.
TEST_F(M1FyrCtrProgram, LogLinesSurviveAKillAndTheLevelGivenHolds) {
    const std::string config = SlowConfig("fyrctr.yaml");
    for (const char* level : {"INFO", "DEBUG"}) {
        SCOPED_TRACE(level);
        ChildProcess controller(CONTROLLER, {"-c", config, "-l", level}, (m_dir / "fyrctr.log").string());
        ASSERT_TRUE(WaitUntilServing(controller)) << controller.Output();
        EXPECT_EQ(Std("Init"), "OK");
        EXPECT_EQ(Std("Enable"), "OK");
        EXPECT_EQ(Std("Disable"), "OK");
        const std::string before = controller.Output();
        kill(controller.Pid(), SIGKILL);
        EXPECT_EQ(controller.Wait(BOUND), std::optional<int>(-1));
        EXPECT_NE(before.find(" INFO  [fyrctr] OpenBLAS config: "), std::string::npos) << before;
        EXPECT_NE(before.find(" INFO  [fyrctr.ActivityEdc2] "), std::string::npos) << before;
        EXPECT_EQ(before.find(" DEBUG [fyrctr") != std::string::npos, std::string(level) == "DEBUG") << before;
        // Lines written between the snapshot and the kill may follow; none before it is lost.
        EXPECT_EQ(controller.Output().substr(0, before.size()), before);
    }
}

}  // namespace
