// The I/O units: unit 10 reads fort.10 in blocks, unit 11 writes fort.11 through a buffer of
// whole lines. Both are connected lazily, on first use, and closed once at exit.
#pragma once

#include "diagnostics.hpp"
#include "output_format.hpp"
#include "record.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/types.h>

namespace catconv {

inline constexpr std::string_view input_file_name = "fort.10";
inline constexpr std::string_view output_file_name = "fort.11";

/// A failure of a unit: the step that failed and the system's errno, or a text of its own.
struct io_error {
    std::string_view step;
    int error = 0;
    std::string_view text = {};  // when set, said instead of the system's text for `error`
    bool failed() const noexcept { return error != 0 || !text.empty(); }
};

/// The block size of catalogue reads, and the buffer that holds one with the reader's padding.
inline constexpr std::size_t catalogue_block = std::size_t{1} << 18;
inline constexpr std::size_t catalogue_buffer_size = catalogue_block + plain_record_padding;

/// What each unit was doing, for its failure diagnostic.
inline constexpr io_context input_context{10, input_file_name, text::list_io, text::reading};
inline constexpr io_context output_context{11, output_file_name, output_format_text, text::writing};

/// Unit 10, or any catalogue read in blocks. Connects its file on the first fill: opened
/// read-only, created empty when missing if asked to (fort.10 is), never written or truncated.
class input_unit {
public:
    /// Reads `path` in blocks of catalogue_block bytes.
    input_unit(const char* path, bool create_when_missing) noexcept : path_(path), create_(create_when_missing) {}
    /// Reads from an open descriptor (standard input) instead of opening the path.
    void adopt(int fd) noexcept {
        fd_.store(fd);
        connected_ = true;
    }
    /// The unread bytes, followed by plain_record_padding readable bytes. Empty until the first
    /// fill.
    input_window window() const noexcept { return {buffer_ + pos_, lim_ - pos_, final_, lim_ - pos_ == capacity_}; }
    void consume(std::size_t n) noexcept { pos_ += n; }
    /// Connects the file if need be and reads more bytes after the window, which moves to the
    /// front of the buffer first; the buffer never grows, since the reader asks for more only
    /// while the window is shorter than the buffer. At end of file the window becomes final.
    /// `until`: an input offset the read should not go far past (bytes another thread reads); a
    /// read always takes at least the bytes up to it.
    io_error fill(std::uint64_t until = ~std::uint64_t{0}) noexcept;
    /// Moves the reading position on to input offset `offset`, at or after the window's start:
    /// within the bytes read, or by a seek (a regular file only).
    io_error skip_to(std::uint64_t offset) noexcept;
    /// The connected file's descriptor, -1 before the first fill.
    int descriptor() const noexcept { return fd_.load(std::memory_order_relaxed); }
    /// Closes the file. Async-signal-safe.
    void close() noexcept;
    /// Whether the connected fort.10 is the file with this device and inode number.
    bool is_file(dev_t device, ino_t inode) const noexcept {
        return connected_ && device_ == device && inode_ == inode;
    }

private:
    io_error connect() noexcept;
    std::atomic<int> fd_{-1};
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool connected_ = false;
    bool final_ = false;
    static constexpr std::size_t capacity_ = catalogue_block;
    alignas(64) char buffer_[catalogue_buffer_size];  // one block and the plain paths' padding
    const char* path_;
    bool create_;
    std::size_t pos_ = 0;     // first unread byte
    std::size_t lim_ = 0;     // end of the bytes read
    std::uint64_t base_ = 0;  // input offset of buffer_[0]
};

/// Unit 11. Connects fort.11 on the first record: opened for reading and writing without
/// truncation (created when missing), written from its first byte on; a FIFO is opened for
/// writing only, so that a reader that goes away shows as a broken pipe. It is refused when it is
/// fort.10 itself or when another run holds its lock. Full buffers are written out; at close the
/// file is cut after the last complete line this run wrote.
class output_unit {
public:
    /// Room for one output record (line and line feed). Connects the file and writes out a full
    /// buffer as needed; nullptr when that fails, with the failure in failure().
    char* reserve_record() noexcept;
    const io_error& failure() const noexcept { return failure_; }
    /// Whether fort.11 is connected.
    bool connected() const noexcept { return fd_.load(std::memory_order_relaxed) >= 0; }
    /// Appends whole output records, built elsewhere (a chunk's lines), which stay unchanged until
    /// it returns or the unit is closed; false, with the failure in failure(), when writing fails.
    /// A few are copied into the buffer; more are written out from where they are, after the
    /// buffered lines, as the buffer's own would be (a signal handler's close writes out what is
    /// left of them).
    bool append_records(const char* records, std::size_t size) noexcept;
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
    io_error connect() noexcept;
    io_error write_out_full_buffer() noexcept;
    io_error drain(int fd, bool from_signal) noexcept;
    io_error close(bool from_signal) noexcept;

    std::atomic<int> fd_{-1};
    io_error failure_;
    bool seekable_ = false;  // a regular file: written with pwrite at known offsets
    // Set while a write to a pipe or a device is under way: whether its bytes went out is unknown
    // to a signal handler, which then sends nothing more.
    std::atomic<bool> in_flight_{false};
    // The lines being written out: the unit's buffer (nullptr), or records that append_records
    // writes from where they are.
    std::atomic<const char*> source_{nullptr};
    std::atomic<std::uint64_t> base_{0};     // file offset of the source's first byte
    std::atomic<std::size_t> flushed_{0};    // source bytes already written to the file
    std::atomic<std::size_t> committed_{0};  // source bytes of complete lines
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free &&
                  std::atomic<const char*>::is_always_lock_free,
              "signal handlers read the unit state");

input_unit& unit10();
output_unit& unit11();

/// Closes both units from a signal handler, ignoring failures. Async-signal-safe.
void close_units_from_signal() noexcept;

/// Makes descriptors 0, 1 and 2 valid, on /dev/null where they are closed, so that no unit is
/// connected on one of them and no message ever lands in a data file. False when /dev/null
/// cannot be opened.
bool open_standard_descriptors() noexcept;

}  // namespace catconv
