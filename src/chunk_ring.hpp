// The ring of chunks converted ahead of the cycle, on the processors the process has beyond the
// cycle's own, and the hand-over that takes them where the cycle meets them at a record's end.
// What a chunk may hold is the chunk rule's (chunk_rule.hpp); where its bytes come from and how
// they are converted is its producer's (chunk_producer.hpp for a file, a test's own in memory).
#pragma once

#include "chunk_rule.hpp"
#include "record.hpp"
#include "record_reader.hpp"
#include "units.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace catconv {

/// Converts chunks on one thread, with buffers and a reader of its own.
class chunk_converter {
public:
    virtual ~chunk_converter() = default;
    /// Converts chunk n into `into`, by the chunk rule.
    virtual void convert(std::uint64_t n, converted_chunk& into) noexcept = 0;
};

/// Where the chunks of a ring come from.
class chunk_producer {
public:
    virtual ~chunk_producer() = default;
    /// The cycle's input is connected, on descriptor `fd`: how many workers pay (0: none), once
    /// what they read is prepared. Called at most once.
    virtual unsigned input_ready(int fd) noexcept = 0;
    /// Input offset of the first byte of chunk n (from 0), after the cycle's first bytes;
    /// no_offset when chunk n is never converted ahead. Increasing in n.
    virtual std::uint64_t chunk_start(std::uint64_t n) const noexcept = 0;
    /// What one thread converts with; `shapes_of`, when given, is a reader of that thread whose
    /// cache of line shapes it shares. May throw std::bad_alloc.
    virtual std::unique_ptr<chunk_converter> converter(const record_reader* shapes_of) = 0;
    /// Nothing is converted ahead after all (the ring could not be had): lets go of what
    /// input_ready() took.
    virtual void not_started() noexcept {}
};

/// How a ring is made.
struct ring_options {
    std::size_t lines_capacity = chunk_lines_capacity;  ///< bytes of lines a chunk holds at most
    /// Slots at most (0: chunks_ahead::slots_a_thread for each worker and for the cycle);
    /// fewer make slots reused sooner.
    std::size_t slots = 0;
    /// A chunk that the cycle reaches unclaimed is converted in the cycle's thread and taken,
    /// as a worker's would be, rather than read by the cycle: with no worker, the ring's
    /// hand-over in one thread, the same on every run (for tests).
    bool cycle_converts_unclaimed = false;
    /// The workers end and are joined when the ring goes (tests); otherwise they and the ring
    /// live as long as the process, so that a signal may end it whatever they do.
    bool join_workers = false;
    /// Where the process may run on just as many processors as the ring has threads, each thread
    /// is kept to one of them: the cycle's to the processor it runs on, each worker's to the next
    /// (the program; a test's own threads stay free). On a larger set they all stay free.
    bool one_processor_each = false;
    /// For tests: how long the cycle waits for a chunk before it gives the ring up (a claim that
    /// nobody converts), counts that and reads on alone, so that such a fault fails a test rather
    /// than hangs it; 0: no limit.
    std::chrono::milliseconds give_up_after{0};
};

/// The name of the threads that convert chunks ahead.
inline constexpr const char* worker_thread_name = "catconv-ahead";

/// Chunks converted ahead of the cycle by worker threads and taken where the cycle meets them at
/// a record's end. The workers touch no unit (a handled signal that reaches a worker goes on to
/// the thread that owns the output, see signals.hpp).
///
/// Chunks are claimed in order from one counter: a worker claims the next chunk and converts it
/// into its slot of the ring once the cycle is done with that slot's last chunk. The cycle reads
/// any chunk it reaches unclaimed itself, and while it waits for one a worker converts, it claims
/// and converts chunks further on as a worker would, sharing its own cache of line shapes.
class chunks_ahead {
public:
    static constexpr std::uint64_t none = no_offset;
    static constexpr bool converts_ahead = true;
    /// Workers at most: each holds a shape cache, a chunk of input and three slots of lines (some
    /// 2.2 MiB), and the cycle writes what they convert.
    static constexpr unsigned max_workers = 4;
    /// Slots of the ring for each thread that converts: one converted, one in the making, and one
    /// more, so that the others go on converting ahead while one thread is held up (its processor
    /// taken by another process) with a chunk the cycle waits for.
    static constexpr std::size_t slots_a_thread = 3;

    /// No chunks: the cycle converts everything.
    chunks_ahead() noexcept = default;
    /// The chunks of `producer` (which outlives the ring), converted by workers that start at
    /// input_ready().
    explicit chunks_ahead(chunk_producer& producer, ring_options how = {}) noexcept
        : producer_(&producer), how_(how), patience_(how.give_up_after) {}
    chunks_ahead(const chunks_ahead&) = delete;
    chunks_ahead& operator=(const chunks_ahead&) = delete;
    ~chunks_ahead();

    /// The cycle's input is connected, on descriptor `fd`: workers start where they pay (the
    /// first call only). Everything they share is allocated here; when that or starting the first
    /// fails, nothing is converted ahead and the cycle converts every chunk itself. Throws
    /// nothing: its failures only cost speed.
    void input_ready(int fd) noexcept;

    /// The input offset at which the cycle hands over next; none: never. The cycle reads at
    /// most a little past it (the bytes of the chunk are the worker's).
    std::uint64_t next_start() const noexcept { return next_start_; }

    /// The next chunk the cycle reaches, once it is converted (waits for it). nullptr when the
    /// cycle reads it itself (next_start() has moved on to the chunk after it) or when none is
    /// left (next_start() is none). While it waits, the cycle converts chunks further on with a
    /// converter that shares the line shapes of its own `reader` (see take_chunks_ahead).
    const converted_chunk* wait_for_chunk(const record_reader& reader) noexcept;
    /// The chunk wait_for_chunk() gave has its first line at input offset `begin`, which the
    /// cycle has yet to reach: the hand-over waits for it there.
    void hand_over_at(std::uint64_t begin) noexcept { next_start_ = begin; }
    /// Done with the chunk wait_for_chunk() gave (`taken`: into the cycle): its slot may be
    /// reused, and the cycle looks further on.
    void release_chunk(bool taken) noexcept {
        taken_into_cycle_ += taken ? 1 : 0;
        release();
    }

    /// Chunks taken into the cycle so far (for tests: the workers convert a share).
    std::uint64_t chunks_taken() const noexcept { return taken_into_cycle_; }
    /// Chunks the cycle read itself, reaching them unclaimed (for tests: with chunks_taken() and
    /// the chunks whose first line the cycle's record went past, every chunk is counted once).
    std::uint64_t chunks_read_by_cycle() const noexcept { return read_by_cycle_; }
    /// Times the cycle gave the ring up, waiting longer than ring_options::give_up_after (for
    /// tests: never, unless a claim was lost).
    std::uint64_t waits_given_up() const noexcept { return given_up_; }
    /// Workers started (for tests).
    unsigned workers() const noexcept;

private:
    struct ring;
    void release() noexcept;

    chunk_producer* producer_ = nullptr;
    ring_options how_;
    std::chrono::steady_clock::duration patience_{0};  // how_.give_up_after, in the clock's units
    ring* ring_ = nullptr;
    bool started_ = false;
    std::uint64_t next_start_ = none;
    std::uint64_t released_ = 0;  // chunks the cycle is done with, in order: the next is chunk released_
    std::uint64_t taken_into_cycle_ = 0;
    std::uint64_t read_by_cycle_ = 0;
    std::uint64_t given_up_ = 0;
};

}  // namespace catconv
