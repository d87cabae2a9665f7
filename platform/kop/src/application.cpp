#include "koprt/application.hpp"

#include "koprt/actionMgr.hpp"
#include "koprt/exception.hpp"
#include "koprt/frameworkLogger.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <log4cplus/loggingmacros.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

namespace kop {

namespace {

std::mutex& HooksMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<Application::MiddlewareHook>& Hooks() {
    static std::vector<Application::MiddlewareHook> hooks;
    return hooks;
}

// Every catchable signal whose default action ends the process, but those
// that report a fault of the process itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGTRAP, SIGSYS: they must still end it with a core) and those
// that report a failed write (SIGPIPE, SIGXFSZ), which are ignored instead.
std::vector<EndingSignal> MakeEndingSignals() {
    std::vector<EndingSignal> signals = {
        {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"},       {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},
        {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},     {SIGALRM, "SIGALRM"}, {SIGVTALRM, "SIGVTALRM"},
        {SIGPROF, "SIGPROF"}, {SIGIO, "SIGIO"},         {SIGXCPU, "SIGXCPU"}, {SIGPWR, "SIGPWR"},
        {SIGSTKFLT, "SIGSTKFLT"},
    };
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
        signals.push_back({number, "SIGRTMIN+" + std::to_string(number - SIGRTMIN)});
    }
    return signals;
}

// The ending signals' handler hands a signal to the loop of the Run in
// progress through a pipe, and drops it while no loop takes them; one that
// comes between CatchEndingSignals and the first Run waits in the pipe for
// that Run. Installed by whichever comes first, it stays for the life of the
// process: the default action would end a program half-way through its
// start or its end (a second Ctrl-C), before it has written it, and a
// handler removed even for a moment leaves a window for it.
std::atomic<int> g_signal_pipe_write{-1};
std::atomic<bool> g_signals_taken{false};

extern "C" void OnEndingSignal(int signal) {
    if (!g_signals_taken.load()) return;
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signal);
    // A full pipe holds signals enough to end the loop.
    [[maybe_unused]] const ssize_t written = ::write(g_signal_pipe_write.load(), &number, 1);
    errno = saved;
}

int MakeSignalPipe() {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        throw Exception(std::string("Cannot make the pipe for the signals: ") + std::strerror(errno));
    }
    g_signal_pipe_write.store(fds[1]);
    return fds[0];
}

void InstallEndingSignalHandler() {
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    sigfillset(&action.sa_mask);
    // A call a thread is blocked in when a signal comes resumes rather than
    // failing with EINTR: the program's end goes on undisturbed.
    action.sa_flags = SA_RESTART;
    for (const EndingSignal& ending : EndingSignals()) ::sigaction(ending.number, &action, nullptr);
}

// The pipe's read end; the first call makes the pipe and, from then on,
// hands every ending signal to it.
int CatchOnce() {
    static const int READ_END = [] {
        const int read_end = MakeSignalPipe();
        g_signals_taken.store(true);
        InstallEndingSignalHandler();
        return read_end;
    }();
    return READ_END;
}

// From now on the ending signals reach the pipe, which the returned
// descriptor (the caller's to close) reads; those that came after the last
// Run's loop ended are dropped, those caught before the first Run are kept.
int TakeEndingSignals() {
    const int read_end = CatchOnce();
    const int reader = ::fcntl(read_end, F_DUPFD_CLOEXEC, 0);
    if (reader < 0) throw Exception(std::string("Cannot read the signals: ") + std::strerror(errno));
    if (!g_signals_taken.load()) {
        char stale[64];
        while (::read(read_end, stale, sizeof stale) > 0) {
        }
        g_signals_taken.store(true);
    }
    return reader;
}

}  // namespace

const std::vector<EndingSignal>& EndingSignals() {
    static const std::vector<EndingSignal> ENDING_SIGNALS = MakeEndingSignals();
    return ENDING_SIGNALS;
}

void CatchEndingSignals() {
    try {
        (void)CatchOnce();
    } catch (const Exception&) {
        // No pipe (no descriptor left): the signals keep their default
        // action, and the first Run, trying again, reports the failure.
    }
}

Application::Application(const std::string& modname, DataContext& data)
    : m_modname(modname), m_data(data), m_sm(m_io) {
    // A console whose reader has gone, a peer that closed its socket or a file
    // at its size limit makes the write fail with an error the writer
    // handles; the default action would end the program without a word.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

// The action manager may be gone already (main destroys it first); its own
// destructor stops its activities.
Application::~Application() = default;

void Application::Init(ActionMgr& actions) {
    m_actions = &actions;
    actions.CreateActions(*this);
    actions.CreateActivities(*this);
}

void Application::AddMiddlewareHook(MiddlewareHook hook) {
    std::lock_guard<std::mutex> lock(HooksMutex());
    Hooks().push_back(std::move(hook));
}

void Application::RegisterBexDds() {
    std::vector<MiddlewareHook> hooks;
    {
        std::lock_guard<std::mutex> lock(HooksMutex());
        hooks = Hooks();
    }
    for (const MiddlewareHook& hook : hooks) hook(*this);
}

void Application::Run() {
    if (m_actions == nullptr) throw Exception("Application " + m_modname + " has no action manager: call Init first");
    m_sm.Start(GetStateChart(), GetStateChartAppend(), *m_actions);

    m_end_signal.store(0);
    // Every signal that would end the process, so that none leaves the
    // online database showing it running.
    boost::asio::posix::stream_descriptor signals(m_io, TakeEndingSignals());
    unsigned char received = 0;
    signals.async_read_some(boost::asio::buffer(&received, 1),
                            [this, &received](const boost::system::error_code& ec, std::size_t) {
                                if (ec) return;
                                LOG4CPLUS_INFO(GetLogger(), "Signal " << int{received} << " received, exiting.");
                                m_end_signal.store(received);
                                Exit();
                            });
    auto work = boost::asio::make_work_guard(m_io);
    LOG4CPLUS_DEBUG(GetLogger(), "Application " << m_modname << " running in state " << m_sm.GetStatus());
    // However the loop ends, the chart is left and the activities stop here,
    // while the action manager surely exists; the application does not touch
    // it afterwards, since main destroys the manager first.
    auto leave = [&] {
        // Signals that come from now on, while the program ends, are dropped.
        g_signals_taken.store(false);
        signals.cancel();
        m_sm.Stop();
        m_actions->StopActivities();
        m_actions = nullptr;
        // Events still queued are dropped now, so that their requests end at
        // once rather than when the application is destroyed.
        m_io.restart();
        m_io.poll();
        m_exit_requested.store(false);
    };
    m_io.restart();
    try {
        if (!m_exit_requested.load()) m_io.run();
    } catch (...) {
        leave();
        throw;
    }
    leave();
    LOG4CPLUS_DEBUG(GetLogger(), "Application " << m_modname << " left its event loop.");
}

std::string Application::GetEndCause() const {
    const int signal = m_end_signal.load();
    if (signal == 0) return "the Exit command";
    for (const EndingSignal& ending : EndingSignals()) {
        if (ending.number == signal) return "signal " + ending.name;
    }
    return "signal " + std::to_string(signal);
}

void Application::Exit() {
    m_exit_requested.store(true);
    m_io.stop();
}

}  // namespace kop
