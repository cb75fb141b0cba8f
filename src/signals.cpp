#include "signals.hpp"

#include "diagnostics.hpp"
#include "units.hpp"

#include <csignal>
#include <string_view>
#include <unistd.h>

namespace catconv {

namespace {

struct handled_signal {
    int number;
    std::string_view message;
    bool exits;           // exit with status 1; otherwise end by the signal itself
    bool unless_ignored;  // left alone when ignored at start
};

constexpr handled_signal handled[] = {
    {SIGINT, text::interrupt, true, true},
    {SIGTERM, text::killed, true, false},
    {SIGFPE, text::floating_exception, false, false},
    {SIGABRT, text::iot_trap, false, false},
    {SIGTRAP, text::trace_trap, false, false},
    {SIGQUIT, text::quit_signal, false, true},
};

// Runs with every handled signal blocked, so it never nests. Uses async-signal-safe calls only.
extern "C" void on_signal(int sig) {
    const handled_signal* h = nullptr;
    for (const auto& candidate : handled) {
        if (candidate.number == sig) h = &candidate;
    }
    if (h == nullptr) return;
    write_line_to_stderr(h->message);
    close_units_from_signal();
    if (h->exits) _exit(static_cast<int>(exit_status::interrupted));
    // End by the same signal, so that the parent sees which one ended the run.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    raise(sig);  // pending until unblocked below
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + sig);  // not reached
}

}  // namespace

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (const auto& h : handled) sigaddset(&action.sa_mask, h.number);
    for (const auto& h : handled) {
        if (h.unless_ignored) {
            struct sigaction current {};
            if (sigaction(h.number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        }
        sigaction(h.number, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace catconv
