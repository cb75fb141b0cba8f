#include "signals.hpp"

#include "diagnostics.hpp"
#include "units.hpp"

#include <csignal>
#include <cstdint>
#include <string_view>
#include <unistd.h>

namespace catconv {

namespace {

enum class ending : std::uint8_t {
    exit_interrupted,  // exit with status 1
    by_the_signal,     // end by the signal itself, at its default action
};

struct handled_signal {
    int number;
    std::string_view message;  // empty: none
    ending end;
    bool unless_ignored;  // left alone when ignored at start
};

constexpr handled_signal handled[] = {
    {SIGINT, text::interrupt, ending::exit_interrupted, true},
    {SIGTERM, text::killed, ending::exit_interrupted, false},
    {SIGFPE, text::floating_exception, ending::by_the_signal, false},
    {SIGABRT, text::iot_trap, ending::by_the_signal, false},
    {SIGTRAP, text::trace_trap, ending::by_the_signal, false},
    {SIGQUIT, text::quit_signal, ending::by_the_signal, true},
    // Signals whose default action would end the run with fort.11 uncut, an older file's lines
    // after this run's: the units are closed first, silently. nohup's SIGHUP stays ignored.
    {SIGHUP, {}, ending::by_the_signal, true},
    {SIGUSR1, {}, ending::by_the_signal, true},
    {SIGUSR2, {}, ending::by_the_signal, true},
    {SIGALRM, {}, ending::by_the_signal, true},
    {SIGXCPU, {}, ending::by_the_signal, true},
    {SIGVTALRM, {}, ending::by_the_signal, true},
    {SIGPROF, {}, ending::by_the_signal, true},
};

// The thread that owns the units, on which every handler does its work.
pid_t units_thread = 0;

// Runs with every handled signal blocked, so it never nests. Uses async-signal-safe calls only.
extern "C" void on_signal(int sig) {
    // Another thread (a worker converting ahead, which the kernel may pick for a signal sent to
    // the process, or one signalled by its own id) hands the signal on to the units' thread, as if
    // it had been sent to the process, and does nothing more: the run ends there.
    if (::gettid() != units_thread) {
        ::tgkill(::getpid(), units_thread, sig);
        for (;;) ::pause();
    }
    const handled_signal* h = nullptr;
    for (const auto& candidate : handled) {
        if (candidate.number == sig) h = &candidate;
    }
    if (h == nullptr) return;
    if (!h->message.empty()) write_line_to_stderr(h->message);
    close_units_from_signal();
    if (h->end == ending::exit_interrupted) _exit(static_cast<int>(exit_status::interrupted));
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
    units_thread = ::gettid();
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
    // A reader of a pipe that goes away, or a file-size limit, then fails the write, which is
    // reported and ends the run with fort.11 cut after its last whole line.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

}  // namespace catconv
