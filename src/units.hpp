// The I/O units: unit 10 reads fort.10 in blocks, unit 11 writes fort.11 through a buffer of
// whole lines. Both are connected lazily, on first use, and closed once at exit.
#pragma once

#include "output_format.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <sys/types.h>

namespace catconv {

inline constexpr std::string_view input_file_name = "fort.10";
inline constexpr std::string_view output_file_name = "fort.11";

/// A failure the system reported: the step that failed and its errno (0: none).
struct io_error {
    std::string_view step;
    int error = 0;
};

/// The unread bytes of unit 10. `final`: no byte follows them (end of file was met).
struct input_window {
    const char* data;
    std::size_t size;
    bool final;
};

/// Unit 10. Connects fort.10 on first use: opened read-only, created empty when missing, never
/// written or truncated. A failure to connect or to read ends the run with a diagnostic.
class input_unit {
public:
    input_window window() {
        if (!connected_) connect();
        return {buffer_ + pos_, lim_ - pos_, final_};
    }
    void consume(std::size_t n) { pos_ += n; }
    /// Reads more bytes after the window, which moves to the front of the buffer first; the buffer
    /// never grows, since the reader takes a whole window before it asks for more. At end of file
    /// the window becomes final.
    void fill();
    /// The first line feed in the window, reading more while the window is shorter than the
    /// buffer; nullptr when the window, final or as long as the buffer, holds none.
    const char* find_line_end() {
        if (connected_) {
            if (const void* nl = std::memchr(buffer_ + pos_, '\n', lim_ - pos_)) return static_cast<const char*>(nl);
        }
        return find_line_end_reading();
    }
    /// Closes the file. Async-signal-safe.
    void close() noexcept;
    /// Whether the connected fort.10 is the file with this device and inode number.
    bool is_file(dev_t device, ino_t inode) const noexcept {
        return connected_ && device_ == device && inode_ == inode;
    }

private:
    void connect();
    const char* find_line_end_reading();
    std::atomic<int> fd_{-1};
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool connected_ = false;
    bool final_ = false;
    char* buffer_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t pos_ = 0;  // first unread byte
    std::size_t lim_ = 0;  // end of the bytes read
};

/// Unit 11. Connects fort.11 on the first record: opened for reading and writing without
/// truncation (created when missing), written from its first byte on; a FIFO is opened for
/// writing only, so that a reader that goes away shows as a broken pipe. It is refused when it is
/// fort.10 itself or when another run holds its lock. Full buffers are written out; at close the
/// file is cut after the last complete line this run wrote.
class output_unit {
public:
    /// Room for one output record (line and line feed). Connects the file and writes out a full
    /// buffer as needed; any failure ends the run with a diagnostic.
    char* reserve_record();
    /// Makes the record built at the last reserve_record() part of the output.
    void commit_record() noexcept {
        committed_.store(committed_.load(std::memory_order_relaxed) + output_record_size, std::memory_order_release);
    }
    /// Writes out the buffered lines, cuts the file after the last complete line written and closes
    /// it. Async-signal-safe and safe to repeat: a signal handler may run it again over an
    /// interrupted call. Returns the first failure.
    io_error close() noexcept;
    /// The same from a signal handler: a pipe or a device is written without blocking, and a write
    /// that the signal interrupted is not repeated, so the reader never gets a line twice.
    void close_from_signal() noexcept;

private:
    void connect();
    void write_out_full_buffer();
    io_error drain(int fd, bool from_signal) noexcept;
    io_error close(bool from_signal) noexcept;

    std::atomic<int> fd_{-1};
    bool seekable_ = false;  // a regular file: written with pwrite at known offsets
    // Set while a write to a pipe or a device is under way: whether its bytes went out is unknown
    // to a signal handler, which then sends nothing more.
    std::atomic<bool> in_flight_{false};
    std::atomic<std::uint64_t> base_{0};     // file offset of the buffer's first byte
    std::atomic<std::size_t> flushed_{0};    // buffer bytes already written to the file
    std::atomic<std::size_t> committed_{0};  // buffer bytes of complete lines
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free,
              "signal handlers read the unit state");

input_unit& unit10();
output_unit& unit11();

/// The normal end of the run: closes the units and exits with status 0, or, when fort.11 could
/// not be completed, reports it and exits with exit_status::io_failure.
[[noreturn]] void stop();

/// Reports a failure of unit 11 (`what` is the error text), closes the units and exits with
/// exit_status::io_failure.
[[noreturn]] void output_failure(std::string_view step, std::string_view what);

/// Closes both units from a signal handler, ignoring failures. Async-signal-safe.
void close_units_from_signal() noexcept;

/// Makes descriptors 0, 1 and 2 valid, on /dev/null where they are closed, so that no unit is
/// connected on one of them and no message ever lands in a data file.
void open_standard_descriptors() noexcept;

}  // namespace catconv
