#include "norvel/mappingFault.hpp"

#include <signal.h>

#include <mutex>

namespace m1::norvel {

namespace {

struct sigaction g_previous {};

void OnBusError(int signal, siginfo_t* info, void* context) {
    if (detail::FaultScope* scope = detail::CurrentFaultScope()) siglongjmp(scope->env, 1);
    // Not a guarded access: as if this handler had never been installed.
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(signal, info, context);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
    } else {
        // The faulting instruction runs again and the default action ends the process.
        ::signal(SIGBUS, SIG_DFL);
    }
}

}  // namespace

void InstallMappingFaultHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        sigemptyset(&action.sa_mask);
        // Not blocked while handled: the jump out leaves the mask as it was,
        // without a sigsetjmp that saves it (a system call per access).
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigaction(SIGBUS, &action, &g_previous);
    });
}

}  // namespace m1::norvel
