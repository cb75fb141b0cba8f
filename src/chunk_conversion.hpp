// Conversion of input chunks ahead of the cycle, on the processors the process has beyond the
// cycle's own. A chunk is converted as if a record began at its first line and no field were
// known; the cycle takes its lines only where that guess was right, so the output is the one-core
// output, byte for byte:
//   - the cycle must reach the chunk's first line at the end of a record of its own;
//   - the chunk's lines stop before the first record that would use a field value from before
//     the chunk (fields start as NaN, which no value text reads as) and before a record that does
//     not end within the chunk;
//   - its final fields are taken where the chunk stored them, the cycle's own elsewhere.
// The worst case is one-core speed, never a different output.
#pragma once

#include "output_format.hpp"
#include "record.hpp"
#include "record_reader.hpp"

#include "units.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace catconv {

/// Bytes of input a chunk covers.
inline constexpr std::size_t chunk_size = std::size_t{1} << 18;

/// Bytes of output lines a chunk holds at most: those of a chunk of typical lines. A chunk of
/// shorter records (ten values can be written in five bytes) stops when its lines fill them, and
/// the cycle converts the rest of it.
inline constexpr std::size_t chunk_lines_capacity = chunk_size + chunk_size / 8;

/// A chunk converted ahead. Its line buffer is allocated once, by the constructor, and never
/// grows: converting a chunk allocates nothing.
struct converted_chunk {
    explicit converted_chunk(std::size_t lines_capacity = chunk_lines_capacity)
        : capacity(lines_capacity), lines(new char[lines_capacity + output_record_slack]) {}
    bool usable = false;            ///< it holds at least one record
    std::uint64_t begin = 0;        ///< input offset of its first line
    std::uint64_t end = 0;          ///< input offset just after its last record taken
    std::size_t size = 0;           ///< bytes of `lines` that hold output records
    std::size_t capacity;           ///< bytes of records `lines` has room for (and output_record_slack more)
    std::unique_ptr<char[]> lines;  ///< the output records of its events, edited in place
    event_fields fields;            ///< field values at `end`; NaN where the chunk stored none
};

/// Converts the chunk that starts at input offset `offset` (> 0): text[0, size) holds the input
/// from offset - 1 on, so that the chunk's first line, the first that starts at or after
/// `offset`, can be found. plain_record_padding readable bytes follow the text. It stops early
/// when `out.lines` has no room for another record.
/// `reader` is the one for all chunks of a worker (it keeps the line shapes it has seen); it must
/// leave values pending.
void convert_chunk(const char* text, std::size_t size, std::uint64_t offset, converted_chunk& out,
                   record_reader& reader);

/// Takes a chunk into the cycle when the cycle's record ended exactly at its first line, at
/// input offset `at`: merges the chunk's fields into `fields` and says true; otherwise false,
/// and nothing changes.
bool take_chunk(const converted_chunk& chunk, std::uint64_t at, event_fields& fields) noexcept;

/// Which chunks a test converts ahead in memory.
enum class chunk_choice : std::uint8_t {
    every,        ///< every chunk after the first
    every_other,  ///< 1, 3, 5, ...
};

/// How the cycle's record reading ended a step of the hand-over.
struct hand_over_failure {
    bool output = false;  ///< writing the chunk's lines failed (else reading on)
    io_error error;
    bool failed() const noexcept { return error.failed(); }
};

/// The name of the threads that convert chunks ahead.
inline constexpr const char* worker_thread_name = "catconv-ahead";

/// Chunks converted ahead of the cycle and taken where the cycle meets them at a record's end: by
/// worker threads, one a processor beyond the cycle's, each reading a regular file with pread(2)
/// on a descriptor of its own and touching no unit (a handled signal that reaches a worker goes on
/// to the thread that owns the output, see signals.hpp); or, for tests, in the cycle's own thread
/// from a catalogue held in memory, with chunks of any size.
///
/// With workers, chunks are claimed in order from one counter: a worker claims the next chunk and
/// converts it into its slot of a ring once the cycle is done with that slot's last chunk. The
/// cycle converts any chunk it reaches unclaimed itself, and while it waits for one a worker
/// converts, it claims and converts chunks further on as a worker would.
class chunks_ahead {
public:
    static constexpr std::uint64_t none = ~std::uint64_t{0};
    /// Workers at most: each holds a shape cache, a chunk of input and two slots of lines (some
    /// 1.9 MiB), and the cycle writes what they convert.
    static constexpr unsigned max_workers = 4;

    /// No chunks: the cycle converts everything.
    chunks_ahead() noexcept = default;
    /// Every chunk after the first of the cycle's input, when input_ready() gives a regular file
    /// of more than two chunks and the process has at least two processors.
    static chunks_ahead for_input_file() noexcept {
        chunks_ahead a;
        a.wants_file_ = true;
        return a;
    }
    /// Chunks of `chunk` bytes of `text`, after which plain_record_padding bytes are readable,
    /// converted when the cycle reaches them; each holds at most `lines_capacity` bytes of lines.
    chunks_ahead(std::string_view text, std::size_t chunk, chunk_choice choice,
                 std::size_t lines_capacity = chunk_lines_capacity);
    chunks_ahead(chunks_ahead&&) noexcept;
    chunks_ahead& operator=(chunks_ahead&&) noexcept;
    ~chunks_ahead();

    /// The cycle's input is connected, on descriptor `fd`: workers start where they pay.
    /// Everything they share is allocated here; when that, a descriptor of their own (with one
    /// more left for the output) or starting the first fails, nothing is converted ahead and the
    /// cycle converts every chunk itself. Throws nothing: its failures only cost speed.
    void input_ready(int fd) noexcept;

    /// The input offset at which the cycle hands over next; none: never. The cycle reads at
    /// most a little past it (the bytes of the chunk are the worker's).
    std::uint64_t next_start() const noexcept { return next_start_; }

    /// The hand-over, the one call the cycle makes once its reading has reached next_start():
    /// every chunk the cycle has reached is looked at; one whose first line is where the
    /// cycle's record ended is taken: the reader's pending values are stored, the chunk's fields
    /// merged, its lines written to `out`, and the input and the reader moved on to its end.
    template <class reader_type, class source, class sink>
    hand_over_failure hand_over(reader_type& reader, event_fields& fields, source& in, sink& out) {
        while (reader.offset() >= next_start_) {
            const converted_chunk* chunk = next(reader);
            if (chunk == nullptr) continue;  // the cycle's own chunk, or none left
            if (chunk->usable && reader.offset() < chunk->begin) {
                next_start_ = chunk->begin;  // the chunk's first line is still to come
                break;
            }
            reader.settle(fields);  // the chunk's fields go over the cycle's own
            if (take_chunk(*chunk, reader.offset(), fields)) {
                if (!out.append_records(chunk->lines.get(), chunk->size)) return {true, out.failure()};
                if (const io_error e = in.skip_to(chunk->end); e.failed()) return {false, e};
                reader.resume_at(chunk->end);
                ++taken_into_cycle_;
            }
            done();
        }
        return {};
    }

    /// Chunks taken into the cycle so far (for tests: the workers convert a share).
    std::uint64_t chunks_taken() const noexcept { return taken_into_cycle_; }
    /// Workers started (for tests).
    unsigned workers() const noexcept;

private:
    struct shared;
    /// The next chunk, once it is converted (waits for it). nullptr when the cycle converts it
    /// itself (next_start() has moved on to the chunk after it) or when none is left
    /// (next_start() is none).
    /// While it waits, the cycle converts chunks with a reader that shares the line shapes of
    /// its own `reader`.
    const converted_chunk* next(const record_reader& reader) noexcept;
    /// Done with the chunk next() gave: it may be reused, and the cycle looks further on.
    void done() noexcept;

    shared* shared_ = nullptr;
    bool wants_file_ = false;
    std::uint64_t next_start_ = none;
    std::uint64_t done_with_ = 0;  // chunks done with
    std::uint64_t taken_into_cycle_ = 0;
};

}  // namespace catconv
