/*
 * Runs the request-reply client and server against each other over real sockets on 127.0.0.1. The
 * EchoServer fixture registers three services on one server: one answers at once, one from a
 * thread of its own, and one never answers, holding its promises for the test to answer late or
 * drop. The fixture's mutex guards those threads and promises, which the handlers fill from the
 * server's thread while the test reads them. Other tests stand a bare ROUTER in for the server, to
 * send the client lost connections and unreadable answers, or use raw DEALER sockets to send the
 * server malformed, oversized and multi-frame requests. Further tests cover closing the server,
 * generated interfaces and the escaping of raw bytes.
 */
#include "bex/rr/client.hpp"
#include "bex/rr/server.hpp"
#include "bex/corvane/appCmds.hpp"
#include "bex/grenn/stdCmds.hpp"
#include "interfaceSupport.hpp"
#include "koprt/frameworkLogger.hpp"
#include "koprt/testing/captureAppender.hpp"
#include "koprt/testing/testThread.hpp"
#include "koprt/testing/waitFor.hpp"

#include <gtest/gtest.h>

#include <zmq.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace orv::bex;
using namespace std::chrono_literals;

Uri LocalUri(unsigned short port, const std::string& path = "/") {
    return Uri("yod.rr://127.0.0.1:" + std::to_string(port) + path);
}

// A reply within two seconds, longer in a sanitizer build.
rr::qos::QoS Quick(std::chrono::milliseconds reply = kop::testing::Scaled(2000ms)) {
    // The second field is the reply time-out the caller gives. Tests that expect a time-out pass a
    // short one such as 200ms; tests that must not time out pass 20s or 60s, so only a prompt
    // error can end their calls quickly.
    return rr::qos::QoS{kop::testing::Scaled(500ms), reply};
}

// A bare ROUTER in place of a server, on a free port of 127.0.0.1; its port.
unsigned short BindBareServer(zmq::socket_t& router, int linger_ms) {
    // The caller chooses linger: 2000 lets an answer still queued leave the socket when it closes,
    // and 0 drops it.
    router.set(zmq::sockopt::linger, linger_ms);
    router.bind("tcp://127.0.0.1:0");
    const std::string bound = router.get(zmq::sockopt::last_endpoint);
    return static_cast<unsigned short>(std::stoi(bound.substr(bound.rfind(':') + 1)));
}

// The bytes of a reply envelope.
std::string ReplyBytes(std::uint64_t correlation_id, const std::string& payload) {
    // Builds the same REPLY envelope a real server sends, so a bare ROUTER can answer the client;
    // the correlation id decides which call the reply belongs to.
    yod::Envelope reply;
    reply.set_kind(yod::Envelope::REPLY);
    reply.set_correlation_id(correlation_id);
    reply.set_payload(payload);
    return reply.SerializeAsString();
}

// "Echo" answers at once; "Later" answers from another thread; "Never"
// keeps its promise unanswered until the test releases it.
class EchoServer : public ::testing::Test {
protected:
    void SetUp() override {
        // An exception thrown by the handler becomes an error reply carrying its text, which is
        // "echo failed: p" in the error cases below.
        m_server.RegisterService("Echo", [](const std::string& operation, const std::string& payload) -> rr::PendingReply {
            if (operation == "Fail") {
                throw std::runtime_error("echo failed: " + payload);
            }
            return rr::Reply::Value(operation + ":" + payload);
        });
        // Each request gets a thread of its own, so the reply is given after the handler has
        // returned. The thread is kept under m_mutex so TearDown can join it.
        m_server.RegisterService("Later", [this](const std::string& operation, const std::string& payload) {
            auto promise = std::make_shared<boost::promise<std::string>>();
            std::lock_guard lock(m_mutex);
            m_threads.emplace_back([promise, operation, payload] {
                std::this_thread::sleep_for(5ms);
                if (operation == "Fail") {
                    // A failed promise, rather than a throw, is the third kind of error reply; the
                    // client sees "later failed".
                    promise->set_exception(telvar::M1Exception("later failed"));
                } else {
                    promise->set_value(payload);
                }
            });
            return rr::PendingReply(promise->get_future(), [](std::string v) { return rr::Reply::Value(v); });
        });
        // These promises are kept so that a test can answer one after its client gave up, or drop
        // one by destroying it.
        m_server.RegisterService("Never", [this](const std::string&, const std::string&) {
            std::lock_guard lock(m_mutex);
            m_never.push_back(std::make_shared<boost::promise<std::string>>());
            return rr::PendingReply(m_never.back()->get_future(), [](std::string v) { return rr::Reply::Value(v); });
        });
    }
    // Joining under m_mutex cannot block the threads, because the "Later" threads never take that
    // lock.
    void TearDown() override {
        std::lock_guard lock(m_mutex);
        for (auto& t : m_threads) {
            t.join();
        }
    }

    std::mutex m_mutex;
    // Bound at construction to a port of the system's choice.
    rr::Server m_server{LocalUri(0)};
    std::vector<kop::testing::TestThread> m_threads;
    std::vector<std::shared_ptr<boost::promise<std::string>>> m_never;
};

TEST_F(EchoServer, RepliesAndErrorsReachTheirClient) {
    rr::Client client(LocalUri(m_server.GetPort()), Quick());
    auto reply = client.Call("Echo", "Op", "abc");
    EXPECT_FALSE(reply.error);
    EXPECT_EQ(reply.data, "Op:abc");
    reply = client.Call("Later", "Op", "xyz");
    EXPECT_FALSE(reply.error);
    EXPECT_EQ(reply.data, "xyz");

    struct ErrorCase {
        std::string service, operation, description;
    };
    // Three error sources: an unregistered service, a handler that throws, and a promise that
    // fails. The payload "p" shows up only in Echo's message.
    for (const auto& c : {ErrorCase{"Nope", "Op", "Unknown service <Nope>"},
                          ErrorCase{"Echo", "Fail", "echo failed: p"},
                          ErrorCase{"Later", "Fail", "later failed"}}) {
        reply = client.Call(c.service, c.operation, "p");
        EXPECT_TRUE(reply.error) << c.service;
        EXPECT_EQ(reply.data, c.description);
    }
    // Still serving.
    EXPECT_EQ(client.Call("Echo", "Op", "again").data, "Op:again");
}

TEST_F(EchoServer, PeerThatNeverAnswersTimesOutAndTheNextRequestGetsItsOwnReply) {
    // A 200ms reply time-out, so the call to "Never" fails fast.
    rr::Client client(LocalUri(m_server.GetPort()), Quick(200ms));
    EXPECT_THROW(client.Call("Never", "Op", ""), TimeoutException);
    // The late answer must not be taken for the next request's reply.
    std::unique_lock lock(m_mutex);
    // The request was handled before the time-out, so at(0) exists. Answering now sends a reply
    // with the abandoned correlation id, which the next call must discard so that it returns its
    // own "Op:now".
    m_never.at(0)->set_value("late");
    lock.unlock();
    EXPECT_EQ(client.Call("Echo", "Op", "now").data, "Op:now");
}

TEST_F(EchoServer, DroppedRequestIsAnErrorReply) {
    rr::Client client(LocalUri(m_server.GetPort()), Quick());
    // Spins under the lock until the "Never" handler has stored its promise, then clears the
    // vector. That destroys the only owner of the promise and leaves its future with no value, and
    // the client is expected to see the dropped-request error.
    kop::testing::TestThread dropper([this] {
        while (true) {
            std::lock_guard lock(m_mutex);
            if (!m_never.empty()) {
                m_never.clear();
                return;
            }
        }
    });
    const auto reply = client.Call("Never", "Op", "");
    dropper.join();
    EXPECT_TRUE(reply.error);
    EXPECT_EQ(reply.data, "The request was dropped without a reply");
}

using RequestReplyConcurrency = EchoServer;

TEST_F(RequestReplyConcurrency, SequentialAndConcurrentLoadLosesAndMixesNothing) {
    {
        // One client and 10000 calls in a row. ASSERT stops at the first reply that belongs to
        // another call.
        rr::Client client(LocalUri(m_server.GetPort()), Quick());
        for (int i = 0; i < 10000; ++i) {
            const auto reply = client.Call("Echo", "Seq", std::to_string(i));
            ASSERT_EQ(reply.data, "Seq:" + std::to_string(i));
        }
    }
    std::atomic<int> good{0};
    std::vector<kop::testing::TestThread> clients;
    // Eight clients on threads of their own, 500 calls each. Every tenth call goes to "Later",
    // which returns the payload as it is; the rest go to "Echo", which prefixes "C:". For example,
    // client 3 sends "3/7" and expects "C:3/7", but call 10 expects plain "3/10".
    for (int c = 0; c < 8; ++c) {
        clients.emplace_back([this, c, &good] {
            rr::Client client(LocalUri(m_server.GetPort()), Quick());
            for (int i = 0; i < 500; ++i) {
                const std::string payload = std::to_string(c) + "/" + std::to_string(i);
                const auto service = i % 10 == 0 ? "Later" : "Echo";
                const auto reply = client.Call(service, "C", payload);
                if (reply.data == (i % 10 == 0 ? payload : "C:" + payload)) {
                    ++good;
                }
            }
        });
    }
    for (auto& t : clients) {
        t.join();
    }
    // 8 × 500 = 4000: no call was lost, and none got another call's reply.
    EXPECT_EQ(good.load(), 8 * 500);
}

TEST(ServerCloseConcurrency, AnswerGivenJustBeforeTheServerCloses) {
    // Like Exit: the application answers, then ends and closes its server.
    auto server = std::make_unique<rr::Server>(LocalUri(0));
    const auto port = server->GetPort();
    auto answered = std::make_shared<boost::promise<void>>();
    std::shared_ptr<boost::promise<std::string>> reply;
    std::mutex mutex;
    // Stores the promise under the mutex and signals that the request has arrived, then the server
    // awaits the returned future.
    server->RegisterService("Bye", [&](const std::string&, const std::string&) {
        std::lock_guard lock(mutex);
        reply = std::make_shared<boost::promise<std::string>>();
        answered->set_value();
        return rr::PendingReply(reply->get_future(), [](std::string v) { return rr::Reply::Value(v); });
    });
    kop::testing::TestThread client([port] {
        rr::Client c(LocalUri(port), Quick());
        EXPECT_EQ(c.Call("Bye", "Exit", "").data, "OK");
    });
    // Waits until the handler has run, so reply is set before the test answers it.
    answered->get_future().wait();
    {
        std::lock_guard lock(mutex);
        reply->set_value("OK");
    }
    // Destroys the server right after the answer is given; the client thread still expects "OK".
    server.reset();
    client.join();
}

// As the server closes, a reply it still awaits and the requests that wait
// in its socket get the shutting-down error at once, rather than their
// clients' time-outs, and no service is called for them; a reply that is
// ready still goes out.
TEST(ServerCloseConcurrency, RequestsLeftAsTheServerClosesAreRefusedAndAReadyReplyStillGoesOut) {
    auto server = std::make_unique<rr::Server>(LocalUri(0));
    const auto port = server->GetPort();
    std::mutex mutex;
    std::condition_variable changed;
    bool taken = false;
    bool holding = false;
    bool released = false;
    // Expires once the pool lets go of the reply of "Never".
    std::weak_ptr<int> awaited;
    auto never = std::make_shared<boost::promise<std::string>>();
    std::atomic<int> echoed{0};
    // The token is owned only by the converter inside the PendingReply. awaited therefore expires
    // once the pool destroys that reply, which shows the pool let it go.
    server->RegisterService("Never", [&](const std::string&, const std::string&) {
        auto token = std::make_shared<int>(0);
        std::lock_guard lock(mutex);
        awaited = token;
        taken = true;
        return rr::PendingReply(never->get_future(), [token](std::string v) { return rr::Reply::Value(v); });
    });
    // Holds the server's thread, so that the requests sent meanwhile wait in its socket.
    server->RegisterService("Hold", [&](const std::string&, const std::string&) -> rr::PendingReply {
        std::unique_lock lock(mutex);
        holding = true;
        // Bounded: a failing test must not hang the close.
        changed.wait_for(lock, kop::testing::Scaled(10s), [&] { return released; });
        return rr::Reply::Value("held");
    });
    // Counts calls; the requests queued during the close must never reach it.
    server->RegisterService("Echo", [&](const std::string&, const std::string& payload) -> rr::PendingReply {
        ++echoed;
        return rr::Reply::Value(payload);
    });
    // Takes the flag by reference, so each poll by WaitFor reads the current value under the
    // mutex.
    const auto holds = [&](const bool& flag) {
        return kop::testing::WaitFor([&] {
            std::lock_guard lock(mutex);
            return flag;
        });
    };

    // A client on a thread of its own, awaiting its one request's answer.
    const auto awaiting = [port](std::string service, bool error, std::string data) {
        return kop::testing::TestThread([port, service, error, data] {
            // A 20s reply time-out, so a time-out cannot stand in for the expected answer within
            // the test's run.
            rr::Client client(LocalUri(port), Quick(kop::testing::Scaled(20s)));
            const auto reply = client.Call(service, "Op", "");
            EXPECT_EQ(reply.error, error) << service;
            EXPECT_EQ(reply.data, data) << service;
        });
    };
    // "Never" goes first, and the test waits until its handler has taken it, so the pool awaits
    // that reply before the server's thread is held.
    kop::testing::TestThread neverClient = awaiting("Never", true, "Server is shutting down");
    ASSERT_TRUE(holds(taken));
    // Once "Hold" is running, the server's thread is blocked, and anything sent from here on waits
    // in the socket.
    kop::testing::TestThread holdClient = awaiting("Hold", false, "held");
    ASSERT_TRUE(holds(holding));
    zmq::context_t context;
    std::vector<zmq::socket_t> queued;
    // Three raw DEALERs each send one Echo request, ids 101 to 103; a DEALER adds no identity
    // frame, and the ROUTER prepends one.
    for (std::uint64_t id : {101, 102, 103}) {
        queued.emplace_back(context, zmq::socket_type::dealer);
        queued.back().set(zmq::sockopt::linger, 0);
        queued.back().connect("tcp://127.0.0.1:" + std::to_string(port));
        yod::Envelope request;
        request.set_kind(yod::Envelope::REQUEST);
        request.set_service("Echo");
        request.set_operation("Op");
        request.set_correlation_id(id);
        queued.back().send(zmq::buffer(request.SerializeAsString()), zmq::send_flags::none);
    }

    // The close runs on its own thread, because it cannot finish while "Hold" blocks the server's
    // thread.
    kop::testing::TestThread closer([&server] { server.reset(); });
    // The pool answers the reply it awaits, and lets go of it, only once the
    // close has begun: from then on no service is called.
    ASSERT_TRUE(kop::testing::WaitFor([&] {
        std::lock_guard lock(mutex);
        return awaited.expired();
    }));
    {
        std::lock_guard lock(mutex);
        // Set only after the close has begun, so "Hold" returns and its "held" reply is still
        // expected to go out.
        released = true;
    }
    changed.notify_all();
    closer.join();
    holdClient.join();
    neverClient.join();

    // Each queued socket must get an ERROR envelope with its own id; 101 + i matches the order in
    // which they were created.
    for (std::size_t i = 0; i < queued.size(); ++i) {
        zmq::pollitem_t item{queued[i].handle(), 0, ZMQ_POLLIN, 0};
        ASSERT_EQ(zmq::poll(&item, 1, kop::testing::Scaled(2000ms)), 1) << i;
        zmq::message_t message;
        ASSERT_TRUE(queued[i].recv(message, zmq::recv_flags::dontwait));
        yod::Envelope reply;
        ASSERT_TRUE(reply.ParseFromArray(message.data(), static_cast<int>(message.size())));
        EXPECT_EQ(reply.correlation_id(), 101 + i);
        EXPECT_EQ(reply.kind(), yod::Envelope::ERROR);
        EXPECT_EQ(reply.error(), "Server is shutting down");
    }
    // No Echo handler ran for the queued requests.
    EXPECT_EQ(echoed.load(), 0);
}

TEST(RequestReply, ServerNotRunningIsAClearError) {
    unsigned short port = 0;
    {
        // The probe binds a free port and closes again, leaving the client a port where no server
        // listens.
        rr::Server probe(LocalUri(0));
        port = probe.GetPort();
    }
    rr::Client client(LocalUri(port), Quick());
    try {
        client.Call("Echo", "Op", "");
        FAIL() << "no error";
    } catch (const TimeoutException& e) {
        // Expects a TimeoutException whose text names the unreachable address.
        EXPECT_NE(std::string(e.what()).find("Cannot reach <yod.rr://127.0.0.1:" + std::to_string(port)),
                  std::string::npos)
            << e.what();
    }
}

// A server that takes the request and closes: the client hears of it at once,
// unless the reply went out before the close, which then still arrives.
TEST(ClientConcurrency, ConnectionLostBeforeTheReplyIsAPromptErrorAndAReplySentBeforeItArrives) {
    // Runs the same steps twice: once the bare server closes without answering, once it answers
    // first.
    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "answered, then closed" : "closed unanswered");
        zmq::context_t context;
        zmq::socket_t router(context, zmq::socket_type::router);
        // Sends what is queued before closing, so an answer goes out.
        const unsigned short port = BindBareServer(router, 2000);
        // Waits up to 5s for one request; a ROUTER delivers the sender's identity frame before the
        // data frame.
        kop::testing::TestThread server([&] {
            zmq::pollitem_t item{router.handle(), 0, ZMQ_POLLIN, 0};
            if (zmq::poll(&item, 1, kop::testing::Scaled(5000ms)) == 1) {
                zmq::message_t identity;
                zmq::message_t data;
                if (router.recv(identity) && router.recv(data) && answer) {
                    yod::Envelope request;
                    request.ParseFromArray(data.data(), static_cast<int>(data.size()));
                    router.send(identity, zmq::send_flags::sndmore);
                    // Echoes the request's correlation id, so the client accepts the reply as its
                    // own.
                    router.send(zmq::buffer(ReplyBytes(request.correlation_id(), "made it")));
                }
            }
            router.close();
        });
        // With a 20s reply time-out, only prompt notice of the closed connection can meet the 5s
        // bound checked at the end.
        rr::Client client(LocalUri(port), Quick(kop::testing::Scaled(20000ms)));
        const auto start = std::chrono::steady_clock::now();
        try {
            const auto reply = client.Call("Echo", "Op", "");
            EXPECT_TRUE(answer);
            EXPECT_EQ(reply.data, "made it");
        } catch (const TimeoutException& e) {
            ADD_FAILURE() << e.what();
        } catch (const BexException& e) {
            EXPECT_FALSE(answer);
            EXPECT_EQ(std::string(e.what()),
                      "Lost the connection to <yod.rr://127.0.0.1:" + std::to_string(port) + "/> before the reply to Echo.Op");
        }
        server.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, kop::testing::Scaled(5000ms));
    }
}

// A server that answers with what is no reply envelope: the call ends at once
// naming the address, and the client's next call is answered on a fresh
// connection. A reply of another correlation id (late, to an abandoned
// request) is still dropped and the call waits on for its own.
TEST(ClientConcurrency, AnAnswerThatIsNoReplyEnvelopeIsAPromptErrorAndALateReplyIsDropped) {
    zmq::context_t context;
    zmq::socket_t router(context, zmq::socket_type::router);
    const unsigned short port = BindBareServer(router, 0);
    // A well-formed envelope of the wrong kind. When it is sent back, the client must refuse it as
    // no reply.
    yod::Envelope request_kind;
    request_kind.set_kind(yod::Envelope::REQUEST);
    request_kind.set_correlation_id(7);
    struct Case {
        std::string name;
        std::function<std::vector<std::string>(std::uint64_t)> answer;  // the frames sent back
        // An empty error marks the case whose call must succeed.
        std::string error;  // empty: answered "fine"
    };
    const std::string unreadable = "Unreadable reply from <yod.rr://127.0.0.1:" + std::to_string(port) + "/> to Echo.Op: ";
    const std::vector<Case> cases = {
        {"garbage", [](std::uint64_t) { return std::vector<std::string>{"\xff\xff garbage"}; },
         unreadable + "10 bytes that are no reply envelope"},
        {"empty frame", [](std::uint64_t) { return std::vector<std::string>{""}; },
         unreadable + "0 bytes that are no reply envelope"},
        {"a request echoed", [&](std::uint64_t) { return std::vector<std::string>{request_kind.SerializeAsString()}; },
         unreadable + "2 bytes that are no reply envelope"},
        {"late reply, then its own",
         [](std::uint64_t id) { return std::vector{ReplyBytes(id - 1, "late"), ReplyBytes(id, "fine")}; }, ""},
    };
    // Serves exactly one request per case, in order, and ends early on a 5s poll without input or
    // on a failed receive.
    kop::testing::TestThread server([&] {
        for (const auto& c : cases) {
            zmq::pollitem_t item{router.handle(), 0, ZMQ_POLLIN, 0};
            if (zmq::poll(&item, 1, kop::testing::Scaled(5000ms)) != 1) return;
            zmq::message_t identity;
            zmq::message_t data;
            if (!router.recv(identity) || !router.recv(data)) return;
            yod::Envelope request;
            request.ParseFromArray(data.data(), static_cast<int>(data.size()));
            for (const auto& frame : c.answer(request.correlation_id())) {
                // The identity is copied from its buffer for each frame, so it stays intact for
                // the last case's second frame.
                router.send(zmq::buffer(identity.data(), identity.size()), zmq::send_flags::sndmore);
                router.send(zmq::buffer(frame));
            }
        }
    });
    // One client serves every case, so each call after an error proves the client still works.
    rr::Client client(LocalUri(port), Quick(kop::testing::Scaled(20000ms)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        try {
            // Only the last case returns "fine", once its reply for id - 1 has been dropped.
            EXPECT_EQ(client.Call("Echo", "Op", "").data, "fine");
            // Reached in an error case, this fails, since that case's error is not empty.
            EXPECT_EQ(c.error, "");
        } catch (const TimeoutException& e) {
            ADD_FAILURE() << e.what();
        } catch (const BexException& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, kop::testing::Scaled(5000ms));
    }
    server.join();
}

TEST(RequestReply, TakenPortAndMalformedAddressAreRefused) {
    rr::Server first(LocalUri(0));
    // A second server on a port already bound throws, as do an rr URI without a port and a client
    // URI with no host.
    EXPECT_THROW(rr::Server second(LocalUri(first.GetPort())), BexException);
    EXPECT_THROW(rr::Server noPort(Uri("yod.rr://127.0.0.1/")), BexException);
    EXPECT_THROW(rr::Client noHost(Uri("dds.ps:///topic")), BexException);
}

TEST(RequestReply, MalformedOrOversizedFrameLeavesTheServerServing) {
    rr::Server server(LocalUri(0));
    server.RegisterService("Echo", [](const std::string&, const std::string& p) { return rr::Reply::Value(p); });
    struct Case {
        std::string frame;
        bool answered;
    };
    // The oversized frame is malformed too: a server that read it would answer.
    for (const auto& c : {Case{"\xff\xff garbage", true}, Case{std::string(17 * 1024 * 1024, '\xff'), false}}) {
        zmq::context_t context;
        zmq::socket_t raw(context, zmq::socket_type::dealer);
        raw.set(zmq::sockopt::linger, 0);
        raw.connect("tcp://127.0.0.1:" + std::to_string(server.GetPort()));
        raw.send(zmq::buffer(c.frame), zmq::send_flags::none);
        zmq::pollitem_t item{raw.handle(), 0, ZMQ_POLLIN, 0};
        EXPECT_EQ(zmq::poll(&item, 1, c.answered ? 2000ms : 1000ms), c.answered ? 1 : 0) << c.frame.size();
        // After each frame, a normal client must still be answered.
        rr::Client client(LocalUri(server.GetPort()), Quick());
        EXPECT_EQ(client.Call("Echo", "x", "fine").data, "fine");
    }
}

// Each message is answered once; the extra frames of a message are dropped,
// never the messages queued behind it, from the same client or another.
TEST(RequestReply, RequestOfSeveralFramesLosesNoOtherRequest) {
    // No services are registered; the test counts replies and does not read them.
    rr::Server server(LocalUri(0));
    const std::vector<std::vector<std::string>> cases = {{"\xff one", "two"}, {"\xff one", "", "three"}, {"", "\xff two"}};
    zmq::context_t context;
    const auto connect = [&] {
        zmq::socket_t s(context, zmq::socket_type::dealer);
        s.set(zmq::sockopt::linger, 0);
        s.connect("tcp://127.0.0.1:" + std::to_string(server.GetPort()));
        return s;
    };
    // Waits for up to `expected` replies, then briefly for one too many.
    const auto replies = [](zmq::socket_t& s, int expected) {
        // Counts whole messages: a frame with more set is part of a larger reply, so only a last
        // frame adds one.
        int n = 0;
        zmq::pollitem_t item{s.handle(), 0, ZMQ_POLLIN, 0};
        // Waits up to 5s for each expected reply, then 200ms for an extra one. With expected 6, a
        // seventh reply would make n 7 and fail the check.
        while (zmq::poll(&item, 1, n < expected ? 5000ms : 200ms) == 1) {
            zmq::message_t reply;
            (void)s.recv(reply);
            n += reply.more() ? 0 : 1;
        }
        return n;
    };
    constexpr int kBehind = 5;
    for (const auto& frames : cases) {
        auto raw = connect();
        auto other = connect();
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // sndmore on every frame but the last makes the frames one message.
            raw.send(zmq::buffer(frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
        }
        // Five single-frame requests queued behind on the same socket, and five on another client.
        for (int i = 0; i < kBehind; ++i) {
            raw.send(zmq::str_buffer("\xff behind"), zmq::send_flags::none);
            other.send(zmq::str_buffer("\xff other"), zmq::send_flags::none);
        }
        // One reply for the multi-frame message, plus one for each of the five behind it.
        EXPECT_EQ(replies(raw, 1 + kBehind), 1 + kBehind) << frames.size();
        EXPECT_EQ(replies(other, kBehind), kBehind) << frames.size();
    }
}

// A standard-command service as an application implements it.
class FakeStdCmds : public grenn::AsyncStdCmds {
public:
    // Wraps a text in a future that is already ready, so each operation answers at once.
    orv::bex::future<std::string> Ready(const std::string& text) { return boost::make_ready_future(text); }
    orv::bex::future<std::string> Init() override { return Ready("Init"); }
    orv::bex::future<std::string> Stop() override { return Ready("Stop"); }
    orv::bex::future<std::string> Reset() override { return Ready("Reset"); }
    orv::bex::future<std::string> Enable() override { return Ready("Enable"); }
    orv::bex::future<std::string> Disable() override { return Ready("Disable"); }
    orv::bex::future<std::string> GetState() override { return Ready("On::Idle"); }
    orv::bex::future<std::string> GetStatus() override { return Ready("Status"); }
    orv::bex::future<std::string> GetVersion() override { return Ready("1.0"); }
    orv::bex::future<std::string> Exit() override {
        // An exceptional future; its ExceptionErr reaches the synchronous client as the same type
        // with the same description.
        return boost::make_exceptional_future<std::string>(grenn::ExceptionErr("cannot exit now"));
    }
    orv::bex::future<std::string> SetLogLevel(const std::shared_ptr<grenn::LogInfo>& info) override {
        // Joins level and logger with "|", so the test can check that both fields crossed the
        // wire.
        return Ready(info->getLevel() + "|" + info->getLogger());
    }
};

class FakeAppCmds : public corvane::AsyncAppCmds {
public:
    orv::bex::future<std::string> GetConfig(const std::string& p) override { return boost::make_ready_future("get " + p); }
    orv::bex::future<std::string> SetConfig(const std::string& p) override { return boost::make_ready_future("set " + p); }
};

TEST(RequestReply, GeneratedInterfacesRoundTrip) {
    rr::Server server(LocalUri(0));
    // The entity name becomes both the service name and the URI path.
    server.RegisterEntity("StdCmds", std::make_shared<FakeStdCmds>(),
                          BexTypeTraits<grenn::AsyncStdCmds, false>::typeName, "bexPlatform");
    server.RegisterEntity("AppCmds", std::make_shared<FakeAppCmds>(),
                          BexTypeTraits<corvane::AsyncAppCmds, false>::typeName, "bexPlatform");
    // Refused: a type name that does not exist, and a StdCmds type name paired with library "lib"
    // and an AppCmds object.
    EXPECT_THROW(server.RegisterEntity("X", std::make_shared<FakeAppCmds>(), "no::Such", "lib"), BexException);
    EXPECT_THROW(server.RegisterEntity("X", std::make_shared<FakeAppCmds>(),
                                       BexTypeTraits<grenn::AsyncStdCmds, false>::typeName, "lib"),
                 BexException);

    // The URI path selects the "StdCmds" entity on the shared port.
    grenn::StdCmdsSync std(LocalUri(server.GetPort(), "/StdCmds"), Quick());
    EXPECT_EQ(std.GetState(), "On::Idle");
    EXPECT_EQ(std.GetVersion(), "1.0");
    EXPECT_EQ(std.Init(), "Init");
    auto info = std::make_shared<grenn::LogInfo>();
    info->setLevel("DEBUG");
    info->setLogger("fyrctr");
    EXPECT_EQ(std.SetLogLevel(info), "DEBUG|fyrctr");
    try {
        std.Exit();
        FAIL() << "no error";
    } catch (const grenn::ExceptionErr& e) {
        EXPECT_EQ(e.getDesc(), "cannot exit now");
    }

    corvane::AppCmdsSync app(LocalUri(server.GetPort(), "/AppCmds"), Quick());
    EXPECT_EQ(app.GetConfig("cfg/edc/period_msec"), "get cfg/edc/period_msec");
    EXPECT_EQ(app.SetConfig("cfg/a=1"), "set cfg/a=1");

    // Wrong service, operation and payload: errors, and the server goes on.
    rr::Client raw(LocalUri(server.GetPort()), Quick());
    // The error text comes back as the reply's data.
    EXPECT_EQ(raw.Call("StdCmds", "Launch", "").data, "Unknown operation <Launch> of interface StdCmds");
    EXPECT_EQ(raw.Call("StdCmds", "SetLogLevel", "\xff\x01").data, "Cannot parse the payload of StdCmds.SetLogLevel");
    EXPECT_EQ(raw.Call("AppCmds", "GetConfig", "\xff\x01").data, "Cannot parse the payload of AppCmds.GetConfig");
    // "/M1Sm" names no registered entity, and the generated client turns the error reply into
    // ExceptionErr.
    grenn::StdCmdsSync wrong(LocalUri(server.GetPort(), "/M1Sm"), Quick());
    EXPECT_THROW(wrong.GetState(), grenn::ExceptionErr);
    // The earlier client still works after all the bad calls.
    EXPECT_EQ(std.GetStatus(), "Status");
}

// Texts that quote raw bytes (a file's, say): every reply stays readable and
// comes at once, escaped as exception texts are; what libprotobuf says about
// a text it cannot carry goes to the framework's logger.
TEST(RequestReply, RepliesQuotingRawBytesArriveEscapedAsValidText) {
    const std::string raw("bytes \xff\xfe\x01\x1b[2J \xc3\xa9 end");
    // The expected form: the bytes that are not text become backslash-x escapes, and the rest pass
    // unchanged.
    const std::string escaped = "bytes \\xff\\xfe\\x01\\x1b[2J \xc3\xa9 end";
    rr::Server server(LocalUri(0));
    server.RegisterService("Raw", [raw](const std::string& operation, const std::string&) -> rr::PendingReply {
        if (operation == "Fail") throw std::runtime_error("failed on " + raw);
        // The value goes through TextReply, so the client must unwrap it with ParseText below.
        return rr::detail::TextReply("value " + raw);
    });
    rr::Client client(LocalUri(server.GetPort()), Quick(60000ms));
    const rr::Reply error = client.Call("Raw", "Fail", "");
    EXPECT_TRUE(error.error);
    EXPECT_EQ(error.data, "failed on " + escaped);
    const rr::Reply value = client.Call("Raw", "Get", "");
    ASSERT_FALSE(value.error) << value.data;
    std::string text;
    ASSERT_TRUE(rr::detail::ParseText(value.data, text));
    EXPECT_EQ(text, "value " + escaped);

    // The capture surrounds one direct TextPayload call on the unescaped bytes, so its events come
    // from that call alone.
    auto capture = kop::testing::CaptureAppender::Attach(kop::GetLogger());
    EXPECT_FALSE(rr::detail::TextPayload(raw).empty());
    kop::testing::CaptureAppender::Detach(kop::GetLogger(), capture);
    const auto events = kop::testing::CaptureAppender::Events(capture);
    ASSERT_FALSE(events.empty());
    // The first event must be at error level and begin with "libprotobuf ", which shows the
    // library's message went to the framework's logger.
    EXPECT_EQ(events[0].getLogLevel(), log4cplus::ERROR_LOG_LEVEL);
    EXPECT_EQ(events[0].getMessage().rfind("libprotobuf ", 0), 0U) << events[0].getMessage();
}

}  // namespace
