// The ring of chunks converted ahead: its slots, the claim counter, the workers and the cycle's
// side of it. Its invariants stand beside the atomics that keep them.
#include "chunk_ring.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <pthread.h>
#include <sched.h>
#include <utility>
#include <vector>

namespace catconv {

namespace {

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

// The stamp of a slot that holds chunk n: n + 1, so that 0 says "no chunk yet".
constexpr std::uint32_t stamp_of(std::uint32_t n) noexcept { return n + 1; }

// The value of `released` that tells the workers to end (a ring whose workers are joined).
constexpr std::uint32_t closing = std::numeric_limits<std::uint32_t>::max();

}  // namespace

// The ring. Chunk n goes to slot n % slot_count. Its invariants:
//   - claimed >= released: every chunk the cycle is done with was claimed (by a worker, by the
//     cycle for a chunk it reads itself, or by the cycle converting ahead while it waits);
//   - the reuse window: chunk n is converted into its slot only once n < released + slot_count,
//     that is once the cycle is done with chunk n - slot_count, the slot's last one;
//   - a slot's stamp is stamp_of(n) once chunk n is converted into it, and stays so until chunk
//     n + slot_count is converted there, which the reuse window holds back until the cycle is
//     done with chunk n.
// Pairs: the release store of a stamp (after the chunk is written) with the cycle's acquire load
// of it (before the chunk is read); the release store of `released` (after the cycle has read
// the slot) with the acquire loads of the worker waiting to write it. The claim counter is a
// read-modify-write (acq_rel), so every claim is of its own number.
struct chunks_ahead::ring {
    struct slot {
        explicit slot(std::size_t lines_capacity) : chunk(lines_capacity) {}
        std::atomic<std::uint32_t> stamp{0};  // stamp_of(n) of the chunk n it holds; 0: none yet
        converted_chunk chunk;
    };

    ring(chunk_producer& from, std::size_t count, std::size_t lines_capacity) : producer(from), slot_count(count) {
        slots.reserve(slot_count);
        for (std::size_t k = 0; k < slot_count; ++k) slots.push_back(std::make_unique<slot>(lines_capacity));
    }

    chunk_producer& producer;
    std::size_t slot_count;
    std::vector<std::unique_ptr<slot>> slots;
    std::atomic<std::uint32_t> claimed{0};   // chunks claimed: the next claim is of chunk `claimed`
    std::atomic<std::uint32_t> released{0};  // chunks the cycle is done with, in order; closing: end
    std::vector<pthread_t> threads;          // the workers, when they are joined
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
        s.stamp.store(stamp_of(n), std::memory_order_release);
        s.stamp.notify_one();
    }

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
            wait_until(released, [&](std::uint32_t d) { return d == closing || n < d + slot_count; });
            if (released.load(std::memory_order_acquire) == closing) return;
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
        released.store(closing, std::memory_order_release);
        released.notify_all();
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
    try {
        const std::size_t slots = how_.slots != 0 ? how_.slots : 2 * (std::size_t{wanted} + 1);
        r = new ring(*producer_, slots, how_.lines_capacity);
        if (how_.join_workers) r->threads.reserve(wanted);
    } catch (...) {
        delete r;
        producer_->not_started();
        return;
    }
    for (unsigned w = 0; w < wanted; ++w) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, ring::run_worker, r) != 0) break;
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
    // Claimed: while it is being converted, the cycle converts chunks further on.
    const auto deadline = std::chrono::steady_clock::now() + how_.give_up_after;
    while (s.stamp.load(std::memory_order_acquire) != stamp_of(number)) {
        if (ring_->convert_one_ahead(released_, reader)) continue;
        if (how_.give_up_after.count() == 0) {
            wait_until(s.stamp, [&](std::uint32_t v) { return v == stamp_of(number); });
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // Nobody converts the chunk: the ring is given up (the cycle reads everything from
            // here on), and its workers end with it.
            ++given_up_;
            next_start_ = none;
            return nullptr;
        }
        sched_yield();
    }
    return &s.chunk;
}

void chunks_ahead::release() noexcept {
    ++released_;
    ring_->released.store(static_cast<std::uint32_t>(released_), std::memory_order_release);
    ring_->released.notify_all();
    next_start_ = ring_->exists(released_) ? ring_->producer.chunk_start(released_) : none;
}

}  // namespace catconv
