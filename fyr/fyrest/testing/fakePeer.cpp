#include "m1/fyrest/testing/fakePeer.hpp"

#include "proto/m1Status.pb.h"

namespace m1::fyrest::testing {

FakePeer::FakePeer(const std::string& state, unsigned short port) : m_port(port), m_state(state) { Start(); }

FakePeer::~FakePeer() { Stop(); }

void FakePeer::SetState(const std::string& state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state = state;
}

void FakePeer::SetMode(Mode mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mode = mode;
}

void FakePeer::Stop() {
    // The server goes first, so no new silent request can add a promise after the list is cleared.
    m_server.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unanswered.clear();
}

void FakePeer::Start() {
    // Starting twice does nothing; after Stop, Start binds again at the port last reported.
    if (m_server) return;
    m_server = std::make_unique<orv::bex::rr::Server>(
        orv::bex::Uri("yod.rr://127.0.0.1:" + std::to_string(m_port) + "/"));
    // Endpoint uses the port the server reports, which can differ from the one requested.
    m_port = m_server->GetPort();
    m_server->RegisterService("m1.ReqStatus", [this](const std::string&, const std::string&) { return Answer(); });
}

std::string FakePeer::Endpoint() const { return "yod.rr://127.0.0.1:" + std::to_string(m_port) + "/"; }

int FakePeer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

orv::bex::rr::PendingReply FakePeer::Answer() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_requests;
    switch (m_mode) {
        case Mode::SILENT: {
            // Each silent request keeps its promise unfulfilled, so its reply stays pending until
            // Stop drops the promises.
            m_unanswered.push_back(std::make_shared<boost::promise<std::string>>());
            return orv::bex::rr::PendingReply(m_unanswered.back()->get_future(),
                                              [](std::string v) { return orv::bex::rr::Reply::Value(v); });
        }
        case Mode::GARBAGE:
            // A length-delimited field that claims more bytes than follow.
            return orv::bex::rr::Reply::Value(std::string("\x0a\x7f", 2) + "short", "m1.RepStatus");
        case Mode::REFUSES:
            return orv::bex::rr::Reply::Error(REFUSAL);
        case Mode::WRONG_TYPE:
        case Mode::ANSWER:
            break;
    }
    // WRONG_TYPE shares this well-formed body and differs only in the type name.
    m1::RepStatus reply;
    reply.set_state(m_state);
    return orv::bex::rr::Reply::Value(reply.SerializeAsString(),
                                      m_mode == Mode::WRONG_TYPE ? "m1.Other" : "m1.RepStatus");
}

}  // namespace m1::fyrest::testing
