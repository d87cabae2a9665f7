/*
 * Tests MsgRequestorRaw, an asynchronous requestor whose callbacks run on a Boost.Asio event loop.
 * It is tested against a real request-reply server and against a ZeroMQ router driven by hand. The
 * RawPeer fixture hosts one service that answers at once and one that answers only when the test
 * completes its promise, and it records every callback together with the thread that ran it. The
 * tests cover one callback per request, time-outs that fire once, silence after the requestor is
 * destroyed, which forged answer kinds count as answers, and requests under signals to the loop
 * threads. A last test checks the error category's name and messages.
 */
#include "bex/rr/server.hpp"
#include "bex/errorCategory.hpp"
#include "bex/msgRequestorRaw.hpp"
#include "koprt/frameworkLogger.hpp"
#include "koprt/testing/captureAppender.hpp"
#include "koprt/testing/testThread.hpp"
#include "koprt/testing/threadList.hpp"
#include "koprt/testing/waitFor.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <zmq.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <thread>

namespace {

using namespace orv::bex;
using namespace std::chrono_literals;

// Holds one callback's arguments, with the data copied into a string and the thread id kept so
// tests can check where the callback ran.
struct Outcome {
    std::error_code error;
    std::string type;
    std::string data;
    std::thread::id thread;
};

// A peer that answers "m1.ReqStatus" with a state and never answers "Slow".
class RawPeer : public ::testing::Test {
protected:
    void SetUp() override {
        m_server.RegisterService("m1.ReqStatus", [](const std::string&, const std::string& payload) {
            return rr::Reply::Value("state of " + payload, "m1.RepStatus");
        });
        // Each Slow request parks a promise under the mutex, because the server calls this on its
        // own thread while the test reads the list. The reply is sent only when the test sets the
        // value.
        m_server.RegisterService("Slow", [this](const std::string&, const std::string&) {
            std::lock_guard lock(m_mutex);
            m_slow.push_back(std::make_shared<boost::promise<std::string>>());
            return rr::PendingReply(m_slow.back()->get_future(), [](std::string v) { return rr::Reply::Value(v); });
        });
    }

    std::string Endpoint() const { return "yod.rr://127.0.0.1:" + std::to_string(m_server.GetPort()) + "/"; }

    // m_outcomes is written without a lock because callbacks are expected on the thread running
    // m_io; the first test checks this.
    kop::MsgRequestorRaw::Callback Collect() {
        return [this](const std::error_code& error, const std::string& type, const void* data, std::size_t size) {
            m_outcomes.push_back({error, type, std::string(static_cast<const char*>(data), size),
                                 std::this_thread::get_id()});
        };
    }

    // Runs the event loop until n callbacks came or the bound passed.
    void RunUntil(std::size_t n, std::chrono::milliseconds bound = 3000ms) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (m_outcomes.size() < n && std::chrono::steady_clock::now() < end) {
            // Running in 10 ms slices rechecks both the count and the bound. restart is needed
            // because run_for leaves the context stopped once it runs out of work.
            m_io.run_for(10ms);
            m_io.restart();
        }
    }

    std::mutex m_mutex;
    rr::Server m_server{Uri("yod.rr://127.0.0.1:0/")};
    std::vector<std::shared_ptr<boost::promise<std::string>>> m_slow;
    boost::asio::io_context m_io;
    std::vector<Outcome> m_outcomes;
};

TEST_F(RawPeer, EveryRequestGetsOneCallbackOnTheEventLoop) {
    kop::MsgRequestorRaw requestor(Endpoint(), "client-1", m_io, Collect());
    // A nonzero return is the request id. The three requests get a normal answer, an unknown
    // service, and a time-out after 150 ms.
    EXPECT_NE(requestor.Send("m1.ReqStatus", "A", 1000), 0U);
    EXPECT_NE(requestor.Send("Nope", "", 1000), 0U);
    EXPECT_NE(requestor.Send("Slow", "", 150), 0U);
    RunUntil(3);
    // The time-out must fire once only, and the late answer after it is dropped.
    {
        std::lock_guard lock(m_mutex);
        ASSERT_EQ(m_slow.size(), 1U);
        // The late value makes the server reply after the time-out. Waiting for a fourth callback
        // that must not come shows the reply is dropped.
        m_slow[0]->set_value("late");
    }
    RunUntil(4, 400ms);
    ASSERT_EQ(m_outcomes.size(), 3U);
    std::map<std::string, Outcome> byType;
    for (const auto& o : m_outcomes) {
        EXPECT_EQ(o.thread, std::this_thread::get_id());
        // Failures are keyed by their error message and successes by their reply type, so the
        // three outcomes can be told apart.
        byType[o.error ? o.error.message() : o.type] = o;
    }
    EXPECT_EQ(byType.at("m1.RepStatus").data, "state of A");
    // An error reply carries the server's own text.
    EXPECT_EQ(byType.at("Unknown error").error, kop::MakeErrorCode(kop::RequestError::ERROR_REPLY));
    EXPECT_EQ(byType.at("Unknown error").data, "Unknown service <Nope>");
    EXPECT_EQ(byType.at("Reply timed out.").error, kop::MakeErrorCode(kop::RequestError::TIMEOUT));
    // An empty service name is refused with id 0.
    EXPECT_EQ(requestor.Send("", "x", 10), 0U);
}

TEST_F(RawPeer, ServerNotRunningTimesOutOnceAndDestroyedRequestorStaysSilent) {
    // A server bound to port 0 and then destroyed leaves a port with no server behind it for the
    // rest of the test.
    unsigned short port = 0;
    {
        rr::Server probe(Uri("yod.rr://127.0.0.1:0/"));
        port = probe.GetPort();
    }
    {
        kop::MsgRequestorRaw requestor("yod.rr://127.0.0.1:" + std::to_string(port) + "/", "", m_io, Collect());
        EXPECT_NE(requestor.Send("m1.ReqStatus", "", 100), 0U);
        RunUntil(1);
        ASSERT_EQ(m_outcomes.size(), 1U);
        // Code 1 of this category is the time-out, as the category test at the end shows.
        EXPECT_EQ(m_outcomes[0].error.value(), 1);
        EXPECT_EQ(&m_outcomes[0].error.category(), &kop::GetErrorCategory());
        // This request is left to time out after the requestor is gone. The sleep lets its timer
        // fire, and a count still at 1 shows the destroyed requestor's callback never runs.
        requestor.Send("m1.ReqStatus", "", 10);
        std::this_thread::sleep_for(100ms);  // the time-out is posted, not yet run
    }
    RunUntil(2, 200ms);
    EXPECT_EQ(m_outcomes.size(), 1U);
    // An address with no port is rejected when the requestor is constructed.
    EXPECT_THROW(kop::MsgRequestorRaw("yod.rr://127.0.0.1/", "", m_io, Collect()), BexException);
}

// A peer whose envelopes are forged: only a reply or an error answers a
// request; anything else leaves it to its time-out.
TEST_F(RawPeer, OnlyRepliesAndErrorsAnswer) {
    // Protocol Buffers wire format of the envelope's fields used here.
    const auto varint = [](std::uint64_t v) {
        // Encodes 7 bits per byte, lowest bits first, with the high bit set on every byte but the
        // last; for example, 300 becomes 0xAC then 0x02.
        std::string out;
        for (; v >= 0x80; v >>= 7) out += static_cast<char>((v & 0x7f) | 0x80);
        return out + static_cast<char>(v);
    };
    const auto text = [&](int field, const std::string& value) {
        // A length-delimited field: the key is the field number shifted left by 3 with wire type
        // 2, followed by the length and then the bytes. The key is a single byte, which holds for
        // the small field numbers used here.
        return static_cast<char>(field << 3 | 2) + varint(value.size()) + value;
    };
    // Scans the request's fields and returns the varint value of field 4, skipping
    // length-delimited fields by their length. It returns 0 if there is no such field.
    const auto correlation = [&](const std::string& request) {
        // Fields 2 (service) and 5 (payload) are texts, 4 the id.
        for (std::size_t i = 0; i < request.size();) {
            const int tag = static_cast<unsigned char>(request[i++]);
            std::uint64_t value = 0;
            for (int shift = 0; i < request.size(); shift += 7) {
                const auto byte = static_cast<unsigned char>(request[i++]);
                value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
                if ((byte & 0x80) == 0) break;
            }
            if ((tag & 7) == 2) {
                i += value;
            } else if (tag >> 3 == 4) {
                return value;
            }
        }
        return std::uint64_t{0};
    };
    struct Case {
        int kind;
        std::string extra;  // more fields of the answer
        std::error_code error;
        std::string data;
    };
    // Kind 1 is answered with a type and a payload, and kind 2 carries its error text in field 6.
    // Kinds 0 and 99 must be ignored, so their request times out.
    const Case cases[] = {
        {0, text(3, "m1.RepStatus") + text(5, "x"), kop::MakeErrorCode(kop::RequestError::TIMEOUT), ""},
        {99, text(3, "m1.RepStatus") + text(5, "x"), kop::MakeErrorCode(kop::RequestError::TIMEOUT), ""},
        {2, text(6, "peer says no"), kop::MakeErrorCode(kop::RequestError::ERROR_REPLY), "peer says no"},
        {1, text(3, "m1.RepStatus") + text(5, "x"), {}, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        m_outcomes.clear();
        zmq::context_t context;
        zmq::socket_t router(context, zmq::socket_type::router);
        // Linger 0 keeps the router's destruction at the end of each case from waiting on unsent
        // messages.
        router.set(zmq::sockopt::linger, 0);
        // Binds a wildcard port, and the bound endpoint is read back to learn its number.
        router.bind("tcp://127.0.0.1:*");
        const std::string endpoint = router.get(zmq::sockopt::last_endpoint);
        const std::string port = endpoint.substr(endpoint.rfind(':') + 1);
        kop::MsgRequestorRaw requestor("yod.rr://127.0.0.1:" + port + "/", "", m_io, Collect());
        const bool answers = c.error != kop::MakeErrorCode(kop::RequestError::TIMEOUT);
        // Answered cases get a long time-out, so only the answer can finish them; the others
        // expect their 300 ms time-out.
        ASSERT_NE(requestor.Send("m1.ReqStatus", "", answers ? 10000 : 300), 0U);
        zmq::message_t identity;
        zmq::message_t request;
        zmq::pollitem_t item{router.handle(), 0, ZMQ_POLLIN, 0};
        ASSERT_EQ(zmq::poll(&item, 1, 10000ms), 1);
        // A router receives the peer's identity frame first and then the request. Sending the
        // identity back as the first frame routes the answer to that peer.
        ASSERT_TRUE(router.recv(identity));
        ASSERT_TRUE(router.recv(request));
        const std::string answer =
            "\x08" + varint(static_cast<std::uint64_t>(c.kind)) + "\x20" + varint(correlation(request.to_string())) + c.extra;
        router.send(identity, zmq::send_flags::sndmore);
        router.send(zmq::buffer(answer), zmq::send_flags::none);
        RunUntil(1, 15000ms);
        ASSERT_EQ(m_outcomes.size(), 1U);
        EXPECT_EQ(m_outcomes[0].error, c.error);
        EXPECT_EQ(m_outcomes[0].data, c.data);
    }
}

// A handler that does nothing, so that SIGWINCH is delivered to a handler and interrupts blocking
// calls instead of being ignored.
void IgnoreSignal(int) {}

// Signals to one loop thread, named by the parameter, while requests flow.
class SignalConcurrency : public RawPeer, public ::testing::WithParamInterface<const char*> {};

TEST_P(SignalConcurrency, InterruptedLoopLogsNoErrorAndLosesNoRequest) {
    // Without SA_RESTART the signal interrupts whatever call the thread is in.
    // SIGWINCH is ignored by default, so one still on its way once the
    // handler is restored is harmless.
    struct sigaction action {};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    // sa_flags stays zero, so SA_RESTART is off.
    ASSERT_EQ(sigaction(SIGWINCH, &action, &previous), 0);
    auto capture = kop::testing::CaptureAppender::Attach(kop::GetLogger());
    std::size_t sent = 0;
    {
        kop::MsgRequestorRaw requestor(Endpoint(), "", m_io, Collect());
        std::vector<pid_t> targets;
        // Collects the ids of the threads whose name matches the parameter, retrying until the
        // requestor's threads exist and carry their names.
        ASSERT_TRUE(kop::testing::WaitFor([&] {
            for (const auto& thread : kop::testing::ThreadsOf(getpid())) {
                if (thread.name == GetParam()) targets.push_back(thread.tid);
            }
            return !targets.empty();
        }));
        std::atomic<bool> flowing{true};
        kop::testing::TestThread signaller([&] {
            while (flowing.load()) {
                for (const pid_t tid : targets) {
                    // tgkill targets one thread of this process, so only the named loop thread
                    // gets the signal, roughly every 50 microseconds.
                    syscall(SYS_tgkill, getpid(), tid, SIGWINCH);
                }
                std::this_thread::sleep_for(50us);
            }
        });
        const long timeoutMs = kop::testing::Scaled(5000ms).count();
        const auto end = std::chrono::steady_clock::now() + 500ms;
        // Sends batches of 20 requests for up to 500 ms. The loop also stops early if a batch is
        // not fully answered, which the later checks report.
        while (std::chrono::steady_clock::now() < end && m_outcomes.size() == sent) {
            for (int i = 0; i < 20; ++i) {
                // Each payload is unique, so the set of answers shows that no reply was lost or
                // repeated.
                const std::string payload = std::to_string(sent++);
                EXPECT_NE(requestor.Send("m1.ReqStatus", payload, timeoutMs), 0U);
            }
            RunUntil(sent, kop::testing::Scaled(10000ms));
        }
        flowing.store(false);
    }
    // The old handler is restored only after the requestor's threads are gone.
    ASSERT_EQ(sigaction(SIGWINCH, &previous, nullptr), 0);
    kop::testing::CaptureAppender::Detach(kop::GetLogger(), capture);

    std::vector<std::string> errors;
    for (const auto& event : kop::testing::CaptureAppender::Events(capture)) {
        // Only events at error level or above count as failures.
        if (event.getLogLevel() >= log4cplus::ERROR_LOG_LEVEL) errors.push_back(event.getMessage());
    }
    EXPECT_TRUE(errors.empty()) << errors.size() << " errors logged, the first: " << errors.front();
    EXPECT_EQ(m_outcomes.size(), sent);
    std::set<std::string> answered;
    for (const auto& outcome : m_outcomes) {
        EXPECT_FALSE(outcome.error) << outcome.error.message();
        answered.insert(outcome.data);
    }
    // Equal sizes mean every payload got exactly one distinct answer.
    EXPECT_EQ(answered.size(), sent);
}

INSTANTIATE_TEST_SUITE_P(LoopThreads, SignalConcurrency, ::testing::Values("RrServer", "RrRequestor"),
                         [](const auto& info) { return std::string(info.param); });

TEST(ErrorCategory, NamesAndMessages) {
    const auto& category = kop::GetErrorCategory();
    EXPECT_STREQ(category.name(), "KOP Error");
    // Codes 0 to 2 have messages of their own, and the higher codes checked fall back to a generic
    // text.
    EXPECT_EQ(category.message(0), "Operation was cancelled.");
    EXPECT_EQ(category.message(1), "Reply timed out.");
    EXPECT_EQ(category.message(2), "Error parsing message payload.");
    // Codes of the stand-in's own (an error reply, a reply of another type) have no text of their own.
    EXPECT_EQ(category.message(3), "Unknown error");
    EXPECT_EQ(category.message(4), "Unknown error");
    EXPECT_EQ(category.message(7), "Unknown error");
}

}  // namespace
