// The ring of chunks converted ahead: its slots, the claim counter, the workers and the cycle's
// side of it. Its invariants stand beside the atomics that keep them.
#include "chunk_ring.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <ctime>
#include <immintrin.h>
#include <limits>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace catconv {

namespace {

using deadline = std::chrono::steady_clock::time_point;
constexpr deadline no_deadline = deadline::max();

// Pause instructions a waiter spins before it sleeps: some 5 to 30 microseconds (a pause takes
// 25 to 140 ns on recent processors), enough for the other side about to publish, short beside
// converting a chunk (some 400), which is what most waits are for.
constexpr int spin_pauses = 200;

// A 32-bit value that threads wait on until it holds what they want. A waiter spins a little, then
// sleeps on the futex of the word: off the processor, and off its run queue, so that the scheduler
// never keeps it beside the thread it waits for. The word is changed by publish(), which wakes the
// sleepers on this word only, with no system call while none sleeps.
class waited_word {
public:
    explicit waited_word(std::uint32_t v) noexcept : value_(v) {}

    std::uint32_t load() const noexcept { return value_.load(std::memory_order_acquire); }

    // Stores `v` (a release) and wakes whoever sleeps on the word. The store and the look at the
    // sleepers are sequentially consistent, as are a waiter's count and its look at the value:
    // either the waiter sees `v`, or this sees the waiter counted and wakes it (a wake-up before
    // it sleeps makes its futex wait return at once, the value having changed).
    void publish(std::uint32_t v) noexcept {
        value_.store(v, std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_seq_cst) != 0) {
            ::syscall(SYS_futex, word(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
        }
    }

    // Waits until `ready(value)` holds (true), or until `until` has passed (false).
    template <class predicate>
    bool wait_until(predicate ready, deadline until = no_deadline) noexcept {
        for (int spin = 0; spin < spin_pauses; ++spin) {
            if (ready(value_.load(std::memory_order_acquire))) return true;
            _mm_pause();
        }
        for (;;) {
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            const std::uint32_t v = value_.load(std::memory_order_seq_cst);
            if (ready(v)) {
                sleepers_.fetch_sub(1, std::memory_order_relaxed);
                return true;
            }
            timespec left{};
            const timespec* timeout = nullptr;
            if (until != no_deadline) {
                const auto now = std::chrono::steady_clock::now();
                if (now >= until) {
                    sleepers_.fetch_sub(1, std::memory_order_relaxed);
                    return false;
                }
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
                left.tv_sec = static_cast<time_t>(ns / 1000000000);
                left.tv_nsec = static_cast<long>(ns % 1000000000);
                timeout = &left;
            }
            // Returns at a wake-up, at once when the word no longer holds v, at the timeout, or on
            // a signal: the loop looks again in every case.
            ::syscall(SYS_futex, word(), FUTEX_WAIT_PRIVATE, v, timeout, nullptr, 0);
            sleepers_.fetch_sub(1, std::memory_order_relaxed);
        }
    }

private:
    // The futex is the atomic's own 32 bits.
    std::uint32_t* word() noexcept { return reinterpret_cast<std::uint32_t*>(&value_); }
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free);

    std::atomic<std::uint32_t> value_;
    std::atomic<std::uint32_t> sleepers_{0};  // waiters between their count and their wake-up
};

// The stamp of a slot that holds chunk n, or that chunk n may be converted into: n + 1, so that 0
// says "no chunk yet".
constexpr std::uint32_t stamp_of(std::uint64_t n) noexcept { return static_cast<std::uint32_t>(n + 1); }

// The value of a slot's `free_for` that tells the workers to end (a ring whose workers are joined).
constexpr std::uint32_t closing = std::numeric_limits<std::uint32_t>::max();

// The processors of a ring of `threads` threads, one each, when the process may run on just as
// many (a run given its processors, by taskset say): first the one the calling thread runs on,
// then the others of the process's set, in turn. A thread kept to its own processor never finds
// the thread it wakes placed beside it, on a processor they share while another stands idle.
// Empty when the set is larger or smaller: a larger one is shared with whatever else runs there
// (several conversions side by side), and threads kept to processors could not move away from
// theirs; six runs at once on fifteen processors took 1.23 times as long so.
std::vector<int> processor_each(std::size_t threads) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return {};
    std::vector<int> all;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) all.push_back(cpu);
    }
    if (all.size() != threads) return {};
    const auto here = std::find(all.begin(), all.end(), sched_getcpu());
    const std::size_t first = here == all.end() ? 0 : static_cast<std::size_t>(here - all.begin());
    std::vector<int> each;
    for (std::size_t k = 0; k < threads; ++k) each.push_back(all[(first + k) % all.size()]);
    return each;
}

// Keeps the calling thread to `cpu`; a failure only leaves it free.
void keep_this_thread_to(int cpu) noexcept {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

}  // namespace

// The ring. Chunk n goes to slot n % slot_count. Its invariants, with `released` the chunks the
// cycle is done with (chunks_ahead::released_, the cycle's own count):
//   - claimed >= released: every chunk the cycle is done with was claimed (by a worker, by the
//     cycle for a chunk it reads itself, or by the cycle converting ahead while it waits);
//   - the reuse window: chunk n is converted into its slot only once n < released + slot_count,
//     that is once the cycle is done with chunk n - slot_count, the slot's last one; a slot's
//     `free_for` is stamp_of(n) from then until the cycle is done with chunk n;
//   - a slot's stamp is stamp_of(n) once chunk n is converted into it, and stays so until chunk
//     n + slot_count is converted there, which the reuse window holds back until the cycle is
//     done with chunk n.
// Pairs: the release store of a stamp (after the chunk is written) with the cycle's acquire load
// of it (before the chunk is read); the release store of a slot's `free_for` (after the cycle has
// read the slot) with the acquire loads of the worker waiting to write it. The claim counter is a
// read-modify-write (acq_rel), so every claim is of its own number. Each word has one waiter at a
// time but in a ring of fewer slots than threads (tests): the cycle on a stamp, the claimer of
// the slot's next chunk on its `free_for`.
struct chunks_ahead::ring {
    struct slot {
        slot(std::size_t lines_capacity, std::uint32_t first) : free_for(first), chunk(lines_capacity) {}
        waited_word stamp{0};  // stamp_of(n) of the chunk n it holds; 0: none yet
        waited_word free_for;  // stamp_of(n) of the chunk n that may be converted into it; closing: end
        converted_chunk chunk;
    };

    ring(chunk_producer& from, std::size_t count, std::size_t lines_capacity) : producer(from), slot_count(count) {
        slots.reserve(slot_count);
        for (std::size_t k = 0; k < slot_count; ++k)
            slots.push_back(std::make_unique<slot>(lines_capacity, stamp_of(k)));
    }

    chunk_producer& producer;
    std::size_t slot_count;
    std::vector<std::unique_ptr<slot>> slots;
    std::atomic<std::uint32_t> claimed{0};  // chunks claimed: the next claim is of chunk `claimed`
    std::vector<pthread_t> threads;         // the workers, when they are joined
    unsigned worker_count = 0;
    // What the cycle converts with while it waits (made on its first use; it shares the cycle's
    // shape cache, and may evict the entry that the plan of the cycle's pending line points at:
    // harmless, since the cycle edits that line before it waits).
    std::unique_ptr<chunk_converter> cycle_converter;
    bool cycle_converter_failed = false;
    // Every ring whose workers live as long as the process, linked through `next_kept`, so that
    // the process still reaches it once its chunks_ahead is gone.
    static inline std::atomic<ring*> kept_rings{nullptr};
    ring* next_kept = nullptr;

    slot& slot_of(std::uint64_t n) noexcept { return *slots[n % slot_count]; }
    // Chunks the producer has and the counters can number.
    bool exists(std::uint64_t n) const noexcept {
        return n < std::numeric_limits<std::uint32_t>::max() / 2 && producer.chunk_start(n) != no_offset;
    }

    // Converts chunk n, claimed, into its slot and publishes it.
    void convert_claimed(std::uint32_t n, chunk_converter& with) noexcept {
        slot& s = slot_of(n);
        with.convert(n, s.chunk);
        s.stamp.publish(stamp_of(n));
    }

    // The cycle is done with chunk n: its slot is free for chunk n + slot_count.
    void release(std::uint64_t n) noexcept { slot_of(n).free_for.publish(stamp_of(n + slot_count)); }

    // A worker thread: makes its converter itself, off the cycle's path (one that cannot claims
    // nothing, and the others and the cycle convert its share), then works on the ring.
    static void* run_worker(void* arg) noexcept {
        // Named, so that a thread listing (top -H, ps -L) tells the workers apart.
        pthread_setname_np(pthread_self(), worker_thread_name);
        ring& r = *static_cast<ring*>(arg);
        std::unique_ptr<chunk_converter> me;
        try {
            me = r.producer.converter(nullptr);
        } catch (...) {
            return nullptr;
        }
        r.work(*me);
        return nullptr;
    }

    // A worker: claims the next chunk, waits for its slot (the reuse window), converts it there
    // and publishes it.
    void work(chunk_converter& me) noexcept {
        for (;;) {
            const std::uint32_t n = claimed.fetch_add(1, std::memory_order_acq_rel);
            if (!exists(n)) return;
            waited_word& free_for = slot_of(n).free_for;
            free_for.wait_until([&](std::uint32_t v) { return v == closing || v == stamp_of(n); });
            if (free_for.load() == closing) return;
            convert_claimed(n, me);
        }
    }

    // The cycle, waiting for a chunk: claims the next one if its slot is free (the cycle is done
    // with `released_by_cycle` chunks) and converts it as a worker would; false when there is
    // none to claim.
    bool convert_one_ahead(std::uint64_t released_by_cycle, const record_reader& cycle_reader) noexcept {
        std::uint32_t n = claimed.load(std::memory_order_acquire);
        if (!exists(n) || n >= released_by_cycle + slot_count) return false;
        if (!make_cycle_converter(cycle_reader)) return false;
        if (!claimed.compare_exchange_strong(n, n + 1, std::memory_order_acq_rel)) return false;
        convert_claimed(n, *cycle_converter);
        return true;
    }

    bool make_cycle_converter(const record_reader& cycle_reader) noexcept {
        if (cycle_converter == nullptr && !cycle_converter_failed) {
            try {
                cycle_converter = producer.converter(&cycle_reader);  // the shapes the cycle has seen
            } catch (...) {
                cycle_converter_failed = true;  // the cycle only waits, then
            }
        }
        return cycle_converter != nullptr;
    }

    // Ends the workers and waits for them.
    void close_and_join() noexcept {
        for (const auto& s : slots) s->free_for.publish(closing);
        for (const pthread_t t : threads) pthread_join(t, nullptr);
    }
};

chunks_ahead::~chunks_ahead() {
    if (ring_ == nullptr || !how_.join_workers) return;  // the workers use it to the process's end
    ring_->close_and_join();
    delete ring_;
}

unsigned chunks_ahead::workers() const noexcept { return ring_ == nullptr ? 0 : ring_->worker_count; }

void chunks_ahead::input_ready(int fd) noexcept {
    if (producer_ == nullptr || started_) return;
    started_ = true;
    const unsigned wanted = std::min(producer_->input_ready(fd), max_workers);
    if (wanted == 0 && !how_.cycle_converts_unclaimed) return;
    // The ring is allocated here and each worker's own buffers by the worker: a failure, like a
    // thread that cannot start, only means fewer processors.
    ring* r = nullptr;
    std::vector<int> processors;
    try {
        const std::size_t slots = how_.slots != 0 ? how_.slots : slots_a_thread * (std::size_t{wanted} + 1);
        r = new ring(*producer_, slots, how_.lines_capacity);
        if (how_.join_workers) r->threads.reserve(wanted);
        if (how_.one_processor_each && wanted > 0) processors = processor_each(std::size_t{wanted} + 1);
    } catch (...) {
        delete r;
        producer_->not_started();
        return;
    }
    if (!processors.empty()) keep_this_thread_to(processors[0]);
    for (unsigned w = 0; w < wanted; ++w) {
        pthread_t thread;
        // A worker starts on its own processor, when it has one.
        pthread_attr_t attributes;
        pthread_attr_t* with = nullptr;
        if (!processors.empty() && pthread_attr_init(&attributes) == 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(processors[w + 1], &one);
            pthread_attr_setaffinity_np(&attributes, sizeof one, &one);
            with = &attributes;
        }
        int started = pthread_create(&thread, with, ring::run_worker, r);
        if (with != nullptr) {
            pthread_attr_destroy(with);
            if (started != 0) started = pthread_create(&thread, nullptr, ring::run_worker, r);  // free, then
        }
        if (started != 0) break;
        if (how_.join_workers) {
            r->threads.push_back(thread);
        } else {
            pthread_detach(thread);
        }
        r->worker_count = w + 1;
    }
    // With no worker, one core does it all.
    if (r->worker_count == 0 && !how_.cycle_converts_unclaimed) {
        delete r;
        producer_->not_started();
        return;
    }
    ring_ = r;
    next_start_ = r->exists(0) ? r->producer.chunk_start(0) : none;
    if (!how_.join_workers) r->next_kept = ring::kept_rings.exchange(r);
}

const converted_chunk* chunks_ahead::wait_for_chunk(const record_reader& reader) noexcept {
    const std::uint64_t n = released_;
    if (!ring_->exists(n)) {
        next_start_ = none;
        return nullptr;
    }
    ring::slot& s = ring_->slot_of(n);
    const auto number = static_cast<std::uint32_t>(n);
    std::uint32_t expected = number;
    if (ring_->claimed.compare_exchange_strong(expected, number + 1, std::memory_order_acq_rel)) {
        // Unclaimed: the cycle's own.
        if (how_.cycle_converts_unclaimed && ring_->make_cycle_converter(reader)) {
            ring_->convert_claimed(number, *ring_->cycle_converter);
            return &s.chunk;
        }
        ++read_by_cycle_;
        release();
        return nullptr;
    }
    // Claimed: while it is being converted, the cycle converts chunks further on; with none left
    // to claim, it sleeps until the chunk is published.
    const auto converted = [&](std::uint32_t v) { return v == stamp_of(number); };
    const deadline until = patience_.count() == 0 ? no_deadline : std::chrono::steady_clock::now() + patience_;
    while (!converted(s.stamp.load())) {
        if (ring_->convert_one_ahead(released_, reader)) continue;
        if (s.stamp.wait_until(converted, until)) break;
        // Nobody converts the chunk: the ring is given up (the cycle reads everything from here
        // on), and its workers end with it.
        ++given_up_;
        next_start_ = none;
        return nullptr;
    }
    return &s.chunk;
}

void chunks_ahead::release() noexcept {
    ring_->release(released_);
    ++released_;
    next_start_ = ring_->exists(released_) ? ring_->producer.chunk_start(released_) : none;
}

}  // namespace catconv
