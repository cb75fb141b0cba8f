// A chunk converted by the one cycle, and the chunks of a regular fort.10 read with pread(2).
#include "chunk_producer.hpp"

#include "cycle.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace catconv {

void convert_chunk(const char* text, std::size_t size, std::uint64_t offset, converted_chunk& out,
                   record_reader& reader) {
    out.holds_records = false;
    out.size = 0;
    for (auto m : read_order) out.fields.*m = std::numeric_limits<float>::quiet_NaN();
    // The first line that starts at or after the chunk's own start, text + 1. Without one the
    // chunk begins nowhere: no offset from an earlier chunk of its slot is left in it.
    out.begin = out.end = no_offset;
    const void* nl = size == 0 ? nullptr : std::memchr(text, '\n', size);
    if (nl == nullptr) return;
    const char* const first = static_cast<const char*>(nl) + 1;
    out.begin = out.end = offset - 1 + static_cast<std::uint64_t>(first - text);
    reader.restart();
    chunk_window in(first, text + size);
    chunk_lines lines(out);
    chunk_watch watch(out.fields);
    const no_chunks_ahead none;
    // It ends where the watcher stops it or the lines are full: a record left out for want of
    // room is the cycle's, which reads it again from the same fields and so stores what the
    // chunk's fields already hold.
    run_cycle(in, lines, none, reader, out.fields, watch);
    out.size = lines.size();
    // Every way the cycle ends here is at a record it read and did not keep.
    out.end = out.begin + static_cast<std::uint64_t>(in.last_record() - first);
    // The fields as the records up to the stop left them (a record cut by the chunk's end, or
    // stopped for an unknown field, stores what the cycle stores again when it reads it).
    reader.settle(out.fields);
    out.holds_records = out.end > out.begin;
}

namespace {

// Reads text[0, size) of a file at `offset` with pread(2); the bytes read (fewer at its end, or
// on an error, which only ends the speculation: the cycle meets it itself).
std::size_t read_at(int fd, char* text, std::size_t size, std::uint64_t offset) noexcept {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, text + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// A duplicate of `fd` for the workers, taken only when one more descriptor stays free beside it:
// fort.11 is opened after the workers start, and under a descriptor limit it must never fail for
// want of the one they took. -1: none.
int descriptor_to_spare(int fd) noexcept {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return -1;
    const int spare = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (spare < 0) {
        ::close(own);
        return -1;
    }
    ::close(spare);
    return own;
}

// What one thread reads a file's chunks into and converts them with. A chunk is read from
// `bytes_before` bytes before it, so that the buffer, aligned to 64 bytes, stands to the chunk as
// the file's 64-byte lines do: the kernel's copy from the page cache is much slower when source
// and destination are not aligned alike. The byte just before the chunk tells whether its first
// byte begins a line.
class file_chunk_converter final : public chunk_converter {
public:
    static constexpr std::size_t bytes_before = 64;
    file_chunk_converter(int fd, const file_chunks& chunks, const record_reader* shapes_of)
        : fd_(fd),
          chunks_(chunks),
          reader_(shapes_of != nullptr ? record_reader(*shapes_of, record_reader::values::pending)
                                       : record_reader(record_reader::values::pending)) {
        // A worker's own cache, made whole before the worker's first chunk, on its own thread:
        // learning its shapes page by page would interrupt the other threads' processors.
        if (shapes_of == nullptr) reader_.touch_shapes();
    }
    void convert(std::uint64_t n, converted_chunk& into) noexcept override {
        const std::uint64_t offset = chunks_.chunk_start(n);
        char* const text = input_->bytes;
        const std::size_t got = read_at(fd_, text, bytes_before + chunk_size, offset - bytes_before);
        const std::size_t from = bytes_before - 1;
        convert_chunk(text + from, got > from ? got - from : 0, offset, into, reader_);
    }

private:
    struct alignas(bytes_before) block {
        char bytes[bytes_before + chunk_size + plain_record_padding];
    };
    int fd_;
    const file_chunks& chunks_;
    std::unique_ptr<block> input_ = std::make_unique<block>();
    record_reader reader_;
};

}  // namespace

unsigned file_chunks::input_ready(int fd) noexcept {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) <= 2 * chunk_size) {
        return 0;
    }
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2) return 0;
    fd_ = descriptor_to_spare(fd);
    if (fd_ < 0) return 0;
    file_size_ = static_cast<std::uint64_t>(st.st_size);
    // No more workers than chunks ahead.
    return static_cast<unsigned>(std::min<std::uint64_t>(
        {static_cast<std::uint64_t>(CPU_COUNT(&cpus) - 1), chunks_ahead::max_workers, file_size_ / chunk_size - 1}));
}

std::unique_ptr<chunk_converter> file_chunks::converter(const record_reader* shapes_of) {
    return std::make_unique<file_chunk_converter>(fd_, *this, shapes_of);
}

void file_chunks::not_started() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace catconv
