// Signal handling: each handled signal reports itself, closes the units and ends the process.
#pragma once

namespace catconv {

/// Installs the handlers for SIGINT, SIGTERM, SIGFPE, SIGABRT, SIGTRAP and SIGQUIT, each with its
/// message, and for SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM and SIGPROF, which close
/// the units silently and end the run by the signal. All but SIGTERM and the three traps stay
/// ignored when they were ignored at start. SIGPIPE and SIGXFSZ are ignored, so that a closed
/// pipe or a file-size limit on fort.11 is reported as a failed write rather than ending the run
/// silently.
void install_signal_handlers();

}  // namespace catconv
