#include "replyWaiterPool.hpp"

#include <gtest/gtest.h>

#include <map>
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

// Replies handed over before the stop: each gets its own reply when it has
// one by then and the shutting-down error otherwise; none is dropped, and the
// stop does not wait for the replies that never come.
TEST(ReplyWaiterPoolConcurrency, StopAnswersEveryReplyHandedOver) {
    std::mutex mutex;
    std::map<std::uint64_t, std::string> delivered;
    ReplyWaiterPool pool([&](const std::string&, std::uint64_t correlationId, const Reply& reply) {
        std::lock_guard lock(mutex);
        delivered[correlationId] += (reply.error ? "error: " : "") + reply.data + ";";
    });
    constexpr std::uint64_t REPLIES = 12;
    std::vector<std::shared_ptr<boost::promise<std::string>>> promises;
    for (std::uint64_t id = 0; id < REPLIES; ++id) {
        promises.push_back(std::make_shared<boost::promise<std::string>>());
        PendingReply reply(promises.back()->get_future(), [](std::string v) { return Reply::Value(v); });
        ASSERT_EQ(pool.Await("c", id, std::move(reply)), std::nullopt);
    }
    // Every third one answered; the others stay unanswered until the end.
    for (std::uint64_t id = 0; id < REPLIES; id += 3) {
        promises[id]->set_value("OK " + std::to_string(id));
    }
    pool.Stop();

    std::lock_guard lock(mutex);
    ASSERT_EQ(delivered.size(), REPLIES);
    for (const auto& [id, replies] : delivered) {
        EXPECT_EQ(replies, id % 3 == 0 ? "OK " + std::to_string(id) + ";" : "error: Server is shutting down;") << id;
    }
}

}  // namespace
