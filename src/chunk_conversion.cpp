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
#include <utility>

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

namespace {

// The number of the n-th chunk converted ahead (n from 0).
constexpr std::uint64_t chunk_number(chunk_choice choice, std::uint64_t n) {
    switch (choice) {
    case chunk_choice::two_of_three: return n / 2 * 3 + 1 + n % 2;  // 1, 2, 4, 5, 7, ...
    case chunk_choice::every: return n + 1;
    case chunk_choice::every_other: return 2 * n + 1;
    }
    return n + 1;
}

}  // namespace

// Two slots: the worker converts one chunk while the cycle writes the other's lines. In memory,
// one slot, converted when the cycle asks for it.
struct chunks_ahead::shared {
    struct slot {
        bool ready = false;
        bool last = false;  // the input ends before this chunk: nothing further
        converted_chunk chunk;
        explicit slot(std::size_t lines_capacity) : chunk(lines_capacity) {}
    };
    shared(std::size_t chunk_bytes, chunk_choice which, std::size_t lines_capacity, bool threaded)
        : chunk(chunk_bytes),
          choice(which),
          slots{slot(lines_capacity), slot(lines_capacity)},
          input(threaded ? chunk_bytes + 1 + plain_record_padding : 0) {}

    std::size_t chunk;
    chunk_choice choice;
    int fd = -1;              // a file read with pread(2) on a thread of its own
    std::string_view memory;  // or a catalogue in memory, converted in the cycle's thread
    std::mutex mutex;
    std::condition_variable changed;
    slot slots[2];
    std::vector<char> input;  // the chunk read from the file, and the byte before it
    record_reader reader{record_reader::values::pending};

    std::uint64_t start_of(std::uint64_t n) const { return chunk_number(choice, n) * chunk; }

    // Converts the n-th chunk into its slot; false when the input ends before it. A read error
    // only ends the speculation, and the cycle meets it itself.
    bool convert(std::uint64_t n, slot& s) {
        const std::uint64_t offset = start_of(n);
        if (fd < 0) {
            if (offset >= memory.size()) return false;
            const std::size_t got = std::min<std::size_t>(chunk + 1, memory.size() - (offset - 1));
            convert_chunk(memory.data() + offset - 1, got, offset, s.chunk, reader);
            return true;
        }
        std::size_t got = 0;
        while (got < chunk + 1) {
            const ssize_t read = ::pread(fd, input.data() + got, chunk + 1 - got, static_cast<off_t>(offset - 1 + got));
            if (read < 0 && errno == EINTR) continue;
            if (read <= 0) {
                if (read < 0) return false;
                break;
            }
            got += static_cast<std::size_t>(read);
        }
        if (got <= 1) return false;
        convert_chunk(input.data(), got, offset, s.chunk, reader);
        return true;
    }

    void run() {
        for (std::uint64_t n = 0;; ++n) {
            slot& s = slots[n % 2];
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !s.ready; });
            }
            const bool last = !convert(n, s);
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

chunks_ahead::chunks_ahead(std::string_view text, std::size_t chunk, chunk_choice choice, std::size_t lines_capacity)
    : shared_(new shared(chunk, choice, lines_capacity, false)) {
    shared_->memory = text;
    next_start_ = shared_->start_of(0);
}

chunks_ahead::chunks_ahead(chunks_ahead&& o) noexcept
    : shared_(std::exchange(o.shared_, nullptr)),
      wants_file_(o.wants_file_),
      next_start_(o.next_start_),
      done_with_(o.done_with_),
      taken_into_cycle_(o.taken_into_cycle_) {}

chunks_ahead& chunks_ahead::operator=(chunks_ahead&& o) noexcept {
    std::swap(shared_, o.shared_);
    wants_file_ = o.wants_file_;
    next_start_ = o.next_start_;
    done_with_ = o.done_with_;
    taken_into_cycle_ = o.taken_into_cycle_;
    return *this;
}

// A thread that converts chunks lives as long as the process (it is never joined), and so does
// what it uses; an in-memory one goes with its owner.
chunks_ahead::~chunks_ahead() {
    if (shared_ != nullptr && shared_->fd < 0) delete shared_;
}

void chunks_ahead::input_ready(int fd) noexcept {
    if (!wants_file_) return;
    wants_file_ = false;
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
        s = new shared(chunk_size, chunk_choice::two_of_three, chunk_lines_capacity, true);
        s->fd = own;
        std::thread([s] { s->run(); }).detach();
        shared_ = s;
        next_start_ = s->start_of(0);
    } catch (...) {
        delete s;  // no thread: one core does it all
        ::close(own);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

const converted_chunk* chunks_ahead::next() noexcept {
    shared::slot& s = shared_->slots[done_with_ % 2];
    if (shared_->fd < 0) {
        // In memory: converted now, in the cycle's thread.
        if (!s.ready) {
            s.last = !shared_->convert(done_with_, s);
            s.ready = true;
        }
    } else {
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait(lock, [&] { return s.ready; });
    }
    if (s.last) {
        next_start_ = none;
        return nullptr;
    }
    return &s.chunk;
}

void chunks_ahead::done() noexcept {
    shared::slot& s = shared_->slots[done_with_ % 2];
    if (shared_->fd < 0) {
        s.ready = false;
    } else {
        {
            std::lock_guard lock(shared_->mutex);
            s.ready = false;
        }
        shared_->changed.notify_all();
    }
    ++done_with_;
    next_start_ = shared_->start_of(done_with_);
}

bool take_chunk(const converted_chunk& chunk, std::uint64_t at, event_fields& fields) noexcept {
    if (!chunk.usable || at != chunk.begin) return false;
    for (auto m : read_order) {
        if (!unknown(chunk.fields.*m)) fields.*m = chunk.fields.*m;
    }
    return true;
}

}  // namespace catconv
