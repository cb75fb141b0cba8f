#include "units.hpp"

#include "diagnostics.hpp"
#include "list_reader.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace catconv {

namespace {

constexpr std::size_t input_block = std::size_t{1} << 18;
// A multiple of the record size, so that a full buffer holds whole lines only.
constexpr std::size_t output_capacity = 4766 * output_record_size;

// Each buffer has read_plain_record's padding after its capacity.
alignas(64) char input_storage[input_block + plain_record_padding];
alignas(64) char output_buffer[output_capacity];

input_unit the_input;
output_unit the_output;

// The file names as C strings for open(2).
constexpr char input_path[] = "fort.10";
constexpr char output_path[] = "fort.11";
static_assert(input_file_name == input_path && output_file_name == output_path);

constexpr io_context input_context{10, input_file_name, text::list_io, text::reading};
constexpr io_context output_context{11, output_file_name, output_format_text, text::writing};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    for (;;) {
        const int fd = ::open(path, flags, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

[[noreturn]] void exit_with(exit_status s) { std::exit(static_cast<int>(s)); }

[[noreturn]] void input_failure(const io_error& e) {
    report_io_failure(e.step, std::strerror(e.error), input_context);
    the_input.close();
    // The lines converted so far stay, cut as at a normal end.
    const io_error out = the_output.close();
    if (out.error != 0) report_io_failure(out.step, std::strerror(out.error), output_context);
    exit_with(exit_status::io_failure);
}

}  // namespace

input_unit& unit10() { return the_input; }
output_unit& unit11() { return the_output; }

void input_unit::connect() {
    connected_ = true;
    buffer_ = input_storage;
    capacity_ = input_block;
    // Read-only, and created empty only when missing: never truncated or written.
    int fd = open_retrying(input_path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) fd = open_retrying(input_path, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) input_failure({text::step_open, errno});
    fd_.store(fd);
}

void input_unit::fill() {
    if (!connected_) connect();
    if (final_) return;
    if (pos_ > 0) {
        std::memmove(buffer_, buffer_ + pos_, lim_ - pos_);
        lim_ -= pos_;
        pos_ = 0;
    }
    // The reader takes every byte of a window before it asks for more, so there is always room.
    if (lim_ == capacity_) std::abort();
    for (;;) {
        const ssize_t n = ::read(fd_.load(std::memory_order_relaxed), buffer_ + lim_, capacity_ - lim_);
        if (n > 0) {
            lim_ += static_cast<std::size_t>(n);
            return;
        }
        if (n == 0) {
            final_ = true;
            return;
        }
        if (errno != EINTR) input_failure({text::step_read, errno});
    }
}

const char* input_unit::find_line_end_reading() {
    if (!connected_) connect();
    for (;;) {
        const void* nl = std::memchr(buffer_ + pos_, '\n', lim_ - pos_);
        if (nl != nullptr) return static_cast<const char*>(nl);
        if (final_ || (pos_ == 0 && lim_ == capacity_)) return nullptr;
        fill();
    }
}

void input_unit::close() noexcept {
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);  // read-only: nothing can be lost
}

void output_unit::connect() {
    int fd = open_retrying(output_path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT) output_failure(text::write_start, text::cant_write_file);
        fd = open_retrying(output_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) output_failure(text::sfe, text::unit_not_connected);
    }
    struct stat st {};
    seekable_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    fd_.store(fd);
}

char* output_unit::reserve_record() {
    if (fd_.load(std::memory_order_relaxed) < 0) connect();
    std::size_t used = committed_.load(std::memory_order_relaxed);
    if (output_capacity - used < output_record_size) {
        write_out_full_buffer();
        used = 0;
    }
    return output_buffer + used;
}

io_error output_unit::drain(int fd) noexcept {
    std::size_t done = flushed_.load();
    const std::size_t end = committed_.load(std::memory_order_acquire);
    const std::uint64_t base = base_.load();
    while (done < end) {
        // pwrite makes a repeat from a signal handler rewrite the same bytes at the same place.
        const ssize_t n = seekable_ ? ::pwrite(fd, output_buffer + done, end - done, static_cast<off_t>(base + done))
                                    : ::write(fd, output_buffer + done, end - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {text::step_write, errno};
        if (n == 0) return {text::step_write, EIO};
        done += static_cast<std::size_t>(n);
        flushed_.store(done);
    }
    return {};
}

void output_unit::write_out_full_buffer() {
    const io_error e = drain(fd_.load(std::memory_order_relaxed));
    if (e.error != 0) output_failure(e.step, std::strerror(e.error));
    // The three counters move together: a signal handler must not see them half-way.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
    base_.store(base_.load() + committed_.load());
    flushed_.store(0);
    committed_.store(0);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

io_error output_unit::close() noexcept {
    const int fd = fd_.load();
    if (fd < 0) return {};
    io_error first = drain(fd);
    // Cut after the last complete line written: an existing longer file keeps none of its old
    // bytes, and a write that failed half-way leaves no partial line.
    const std::uint64_t written = base_.load() + flushed_.load();
    const std::uint64_t whole_lines = written - written % output_record_size;
    if (seekable_) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            if (first.error == 0) first = {text::step_truncate, errno};
        } else if (static_cast<std::uint64_t>(st.st_size) > whole_lines &&
                   ::ftruncate(fd, static_cast<off_t>(whole_lines)) != 0 && first.error == 0) {
            first = {text::step_truncate, errno};
        }
    }
    // Linux releases the descriptor even when close reports EINTR; never retry it.
    if (::close(fd) != 0 && errno != EINTR && first.error == 0) first = {text::step_close, errno};
    fd_.store(-1);
    return first;
}

void stop() {
    the_input.close();
    const io_error e = the_output.close();
    if (e.error != 0) {
        report_io_failure(e.step, std::strerror(e.error), output_context);
        exit_with(exit_status::io_failure);
    }
    exit_with(exit_status::success);
}

void output_failure(std::string_view step, std::string_view what) {
    report_io_failure(step, what, output_context);
    the_input.close();
    (void)the_output.close();  // already failing; the diagnostic above says so
    exit_with(exit_status::io_failure);
}

void close_units_from_signal() noexcept {
    the_input.close();
    (void)the_output.close();
}

}  // namespace catconv
