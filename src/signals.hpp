// Signal handling: each handled signal reports itself, closes the units and ends the process.
#pragma once

namespace catconv {

/// Installs the handlers for SIGINT, SIGTERM, SIGFPE, SIGABRT, SIGTRAP and SIGQUIT. SIGINT and
/// SIGQUIT stay ignored when they were ignored at start. SIGPIPE is ignored, so that a closed
/// pipe on fort.11 is reported as a failed write rather than ending the run silently.
void install_signal_handlers();

}  // namespace catconv
