#include "chunk_conversion.hpp"

#include "line_edit.hpp"
#include "output_format.hpp"
#include "record_reader.hpp"

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace catconv {

namespace {

// Fields no record of the chunk has stored yet.
bool unknown(float v) noexcept { return std::isnan(v); }

}  // namespace

void convert_chunk(const char* text, std::size_t size, std::uint64_t offset, converted_chunk& out,
                   record_reader& reader) {
    out.usable = false;
    out.lines.clear();  // keeps its capacity
    for (auto m : read_order) out.fields.*m = std::numeric_limits<float>::quiet_NaN();
    // The first line that starts at or after the chunk's own start, text + 1.
    const void* nl = size == 0 ? nullptr : std::memchr(text, '\n', size);
    if (nl == nullptr) return;
    const char* const first = static_cast<const char*>(nl) + 1;
    out.begin = offset - 1 + static_cast<std::uint64_t>(first - text);
    out.end = out.begin;
    const char* p = first;
    const char* const limit = text + size;
    reader.restart();
    event_fields& fields = out.fields;
    char line[output_record_size + output_record_slack];
    // A record left out for want of room is the cycle's, which reads it again from the same
    // fields and so stores what the chunk's fields already hold.
    while (out.lines.capacity() - out.lines.size() >= output_record_size) {
        // Never final: a record that the chunk does not hold whole is the cycle's.
        const read_result r = reader.read({p, static_cast<std::size_t>(limit - p), false, false}, fields);
        if (r.status != read_status::ok && r.status != read_status::bad_record) break;
        if (r.status == read_status::ok && r.pending == nullptr) {
            // A record of the general grammar: the fields it did not store must be the chunk's.
            bool known = true;
            for (int i = 0; i < record_values; ++i) {
                if ((r.stored >> i & 1U) == 0 && unknown(fields.*read_order[i])) known = false;
            }
            if (!known) break;
        }
        if (r.status == read_status::ok) {
            edit_event(line, r, reader, fields);
            out.lines.insert(out.lines.end(), line, line + output_record_size);
        }
        p += r.consumed;
        out.end = offset - 1 + static_cast<std::uint64_t>(p - text);
    }
    // The fields as the records up to the stop left them (a record cut by the chunk's end, or
    // stopped for an unknown field, stores what the cycle stores again when it reads it).
    reader.settle(fields);
    out.usable = out.end > out.begin;
}

// The worker's n-th chunk: two of every three, 1, 2, 4, 5, 7, ...; the cycle, which also
// writes every line out, converts the others.
constexpr std::uint64_t worker_chunk(std::uint64_t n) { return n / 2 * 3 + 1 + n % 2; }

// Two slots: the worker converts one chunk while the cycle copies the other's lines.
struct chunk_worker::shared {
    struct slot {
        bool ready = false;
        bool last = false;  // the file ends before this chunk: nothing further
        converted_chunk chunk;
    };
    int fd = -1;
    std::mutex mutex;
    std::condition_variable changed;
    slot slots[2];
    std::vector<char> input = std::vector<char>(chunk_size + 1 + plain_record_padding);
    record_reader reader{record_reader::values::pending};

    void run() {
        for (std::uint64_t n = 0;; ++n) {
            const std::uint64_t k = worker_chunk(n);
            slot& s = slots[n % 2];
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !s.ready; });
            }
            // The chunk and the byte before it; a read error only ends the speculation, and the
            // cycle meets it itself.
            const std::uint64_t offset = k * chunk_size;
            std::size_t got = 0;
            bool failed = false;
            while (got < chunk_size + 1) {
                const ssize_t read =
                    ::pread(fd, input.data() + got, chunk_size + 1 - got, static_cast<off_t>(offset - 1 + got));
                if (read < 0 && errno == EINTR) continue;
                if (read <= 0) {
                    failed = read < 0;
                    break;
                }
                got += static_cast<std::size_t>(read);
            }
            // A failed read ends the work converted ahead; the cycle converts the rest itself.
            const bool last = failed || got <= 1;
            if (!last) convert_chunk(input.data(), got, offset, s.chunk, reader);
            {
                std::lock_guard lock(mutex);
                s.last = last;
                s.ready = true;
            }
            changed.notify_all();
            if (last) return;
        }
    }
};

void chunk_worker::start(int fd) noexcept {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) <= 2 * chunk_size) {
        return;
    }
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2) return;
    // A descriptor of its own, so that the cycle may close fort.10 (at the end, on a signal)
    // whatever the worker is reading; it lives as long as the process.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return;
    // The thread starts with every signal blocked; the cycle's thread gets its mask back whether
    // the thread could be made or not.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    // Every buffer the thread uses is allocated here, where a failure only means one core.
    shared* s = nullptr;
    try {
        s = new shared;  // lives as long as the process: the thread is never joined
        s->fd = own;
        std::thread([s] { s->run(); }).detach();
        shared_ = s;
        next_start_ = chunk_size;
    } catch (...) {
        delete s;  // no thread: one core does it all
        ::close(own);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

const converted_chunk* chunk_worker::next() noexcept {
    shared::slot& s = shared_->slots[taken_ % 2];
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return s.ready; });
    if (s.last) {
        next_start_ = none;
        return nullptr;
    }
    return &s.chunk;
}

void chunk_worker::done() noexcept {
    shared::slot& s = shared_->slots[taken_ % 2];
    {
        std::lock_guard lock(shared_->mutex);
        s.ready = false;
    }
    shared_->changed.notify_all();
    ++taken_;
    next_start_ = worker_chunk(taken_) * chunk_size;
}

bool take_chunk(const converted_chunk& chunk, std::uint64_t at, event_fields& fields) noexcept {
    if (!chunk.usable || at != chunk.begin) return false;
    for (auto m : read_order) {
        if (!unknown(chunk.fields.*m)) fields.*m = chunk.fields.*m;
    }
    return true;
}

}  // namespace catconv
