#include "replyWaiterPool.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace orv::bex::rr;

// A server that is closing still answers a request whose reply was given
// after the request was handled but before the close (the answer to Exit);
// one that is still on its way is refused.
TEST(ReplyWaiterPool, StoppedPoolDeliversReadyRepliesAndRefusesTheOthers) {
    std::mutex mutex;
    std::vector<std::string> delivered;
    ReplyWaiterPool pool([&](const std::string& identity, std::uint64_t correlationId, const Reply& reply) {
        std::lock_guard lock(mutex);
        delivered.push_back(identity + "/" + std::to_string(correlationId) + "/" + reply.data);
    });
    auto given = std::make_shared<boost::promise<std::string>>();
    auto unanswered = std::make_shared<boost::promise<std::string>>();
    const auto convert = [](std::string v) { return Reply::Value(v); };
    PendingReply givenReply(given->get_future(), convert);
    PendingReply unansweredReply(unanswered->get_future(), convert);
    given->set_value("OK");
    pool.Stop();

    EXPECT_EQ(pool.Await("a", 1, std::move(givenReply)), std::nullopt);
    EXPECT_EQ(pool.Await("b", 2, std::move(unansweredReply)), std::optional<std::string>("Server is shutting down"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(delivered, std::vector<std::string>{"a/1/OK"});
}

}  // namespace
