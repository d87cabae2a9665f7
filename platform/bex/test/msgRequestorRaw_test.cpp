#include "bex/rr/server.hpp"
#include "kop/errorCategory.hpp"
#include "kop/msgRequestorRaw.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace orv::bex;
using namespace std::chrono_literals;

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
        server_.RegisterService("m1.ReqStatus", [](const std::string&, const std::string& payload) {
            return rr::Reply::Value("state of " + payload, "m1.RepStatus");
        });
        server_.RegisterService("Slow", [this](const std::string&, const std::string&) {
            std::lock_guard lock(mutex_);
            slow_.push_back(std::make_shared<boost::promise<std::string>>());
            return rr::PendingReply(slow_.back()->get_future(), [](std::string v) { return rr::Reply::Value(v); });
        });
    }

    std::string Endpoint() const { return "yod.rr://127.0.0.1:" + std::to_string(server_.GetPort()) + "/"; }

    kop::MsgRequestorRaw::Callback Collect() {
        return [this](const std::error_code& error, const std::string& type, const void* data, std::size_t size) {
            outcomes_.push_back({error, type, std::string(static_cast<const char*>(data), size),
                                 std::this_thread::get_id()});
        };
    }

    // Runs the event loop until n callbacks came or the bound passed.
    void RunUntil(std::size_t n, std::chrono::milliseconds bound = 3000ms) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (outcomes_.size() < n && std::chrono::steady_clock::now() < end) {
            io_.run_for(10ms);
            io_.restart();
        }
    }

    std::mutex mutex_;
    rr::Server server_{Uri("yod.rr://127.0.0.1:0/")};
    std::vector<std::shared_ptr<boost::promise<std::string>>> slow_;
    boost::asio::io_context io_;
    std::vector<Outcome> outcomes_;
};

TEST_F(RawPeer, EveryRequestGetsOneCallbackOnTheEventLoop) {
    kop::MsgRequestorRaw requestor(Endpoint(), "client-1", io_, Collect());
    EXPECT_NE(requestor.Send("m1.ReqStatus", "A", 1000), 0U);
    EXPECT_NE(requestor.Send("Nope", "", 1000), 0U);
    EXPECT_NE(requestor.Send("Slow", "", 150), 0U);
    RunUntil(3);
    // The time-out must fire once only, and the late answer after it is dropped.
    {
        std::lock_guard lock(mutex_);
        ASSERT_EQ(slow_.size(), 1U);
        slow_[0]->set_value("late");
    }
    RunUntil(4, 400ms);
    ASSERT_EQ(outcomes_.size(), 3U);
    std::map<std::string, Outcome> byType;
    for (const auto& o : outcomes_) {
        EXPECT_EQ(o.thread, std::this_thread::get_id());
        byType[o.error ? o.error.message() : o.type] = o;
    }
    EXPECT_EQ(byType.at("m1.RepStatus").data, "state of A");
    EXPECT_EQ(byType.count("Unknown error"), 1U);  // error reply: unknown service
    EXPECT_EQ(byType.at("Reply timed out.").error, kop::MakeErrorCode(kop::RequestError::Timeout));
    EXPECT_EQ(requestor.Send("", "x", 10), 0U);
}

TEST_F(RawPeer, ServerNotRunningTimesOutOnceAndDestroyedRequestorStaysSilent) {
    unsigned short port = 0;
    {
        rr::Server probe(Uri("yod.rr://127.0.0.1:0/"));
        port = probe.GetPort();
    }
    {
        kop::MsgRequestorRaw requestor("yod.rr://127.0.0.1:" + std::to_string(port) + "/", "", io_, Collect());
        EXPECT_NE(requestor.Send("m1.ReqStatus", "", 100), 0U);
        RunUntil(1);
        ASSERT_EQ(outcomes_.size(), 1U);
        EXPECT_EQ(outcomes_[0].error.value(), 1);
        EXPECT_EQ(&outcomes_[0].error.category(), &kop::GetErrorCategory());
        requestor.Send("m1.ReqStatus", "", 10);
        std::this_thread::sleep_for(100ms);  // the time-out is posted, not yet run
    }
    RunUntil(2, 200ms);
    EXPECT_EQ(outcomes_.size(), 1U);
    EXPECT_THROW(kop::MsgRequestorRaw("yod.rr://127.0.0.1/", "", io_, Collect()), BexException);
}

TEST(ErrorCategory, NamesAndMessages) {
    const auto& category = kop::GetErrorCategory();
    EXPECT_STREQ(category.name(), "KOP Error");
    EXPECT_EQ(category.message(0), "Operation was cancelled.");
    EXPECT_EQ(category.message(1), "Reply timed out.");
    EXPECT_EQ(category.message(2), "Error parsing message payload.");
    EXPECT_EQ(category.message(7), "Unknown error");
}

}  // namespace
