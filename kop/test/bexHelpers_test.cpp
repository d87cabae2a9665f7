/*
 * Tests the request and reply helpers. A Request and its copies share one answer that only the
 * first caller may set, and exceptions and dropped requests reach the future. A Replier serves a
 * registered command set at its endpoint, and a Publisher refuses addresses without a topic
 * middleware. Log output is checked through a capture appender attached to the framework logger.
 */
#include "kop/bex/publisher.hpp"
#include "kop/bex/replier.hpp"
#include "kop/tav/request.hpp"
#include "koprt/testing/captureAppender.hpp"

#include "bex/grenn/stdCmds.hpp"
#include "bex/telvar/fyrTopics.hpp"

#include <gtest/gtest.h>

#include <log4cplus/loglevel.h>

namespace {

using kop::testing::CaptureAppender;
using StringRequest = kop::tav::Request<std::string, std::shared_ptr<std::string>>;

// Messages of the captured events at exactly this level, in logging order.
std::vector<std::string> Messages(const log4cplus::SharedAppenderPtr& capture, log4cplus::LogLevel level) {
    std::vector<std::string> messages;
    for (const auto& event : CaptureAppender::Events(capture)) {
        if (event.getLogLevel() == level) {
            messages.push_back(event.getMessage());
        }
    }
    return messages;
}

TEST(Request, OnlyTheFirstAnswerCountsWhicheverCopyGivesIt) {
    auto& logger = kop::GetLogger();
    auto capture = CaptureAppender::Attach(logger);
    const StringRequest request(std::make_shared<std::string>("payload"));
    const StringRequest copy = request;
    // The equal payload pointers show that the copy shares the original's state rather than
    // holding its own.
    EXPECT_EQ(copy.GetRequestPayload().get(), request.GetRequestPayload().get());

    // Answered before the future is taken: the future still delivers it.
    request.SetReplyValue("OK");
    try {
        copy.SetReplyValue("second");
        FAIL() << "second answer accepted";
    } catch (const kop::Exception& e) {
        EXPECT_STREQ(e.what(), "Reply or Exception was already sent.");
        EXPECT_EQ(e.GetFunctionName(), "SetReplyValue");
    }
    // Each refused later answer, whether a value or an exception, logs one error, so two identical
    // error lines are expected below.
    EXPECT_THROW(copy.SetException(telvar::M1Exception("late")), kop::Exception);
    EXPECT_EQ(request.GetReplyFuture().get(), "OK");
    EXPECT_EQ(Messages(capture, log4cplus::ERROR_LOG_LEVEL),
              (std::vector<std::string>{"Reply or Exception was already sent.", "Reply or Exception was already sent."}));
    CaptureAppender::Detach(logger, capture);
}

TEST(Request, ExceptionAndDroppedRequestReachTheFuture) {
    const kop::tav::Request<std::string, void> failing;
    auto failed = failing.GetReplyFuture();
    failing.SetException(telvar::M1Exception("no such data id"));
    try {
        failed.get();
        FAIL() << "no exception";
    } catch (const telvar::M1Exception& e) {
        EXPECT_EQ(e.GetDescription(), "no such data id");
    }

    // The request is destroyed inside the block without an answer, so its future reports
    // boost::broken_promise.
    orv::bex::future<std::string> orphan;
    {
        const kop::tav::Request<std::string, std::string> dropped("text");
        orphan = dropped.GetReplyFuture();
    }
    EXPECT_THROW(orphan.get(), boost::broken_promise);
}

// A command set stub that answers every command with an already ready future; only GetVersion's
// text is checked.
class Version : public grenn::AsyncStdCmds {
    orv::bex::future<std::string> Text(const std::string& text) { return boost::make_ready_future(text); }

public:
    orv::bex::future<std::string> Init() override { return Text("OK"); }
    orv::bex::future<std::string> Stop() override { return Text("OK"); }
    orv::bex::future<std::string> Reset() override { return Text("OK"); }
    orv::bex::future<std::string> Enable() override { return Text("OK"); }
    orv::bex::future<std::string> Disable() override { return Text("OK"); }
    orv::bex::future<std::string> GetState() override { return Text("On"); }
    orv::bex::future<std::string> GetStatus() override { return Text("On"); }
    orv::bex::future<std::string> GetVersion() override { return Text("1.2.3"); }
    orv::bex::future<std::string> Exit() override { return Text("OK"); }
    orv::bex::future<std::string> SetLogLevel(const std::shared_ptr<grenn::LogInfo>&) override { return Text("OK"); }
};

TEST(Replier, RegisteredServiceAnswersAtTheEndpoint) {
    auto& logger = kop::GetLogger();
    // DEBUG must be enabled for the registration message to reach the capture.
    logger.setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
    auto capture = CaptureAppender::Attach(logger);
    // Port 0 lets the server pick a free port, which GetPort reads back for the client.
    kop::tav::Replier replier("yod.rr://127.0.0.1:0/");
    replier.RegisterService<grenn::AsyncStdCmds>("StdCmds", std::make_shared<Version>());
    EXPECT_EQ(Messages(capture, log4cplus::DEBUG_LOG_LEVEL).back(), "Registered service <StdCmds>");
    CaptureAppender::Detach(logger, capture);

    const auto port = std::to_string(replier.GetServer()->GetPort());
    grenn::StdCmdsSync client(orv::bex::Uri("yod.rr://127.0.0.1:" + port + "/StdCmds"),
                              orv::bex::rr::qos::QoS::DEFAULT);
    EXPECT_EQ(client.GetVersion(), "1.2.3");
    // A second replier on the port already in use throws.
    EXPECT_THROW(kop::tav::Replier("yod.rr://127.0.0.1:" + port + "/"), orv::bex::BexException);
}

TEST(Publisher, RefusesAddressesWithoutATopicMiddleware) {
    // With the default middlewares registered, nope.ps names none and yod.rr is not a topic
    // middleware, so both constructions throw.
    orv::bex::RegisterDefaultBex();
    EXPECT_THROW(kop::tav::Publisher<telvar::FyrStateVar>(orv::bex::Uri("nope.ps:///fyr_sv"), std::nullopt),
                 orv::bex::BexException);
    EXPECT_THROW(kop::tav::Publisher<telvar::FyrStateVar>(orv::bex::Uri("yod.rr://127.0.0.1:1/"), std::nullopt),
                 orv::bex::BexException);
}

}  // namespace
