#include "units.hpp"

#include "diagnostics.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace catconv {

namespace {

// A multiple of the record size, so that a full buffer holds whole lines only.
constexpr std::size_t output_capacity = 4766 * output_record_size;
// A pipe takes a write of at most PIPE_BUF bytes whole or not at all: writes of whole lines of
// that size never leave a reader with part of a line, even when a signal ends the run.
constexpr std::size_t pipe_chunk = PIPE_BUF / output_record_size * output_record_size;
static_assert(pipe_chunk > 0);
// Records appended from elsewhere are copied into the buffer up to this many bytes (a chunk that
// stopped early), written out from where they are beyond (one system call fewer, and no copy).
constexpr std::size_t copied_at_most = 16 * 1024;

// With room after the last record for the line editors' wide stores.
alignas(64) char output_buffer[output_capacity + output_record_slack];

// The file names as C strings for open(2).
constexpr char input_path[] = "fort.10";
constexpr char output_path[] = "fort.11";
static_assert(input_file_name == input_path && output_file_name == output_path);

input_unit the_input(input_path, true);
output_unit the_output;

int open_retrying(const char* path, int flags, mode_t mode = 0) noexcept {
    for (;;) {
        const int fd = ::open(path, flags, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

}  // namespace

input_unit& unit10() { return the_input; }
output_unit& unit11() { return the_output; }

io_error input_unit::connect() noexcept {
    connected_ = true;
    // Read-only, and created empty only when missing: never truncated or written.
    int fd = open_retrying(path_, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT && create_)
        fd = open_retrying(path_, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return {text::step_open, errno};
    // Its identity is what keeps fort.11 from being this file: a file that cannot tell it is not
    // read at all.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return {text::step_open, error};
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    fd_.store(fd);
    return {};
}

io_error input_unit::fill(std::uint64_t until) noexcept {
    if (!connected_) {
        if (const io_error e = connect(); e.failed()) return e;
    }
    if (final_) return {};
    if (pos_ > 0) {
        std::memmove(buffer_, buffer_ + pos_, lim_ - pos_);
        base_ += pos_;
        lim_ -= pos_;
        pos_ = 0;
    }
    // The reader asks for more only while the window is shorter than the buffer.
    if (lim_ == capacity_) std::abort();
    std::size_t room = capacity_ - lim_;
    const std::uint64_t end = base_ + lim_;
    if (until > end && until - end < room) room = static_cast<std::size_t>(until - end);
    for (;;) {
        const ssize_t n = ::read(fd_.load(std::memory_order_relaxed), buffer_ + lim_, room);
        if (n > 0) {
            lim_ += static_cast<std::size_t>(n);
            return {};
        }
        if (n == 0) {
            final_ = true;
            return {};
        }
        if (errno != EINTR) return {text::step_read, errno};
    }
}

io_error input_unit::skip_to(std::uint64_t offset) noexcept {
    if (offset <= base_ + lim_) {
        pos_ = static_cast<std::size_t>(offset - base_);
        return {};
    }
    // Beyond the bytes read, so not at end of file yet.
    if (::lseek(fd_.load(std::memory_order_relaxed), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return {text::step_read, errno};
    }
    base_ = offset;
    pos_ = lim_ = 0;
    return {};
}

void input_unit::close() noexcept {
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);  // read-only: nothing can be lost
}

io_error output_unit::connect() noexcept {
    // A FIFO opened for reading too would be its own reader: a reader that goes away could then
    // never be noticed, and the run would block for ever.
    struct stat before {};
    const bool fifo = ::stat(output_path, &before) == 0 && S_ISFIFO(before.st_mode);
    int fd = open_retrying(output_path, (fifo ? O_WRONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A fort.11 that is there (a file, a directory, a link of any kind) but will not open
        // cannot be written; one that is not there is created, and failing that, whatever the
        // reason (a descriptor limit, say), no unit is connected.
        struct stat entry {};
        if (errno != ENOENT && ::lstat(output_path, &entry) == 0) return {text::write_start, 0, text::cant_write_file};
        fd = open_retrying(output_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) return {text::sfe, 0, text::unit_not_connected};
    }
    // Nothing is written before both checks: a refused fort.11 keeps every byte it had. A device
    // (/dev/null, a terminal) holds no lines that a second run or a shared inode could damage.
    // A file whose kind and identity cannot be told could be fort.10 itself: refused too.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return {text::write_start, error};
    }
    const bool holds_lines = S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode);
    if (holds_lines && the_input.is_file(st.st_dev, st.st_ino)) {
        ::close(fd);
        return {text::write_start, 0, text::same_file};
    }
    // Two runs writing one file would each cut it at their own end. The lock lasts until the
    // descriptor is closed. A file system without locks (ENOLCK, EOPNOTSUPP) leaves the file
    // unlocked; any other failure leaves it unknown whether another run holds it: refused.
    if (holds_lines) {
        int locked = 0;
        do locked = ::flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        const int error = locked == 0 ? 0 : errno;
        if (error != 0 && error != ENOLCK && error != EOPNOTSUPP) {
            ::close(fd);
            if (error == EWOULDBLOCK) return {text::write_start, 0, text::locked};
            return {text::step_lock, error};
        }
    }
    seekable_ = S_ISREG(st.st_mode);
    fd_.store(fd);
    return {};
}

char* output_unit::reserve_record() noexcept {
    if (fd_.load(std::memory_order_relaxed) < 0) {
        failure_ = connect();
        if (failure_.failed()) return nullptr;
    }
    std::size_t used = committed_.load(std::memory_order_relaxed);
    if (output_capacity - used < output_record_size) {
        failure_ = write_out_full_buffer();
        if (failure_.failed()) return nullptr;
        used = 0;
    }
    return output_buffer + used;
}

bool output_unit::append_records(const char* records, std::size_t size) noexcept {
    if (size > copied_at_most) {
        // After the buffered lines (a full buffer's write-out connects the file when need be).
        if (reserve_record() == nullptr) return false;
        if (committed_.load(std::memory_order_relaxed) > 0) {
            failure_ = write_out_full_buffer();
            if (failure_.failed()) return false;
        }
        // Nothing is committed yet: a signal handler sees an empty source until the store of
        // committed_ gives it the records.
        source_.store(records);
        committed_.store(size, std::memory_order_release);
        failure_ = write_out_full_buffer();  // on a failure, the unit's close tries the rest again
        return !failure_.failed();
    }
    while (size > 0) {
        // Whole records, as many as the buffer has room for; a full buffer is written out first.
        if (reserve_record() == nullptr) return false;
        const std::size_t used = committed_.load(std::memory_order_relaxed);
        const std::size_t room = (output_capacity - used) / output_record_size * output_record_size;
        const std::size_t n = std::min(room, size);
        std::memcpy(output_buffer + used, records, n);
        committed_.store(used + n, std::memory_order_release);
        records += n;
        size -= n;
    }
    return true;
}

io_error output_unit::drain(int fd, bool from_signal) noexcept {
    const char* source = source_.load();
    if (source == nullptr) source = output_buffer;
    std::size_t done = flushed_.load();
    const std::size_t end = committed_.load(std::memory_order_acquire);
    const std::uint64_t base = base_.load();
    if (seekable_) {
        // pwrite makes a repeat from a signal handler rewrite the same bytes at the same place.
        while (done < end) {
            const ssize_t n = ::pwrite(fd, source + done, end - done, static_cast<off_t>(base + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return {text::step_write, errno};
            if (n == 0) return {text::step_write, EIO};
            done += static_cast<std::size_t>(n);
            flushed_.store(done);
        }
        return {};
    }
    // A pipe or a device: what has gone out cannot be taken back or written again. The handler
    // sends nothing after a write it interrupted, whose bytes may or may not have gone out.
    if (from_signal && in_flight_.load()) return {};
    while (done < end) {
        const std::size_t chunk = std::min(end - done, pipe_chunk);
        in_flight_.store(true);
        const ssize_t n = ::write(fd, source + done, chunk);
        const int error = errno;
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            flushed_.store(done);
        }
        in_flight_.store(false);
        if (n < 0 && error == EINTR) continue;
        if (n < 0) return {text::step_write, error};
        if (n == 0) return {text::step_write, EIO};
    }
    return {};
}

io_error output_unit::write_out_full_buffer() noexcept {
    const io_error e = drain(fd_.load(std::memory_order_relaxed), false);
    if (e.failed()) return e;
    // The three counters and the source move together: a signal handler must not see them
    // half-way. The buffer, empty, is the source again.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
    base_.store(base_.load() + committed_.load());
    flushed_.store(0);
    committed_.store(0);
    source_.store(nullptr);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return {};
}

io_error output_unit::close() noexcept { return close(false); }

void output_unit::close_from_signal() noexcept { (void)close(true); }

io_error output_unit::close(bool from_signal) noexcept {
    const int fd = fd_.load();
    if (fd < 0) return {};
    if (from_signal && !seekable_) {
        // A stalled reader must not hold the run for ever: what the pipe cannot take now is lost.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    io_error first = drain(fd, from_signal);
    // Cut after the last complete line written: an existing longer file keeps none of its old
    // bytes, and a write that failed half-way leaves no partial line.
    const std::uint64_t written = base_.load() + flushed_.load();
    const std::uint64_t whole_lines = written - written % output_record_size;
    // The file is at least as long as what was written to it, so the cut never lengthens it. When
    // the cut itself fails, the older file's tail stays after this run's lines.
    if (seekable_) {
        int cut = 0;
        do cut = ::ftruncate(fd, static_cast<off_t>(whole_lines));
        while (cut != 0 && errno == EINTR);
        if (cut != 0 && first.error == 0) first = {text::step_truncate, errno};
    }
    // Linux releases the descriptor even when close reports EINTR; never retry it.
    if (::close(fd) != 0 && errno != EINTR && first.error == 0) first = {text::step_close, errno};
    fd_.store(-1);
    return first;
}

void close_units_from_signal() noexcept {
    the_input.close();
    the_output.close_from_signal();
}

bool open_standard_descriptors() noexcept {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // open(2) takes the lowest free descriptor, which is this one.
        const int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
        if (null < 0) return false;
        if (null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    return true;
}

}  // namespace catconv
