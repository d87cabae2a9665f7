#pragma once

#include "quor/eventsStd.hpp"

#include <boost/thread/future.hpp>

#include <string>

namespace kop {

class SMAdapter;

// The standard commands as calls: each posts its event to the state machine
// and gives the future of its one reply. Safe from any thread; the
// middleware serves it as "StdCmds".
class StdCmds {
public:
    explicit StdCmds(SMAdapter& sm) : m_sm(sm) {}

    boost::future<std::string> Init();
    boost::future<std::string> Stop();
    boost::future<std::string> Reset();
    boost::future<std::string> Enable();
    boost::future<std::string> Disable();
    boost::future<std::string> GetState();
    boost::future<std::string> GetStatus();
    boost::future<std::string> GetVersion();
    boost::future<std::string> Exit();
    boost::future<std::string> SetLogLevel(const LogInfo& info);

private:
    SMAdapter& m_sm;
};

// The configuration commands as calls; served as "AppCmds".
class AppCmds {
public:
    explicit AppCmds(SMAdapter& sm) : m_sm(sm) {}

    // A configuration key, e.g. "cfg/edc/period_msec".
    boost::future<std::string> GetConfig(const std::string& key);
    // "key=value".
    boost::future<std::string> SetConfig(const std::string& assignment);

private:
    SMAdapter& m_sm;
};

}  // namespace kop
