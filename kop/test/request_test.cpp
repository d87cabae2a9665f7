/*
 * Checks the answer rules of kop::tav::Request. A request and its copies answer once between them:
 * after the first reply or exception, a later answer through any copy throws kop::Exception, and a
 * future taken afterwards still yields the first answer. A request destroyed unanswered breaks its
 * future's promise.
 */
#include "kop/tav/request.hpp"

#include "koprt/exception.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using Req = kop::tav::Request<std::string, std::shared_ptr<int>>;

// Turns a future's result into text so every ending compares as a string: the reply itself,
// "<broken>" for an abandoned promise, or the exception's message in angle brackets, so
// runtime_error("first") gives "<first>".
std::string Outcome(boost::future<std::string> f) {
    try {
        return f.get();
    } catch (const boost::broken_promise&) {
        return "<broken>";
    } catch (const std::exception& e) {
        return std::string("<") + e.what() + ">";
    }
}

TEST(Request, OnlyTheFirstAnswerCountsThroughAnyCopy) {
    const struct {
        const char* name;
        bool first_is_exception;
        bool second_is_exception;
    } cases[] = {{"reply after reply", false, false}, {"exception after reply", false, true},
                 {"reply after exception", true, false}};
    for (const auto& c : cases) {
        Req request(std::make_shared<int>(7));
        const Req copy = request;  // as a cloned event holds it
        EXPECT_EQ(*copy.GetRequestPayload(), 7);
        // Takes a const Req, so answering works through a const copy.
        auto answer = [](const Req& r, bool exception, const std::string& text) {
            if (exception) r.SetException(std::runtime_error(text));
            else r.SetReplyValue(text);
        };
        answer(request, c.first_is_exception, "first");
        try {
            answer(copy, c.second_is_exception, "second");
            ADD_FAILURE() << c.name;
        } catch (const kop::Exception& e) {
            EXPECT_STREQ(e.what(), "Reply or Exception was already sent.") << c.name;
        }
        // The future may be taken after the answer: it still delivers the first.
        EXPECT_EQ(Outcome(request.GetReplyFuture()), c.first_is_exception ? "<first>" : "first") << c.name;
    }
}

TEST(Request, AnUnansweredRequestEndsWithABrokenPromise) {
    // The optional lets the test destroy the request while its future lives on.
    std::optional<kop::tav::Request<std::string, void>> request(std::in_place);
    auto future = request->GetReplyFuture();
    request.reset();
    EXPECT_EQ(Outcome(std::move(future)), "<broken>");
}

}  // namespace
