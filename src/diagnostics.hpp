// Every text that goes to standard error, and the process exit statuses.
#pragma once

#include <string_view>

namespace catconv {

/// Exit statuses of the process. Signals other than SIGINT and SIGTERM end it by the signal.
enum class exit_status : int {
    success = 0,      ///< the input was converted to its end and fort.11 holds every line
    interrupted = 1,  ///< SIGINT or SIGTERM
    io_failure = 2,   ///< fort.10 or fort.11 failed; a diagnostic went to standard error
};

namespace text {
// Steps and texts of the I/O failure diagnostics.
inline constexpr std::string_view write_start = "write start";
inline constexpr std::string_view cant_write_file = "can't write file";
inline constexpr std::string_view sfe = "sfe";
inline constexpr std::string_view unit_not_connected = "unit not connected";
inline constexpr std::string_view same_file = "fort.11 is the same file as fort.10";
inline constexpr std::string_view locked = "fort.11 is locked by another run";
inline constexpr std::string_view step_lock = "lock";          // locking fort.11 against a second run
inline constexpr std::string_view step_write = "write";        // buffered lines going to fort.11
inline constexpr std::string_view step_truncate = "truncate";  // cutting fort.11 after its last line
inline constexpr std::string_view step_close = "close";
inline constexpr std::string_view step_open = "open";  // connecting fort.10
inline constexpr std::string_view step_read = "read";
inline constexpr std::string_view list_io = "list io";  // "format" of a list-directed read
inline constexpr std::string_view writing = "writing";
// An allocation the run needs fails before any unit is connected.
inline constexpr std::string_view out_of_memory = "catconv: out of memory";
inline constexpr std::string_view reading = "reading";

// Signal messages, each written followed by a line feed.
inline constexpr std::string_view interrupt = "Interrupt";
inline constexpr std::string_view killed = "Killed";
inline constexpr std::string_view floating_exception = "Floating Exception";
inline constexpr std::string_view iot_trap = "IOT Trap";
inline constexpr std::string_view trace_trap = "Trace trap";
inline constexpr std::string_view quit_signal = "Quit signal";
}  // namespace text

/// What a failed unit was doing, for the diagnostic.
struct io_context {
    int unit;
    std::string_view file_name;
    std::string_view last_format;
    std::string_view direction;  // text::writing or text::reading
};

/// Writes the four-line I/O failure diagnostic to standard error:
///   "<step>: <what>", "apparent state: unit <n> named <name>", "last format: <format>",
///   "lately <direction> sequential formatted external IO".
/// Uses write(2) only.
void report_io_failure(std::string_view step, std::string_view what, const io_context& where) noexcept;

/// Writes text and a line feed to standard error with one write(2); async-signal-safe.
void write_line_to_stderr(std::string_view text) noexcept;

}  // namespace catconv
