// Signal handling: each handled signal reports itself, closes the units and ends the process.
#pragma once

namespace catconv {

/// Installs the handlers for SIGINT, SIGTERM, SIGFPE, SIGABRT, SIGTRAP and SIGQUIT, each with its
/// message, and for SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM and SIGPROF, which close
/// the units silently and end the run by the signal. All but SIGTERM and the three traps stay
/// ignored when they were ignored at start. SIGPIPE and SIGXFSZ are ignored, so that a closed
/// pipe or a file-size limit on fort.11 is reported as a failed write rather than ending the run
/// silently.
/// Called on the thread that owns the units, the one the handlers then run on: a handled signal
/// that reaches any other thread is handed on to it, so that a signal sent to a thread's id ends
/// the run as one sent to the process does.
void install_signal_handlers();

}  // namespace catconv
