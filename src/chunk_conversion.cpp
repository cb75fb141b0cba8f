#include "chunk_conversion.hpp"

#include "line_edit.hpp"
#include "output_format.hpp"
#include "record_reader.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace catconv {

namespace {

// Fields no record of the chunk has stored yet.
bool unknown(float v) noexcept { return std::isnan(v); }

// The begin of a chunk without a line: no offset the cycle reaches.
constexpr std::uint64_t none_begins = ~std::uint64_t{0};

}  // namespace

void convert_chunk(const char* text, std::size_t size, std::uint64_t offset, converted_chunk& out,
                   record_reader& reader) {
    out.usable = false;
    out.size = 0;
    for (auto m : read_order) out.fields.*m = std::numeric_limits<float>::quiet_NaN();
    // The first line that starts at or after the chunk's own start, text + 1. Without one the
    // chunk begins nowhere: no offset from an earlier chunk of its slot is left in it.
    out.begin = out.end = none_begins;
    const void* nl = size == 0 ? nullptr : std::memchr(text, '\n', size);
    if (nl == nullptr) return;
    const char* const first = static_cast<const char*>(nl) + 1;
    out.begin = offset - 1 + static_cast<std::uint64_t>(first - text);
    out.end = out.begin;
    const char* p = first;
    const char* const limit = text + size;
    reader.restart();
    event_fields& fields = out.fields;
    // A record left out for want of room is the cycle's, which reads it again from the same
    // fields and so stores what the chunk's fields already hold.
    while (out.capacity - out.size >= output_record_size) {
        // Never final: a record that the chunk does not hold whole is the cycle's.
        const read_result r = reader.read({p, static_cast<std::size_t>(limit - p), false, false}, fields);
        if (r.status != read_status::ok && r.status != read_status::bad_record) break;
        if (r.status == read_status::ok && r.pending == nullptr) {
            // A record of the general grammar: the fields it did not store must be the chunk's.
            bool all_known = true;
            for (int i = 0; i < record_values; ++i) {
                if ((r.stored >> i & 1U) == 0 && unknown(fields.*read_order[i])) all_known = false;
            }
            if (!all_known) break;
        }
        if (r.status == read_status::ok) {
            edit_event(out.lines.get() + out.size, r.pending, reader, fields);  // the slack follows the capacity
            out.size += output_record_size;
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

// The number of the n-th chunk a test converts ahead in memory (n from 0).
constexpr std::uint64_t chunk_number(chunk_choice choice, std::uint64_t n) {
    return choice == chunk_choice::every_other ? 2 * n + 1 : n + 1;
}

// Waits until `ready(value)` holds for the value of `a`: a short spin (the other side is usually
// about to publish), then sleeps, woken by a notify, which costs nothing while nobody sleeps.
template <class predicate>
void wait_until(const std::atomic<std::uint32_t>& a, predicate ready) noexcept {
    for (int spin = 0; spin < 200; ++spin) {
        if (ready(a.load(std::memory_order_acquire))) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    for (;;) {
        const std::uint32_t v = a.load(std::memory_order_acquire);
        if (ready(v)) return;
        a.wait(v, std::memory_order_acquire);
    }
}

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

}  // namespace

// A ring of slots, each converted into by a worker (or, in memory, by the cycle's thread when it
// reaches the chunk), and taken by the cycle in order.
struct chunks_ahead::shared {
    struct slot {
        explicit slot(std::size_t lines_capacity = chunk_lines_capacity) : chunk(lines_capacity) {}
        std::atomic<std::uint32_t> converted{0};  // the number of the chunk it holds, plus one
        converted_chunk chunk;
    };
    // What one worker reads and converts with. A chunk is read from `lead` bytes before it, into
    // a buffer aligned as the file's pages are: the kernel's copy from the page cache is much
    // slower when source and destination are not aligned alike.
    static constexpr std::size_t lead = 64;
    struct worker {
        worker() : reader(record_reader::values::pending) {}
        explicit worker(const record_reader& shapes_of) : reader(shapes_of, record_reader::values::pending) {}
        struct alignas(lead) block {
            char bytes[lead + chunk_size + plain_record_padding];
        };
        std::unique_ptr<block> input = std::make_unique<block>();
        record_reader reader;
    };

    shared(std::size_t chunk_bytes, std::size_t ring, std::size_t lines_capacity)
        : chunk(chunk_bytes), slot_count(ring) {
        slots = std::make_unique<slot[]>(slot_count);
        // make_unique value-initializes: the slots' line buffers of the default size are replaced
        // only for tests that ask for another.
        if (lines_capacity != chunk_lines_capacity) {
            for (std::size_t k = 0; k < slot_count; ++k) slots[k].chunk = converted_chunk(lines_capacity);
        }
    }

    std::size_t chunk;
    std::size_t slot_count;
    std::unique_ptr<slot[]> slots;
    // In memory: the catalogue and the chunks converted ahead of it, in the cycle's thread.
    std::string_view memory;
    chunk_choice choice = chunk_choice::every;
    std::unique_ptr<record_reader> memory_reader;
    // From a file: its descriptor and size when the workers started, the workers started, and
    // what the cycle converts with while it waits (made on its first use).
    int fd = -1;
    std::uint64_t file_size = 0;
    unsigned worker_count = 0;
    // Every ring that workers use, linked through `lingering`: they live as long as the process.
    static inline std::atomic<shared*> workers_rings{nullptr};
    shared* lingering = nullptr;
    std::unique_ptr<worker> helper;
    bool helper_failed = false;
    std::atomic<std::uint32_t> next_claim{0};  // the next chunk to claim
    std::atomic<std::uint32_t> done{0};        // chunks the cycle is done with, in order

    std::uint64_t start_of(std::uint64_t n) const { return (fd < 0 ? chunk_number(choice, n) : n + 1) * chunk; }
    // Chunks past the input (in memory) or past the file's size when the workers started are
    // never converted ahead; nor are chunks the counters cannot number.
    bool exists(std::uint64_t n) const {
        return n < std::numeric_limits<std::uint32_t>::max() / 2 && start_of(n) < (fd < 0 ? memory.size() : file_size);
    }

    void convert_in_memory(std::uint64_t n, slot& s) {
        const std::uint64_t offset = start_of(n);
        const std::size_t got = std::min<std::size_t>(chunk + 1, memory.size() - (offset - 1));
        convert_chunk(memory.data() + offset - 1, got, offset, s.chunk, *memory_reader);
    }

    // Converts chunk n, claimed, into its slot and publishes it.
    void convert_claimed(std::uint32_t n, worker& me) noexcept {
        slot& s = slots[n % slot_count];
        const std::uint64_t offset = start_of(n);
        // The chunk and the byte before it, which tells whether its first byte begins a line.
        char* const text = me.input->bytes;
        const std::size_t got = read_at(fd, text, lead + chunk, offset - lead);
        convert_chunk(text + lead - 1, got > lead - 1 ? got - (lead - 1) : 0, offset, s.chunk, me.reader);
        s.converted.store(n + 1, std::memory_order_release);
        s.converted.notify_one();
    }

    // A worker thread: makes its buffers itself, off the cycle's path (one that cannot claims
    // nothing, and the others and the cycle convert its share), then works on `ring`.
    static void* run_worker(void* ring) noexcept {
        // Named, so that a thread listing (top -H, ps -L) tells the workers apart.
        pthread_setname_np(pthread_self(), worker_thread_name);
        std::unique_ptr<worker> me;
        try {
            me = std::make_unique<worker>();
        } catch (...) {
            return nullptr;
        }
        static_cast<shared*>(ring)->work(*me);
        return nullptr;
    }

    // A worker: claims the next chunk, waits for its slot to be free (the cycle done with the
    // chunk slot_count before it), converts it there and publishes it.
    void work(worker& me) noexcept {
        for (;;) {
            const std::uint32_t n = next_claim.fetch_add(1, std::memory_order_acq_rel);
            if (!exists(n)) return;
            wait_until(done, [&](std::uint32_t d) { return n < d + slot_count; });
            convert_claimed(n, me);
        }
    }

    // The cycle, waiting for a chunk: claims the next one if its slot is free (the cycle is done
    // with `done_with` chunks) and converts it as a worker would; false when there is none.
    bool help(std::uint64_t done_with, const record_reader& cycle_reader) noexcept {
        std::uint32_t n = next_claim.load(std::memory_order_acquire);
        if (!exists(n) || n >= done_with + slot_count) return false;
        if (helper == nullptr && !helper_failed) {
            try {
                helper = std::make_unique<worker>(cycle_reader);  // the shapes the cycle has seen
            } catch (...) {
                helper_failed = true;  // the cycle only waits, then
            }
        }
        if (helper == nullptr) return false;
        if (!next_claim.compare_exchange_strong(n, n + 1, std::memory_order_acq_rel)) return false;
        convert_claimed(n, *helper);
        return true;
    }
};

chunks_ahead::chunks_ahead(std::string_view text, std::size_t chunk, chunk_choice choice, std::size_t lines_capacity)
    : shared_(new shared(chunk, 1, lines_capacity)) {
    shared_->memory = text;
    shared_->choice = choice;
    shared_->memory_reader = std::make_unique<record_reader>(record_reader::values::pending);
    next_start_ = shared_->exists(0) ? shared_->start_of(0) : none;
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

// Workers live as long as the process (they are never joined), and so does what they use; an
// in-memory ring goes with its owner.
chunks_ahead::~chunks_ahead() {
    if (shared_ != nullptr && shared_->fd < 0) delete shared_;
}

unsigned chunks_ahead::workers() const noexcept { return shared_ == nullptr ? 0 : shared_->worker_count; }

void chunks_ahead::input_ready(int fd) noexcept {
    if (!wants_file_) return;
    wants_file_ = false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) <= 2 * chunk_size) {
        return;
    }
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2) return;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // No more workers than chunks ahead.
    const unsigned workers = static_cast<unsigned>(std::min<std::uint64_t>(
        {static_cast<std::uint64_t>(CPU_COUNT(&cpus) - 1), max_workers, size / chunk_size - 1}));
    // A descriptor of their own, so that the cycle may close fort.10 (at the end, on a signal)
    // whatever the workers are reading; it lives as long as the process.
    const int own = descriptor_to_spare(fd);
    if (own < 0) return;
    // The ring is allocated here and each worker's own buffers by the worker: a failure, like a
    // thread that cannot start, only means fewer processors.
    shared* s = nullptr;
    try {
        // Two slots for each worker and for the cycle, which converts chunks too while it waits:
        // one converted, one in the making.
        s = new shared(chunk_size, 2 * (std::size_t{workers} + 1), chunk_lines_capacity);
    } catch (...) {
        ::close(own);
        return;
    }
    s->fd = own;
    s->file_size = size;
    for (unsigned w = 0; w < workers; ++w) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, shared::run_worker, s) != 0) break;
        pthread_detach(thread);
        s->worker_count = w + 1;
    }
    // With no worker, one core does it all.
    if (s->worker_count == 0) {
        delete s;
        ::close(own);
        return;
    }
    shared_ = s;
    next_start_ = s->start_of(0);
    // Kept where the process can still reach it once its chunks_ahead is gone: the workers use it
    // to their end.
    s->lingering = shared::workers_rings.exchange(s);
}

const converted_chunk* chunks_ahead::next(const record_reader& reader) noexcept {
    const std::uint64_t n = done_with_;
    if (!shared_->exists(n)) {
        next_start_ = none;
        return nullptr;
    }
    shared::slot& s = shared_->slots[n % shared_->slot_count];
    const auto number = static_cast<std::uint32_t>(n);
    if (shared_->fd < 0) {
        // In memory: converted now, in the cycle's thread.
        if (s.converted.load(std::memory_order_relaxed) != number + 1) {
            shared_->convert_in_memory(n, s);
            s.converted.store(number + 1, std::memory_order_relaxed);
        }
        return &s.chunk;
    }
    // Unclaimed: the cycle's own, which it goes on reading.
    std::uint32_t expected = number;
    if (shared_->next_claim.compare_exchange_strong(expected, number + 1, std::memory_order_acq_rel)) {
        done();
        return nullptr;
    }
    // Claimed: while it is being converted, the cycle converts chunks further on.
    while (s.converted.load(std::memory_order_acquire) != number + 1) {
        if (!shared_->help(done_with_, reader)) {
            wait_until(s.converted, [&](std::uint32_t v) { return v == number + 1; });
            break;
        }
    }
    return &s.chunk;
}

void chunks_ahead::done() noexcept {
    ++done_with_;
    if (shared_->fd >= 0) {
        shared_->done.store(static_cast<std::uint32_t>(done_with_), std::memory_order_release);
        shared_->done.notify_all();
    }
    next_start_ = shared_->exists(done_with_) ? shared_->start_of(done_with_) : none;
}

bool take_chunk(const converted_chunk& chunk, std::uint64_t at, event_fields& fields) noexcept {
    if (!chunk.usable || at != chunk.begin) return false;
    for (auto m : read_order) {
        if (!unknown(chunk.fields.*m)) fields.*m = chunk.fields.*m;
    }
    return true;
}

}  // namespace catconv
