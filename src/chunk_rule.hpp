// The rule of a chunk converted ahead: which of its records can be converted before the cycle
// reaches it, and when the cycle may take them. A chunk is converted as if a record began at its
// first line and no field were known; the cycle takes its lines only where that guess was right,
// so the output is the one-core output, byte for byte:
//   - the cycle must reach the chunk's first line at the end of a record of its own;
//   - the chunk's lines stop before the first record that would use a field value from before
//     the chunk (fields start as NaN, which no value text reads as) and before a record that does
//     not end within the chunk;
//   - its final fields are taken where the chunk stored them, the cycle's own elsewhere.
// The worst case is one-core speed, never a different output. Pure: no threads, no I/O; the
// records themselves are read and edited by the one cycle (see chunk_producer.hpp).
#pragma once

#include "output_format.hpp"
#include "record.hpp"
#include "units.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace catconv {

/// Bytes of input a chunk covers.
inline constexpr std::size_t chunk_size = std::size_t{1} << 18;

/// Bytes of output lines a chunk holds at most: those of a chunk of typical lines. A chunk of
/// shorter records (ten values can be written in five bytes) stops when its lines fill them, and
/// the cycle converts the rest of it.
inline constexpr std::size_t chunk_lines_capacity = chunk_size + chunk_size / 8;

/// An input offset that no read reaches: where a chunk without a line begins, and the cycle's
/// next hand-over when there is none.
inline constexpr std::uint64_t no_offset = ~std::uint64_t{0};

/// A chunk converted ahead. Its line buffer is allocated once, by the constructor, and never
/// grows: converting a chunk allocates nothing.
struct converted_chunk {
    explicit converted_chunk(std::size_t lines_capacity = chunk_lines_capacity)
        : capacity(lines_capacity), lines(new char[lines_capacity + output_record_slack]) {}
    bool holds_records = false;     ///< at least one record of it was converted (or skipped)
    std::uint64_t begin = 0;        ///< input offset of its first line; no_offset: it has none
    std::uint64_t end = 0;          ///< input offset just after its last record taken
    std::size_t size = 0;           ///< bytes of `lines` that hold output records
    std::size_t capacity;           ///< bytes of records `lines` has room for (and output_record_slack more)
    std::unique_ptr<char[]> lines;  ///< the output records of its events, edited in place
    event_fields fields;            ///< field values at `end`; NaN where the chunk stored none
};

/// Whether no record of the chunk has stored field value `v` yet.
inline bool unknown_in_chunk(float v) noexcept { return std::isnan(v); }

/// The cycle's input over a chunk: one window from its first line to its end, never final, so
/// that a record the chunk does not hold whole asks for more, and the watcher stops there.
class chunk_window {
public:
    chunk_window(const char* first_line, const char* end) noexcept : at_(first_line), end_(end) {}
    input_window window() const noexcept { return {at_, static_cast<std::size_t>(end_ - at_), false, false}; }
    void consume(std::size_t n) noexcept {
        at_ += n;
        last_consumed_ = n;
    }
    /// Where the last record read begins: the cycle over a chunk ends at a record it does not
    /// keep (full lines, or one that chunk_watch stops at), which it has consumed.
    const char* last_record() const noexcept { return at_ - last_consumed_; }
    /// Never reached (chunk_watch stops at need_more); a failure, should it be.
    io_error fill(std::uint64_t) noexcept { return {"read", 0, "past the chunk"}; }
    io_error skip_to(std::uint64_t) noexcept { return {"seek", 0, "within a chunk"}; }
    int descriptor() const noexcept { return -1; }

private:
    const char* at_;
    const char* end_;
    std::size_t last_consumed_ = 0;
};

/// The cycle's output into a chunk's line buffer: full (reserve_record() is nullptr) when it has
/// no room for another record, which then is the cycle's. size() says how many bytes it holds.
class chunk_lines {
public:
    explicit chunk_lines(converted_chunk& chunk) noexcept
        : start_(chunk.lines.get()), next_(start_), limit_(start_ + chunk.capacity) {}
    // The slack that edit_event may write after a record follows the capacity.
    char* reserve_record() noexcept {
        if (next_ == nullptr) __builtin_unreachable();  // the cycle's test of it is then only the room's
        return static_cast<std::size_t>(limit_ - next_) >= output_record_size ? next_ : nullptr;
    }
    void commit_record() noexcept { next_ += output_record_size; }
    bool append_records(const char*, std::size_t) noexcept { return false; }  // a chunk takes no chunks
    io_error failure() const noexcept { return {"write", 0, "the chunk's lines are full"}; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(next_ - start_); }

private:
    char* start_;
    char* next_;
    char* limit_;
};

/// The cycle's watcher over a chunk: stops the cycle at the first record that the chunk cannot
/// convert: one that needs a field no record of the chunk stored, or one that goes on past the
/// chunk.
class chunk_watch {
public:
    explicit chunk_watch(const event_fields& fields) noexcept : fields_(fields) {}
    void read(input_window, const read_result& r, const char*) noexcept {
        if (r.status == read_status::need_more || r.status == read_status::end_of_file) {
            stop_ = true;
        } else if (r.status == read_status::ok && r.stored != all_fields && !fields_known(r.stored)) {
            stop_ = true;  // a record that keeps a field from before the chunk
        }
    }
    /// Asked after read(), before the record's line is committed.
    bool stopped() const noexcept { return stop_; }

private:
    // Whether every field that a record with `stored` keeps holds a value of the chunk.
    bool fields_known(std::uint16_t stored) const noexcept {
        for (int i = 0; i < record_values; ++i) {
            if ((stored >> i & 1U) == 0 && unknown_in_chunk(fields_.*read_order[i])) return false;
        }
        return true;
    }
    const event_fields& fields_;
    bool stop_ = false;
};

/// Takes a chunk into the cycle when the cycle's record ended exactly at its first line, at
/// input offset `at`: merges the chunk's fields into `fields` and says true; otherwise false,
/// and nothing changes.
inline bool take_chunk(const converted_chunk& chunk, std::uint64_t at, event_fields& fields) noexcept {
    if (!chunk.holds_records || at != chunk.begin) return false;
    for (auto m : read_order) {
        if (!unknown_in_chunk(chunk.fields.*m)) fields.*m = chunk.fields.*m;
    }
    return true;
}

}  // namespace catconv
