#pragma once

#include "bex/rr/server.hpp"

#include <boost/thread/future.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace m1::fyrest::testing {

// A stand-in peer application for tests and demonstrations: serves
// "m1.ReqStatus" at yod.rr://127.0.0.1:<port>/ from its own thread.
class FakePeer {
public:
    static constexpr const char* REFUSAL = "busy with a calibration";

    enum class Mode {
        ANSWER,   // replies with the state
        SILENT,   // takes the request and never replies
        GARBAGE,    // replies with a payload that is no m1.RepStatus
        WRONG_TYPE,  // replies with the state under another message type
        REFUSES,    // answers with an error whose text is REFUSAL
    };

    // Binds at once; port 0 takes a free one.
    explicit FakePeer(const std::string& state, unsigned short port = 0);
    ~FakePeer();
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    void SetState(const std::string& state);
    void SetMode(Mode mode);

    // Goes away (the port is closed) and comes back on the same port.
    void Stop();
    void Start();

    unsigned short Port() const { return m_port; }
    std::string Endpoint() const;
    // Requests received since construction.
    int Requests() const;

private:
    orv::bex::rr::PendingReply Answer();

    unsigned short m_port;
    mutable std::mutex m_mutex;  // guards what the server thread reads and writes
    std::string m_state;
    Mode m_mode = Mode::ANSWER;
    int m_requests = 0;
    std::vector<std::shared_ptr<boost::promise<std::string>>> m_unanswered;
    std::unique_ptr<orv::bex::rr::Server> m_server;
};

}  // namespace m1::fyrest::testing
