// Conversion of input chunks ahead of the cycle, on a second core. A chunk is converted as if a
// record began at its first line and no field were known; the cycle takes its lines only where
// that guess was right, so the output is the one-core output, byte for byte:
//   - the cycle must reach the chunk's first line at the end of a record of its own;
//   - the chunk's lines stop before the first record that would use a field value from before
//     the chunk (fields start as NaN, which no value text reads as) and before a record that does
//     not end within the chunk;
//   - its final fields are taken where the chunk stored them, the cycle's own elsewhere.
// The worst case is one-core speed, never a different output.
#pragma once

#include "record.hpp"
#include "record_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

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
    explicit converted_chunk(std::size_t lines_capacity = chunk_lines_capacity) { lines.reserve(lines_capacity); }
    bool usable = false;      ///< it holds at least one record
    std::uint64_t begin = 0;  ///< input offset of its first line
    std::uint64_t end = 0;    ///< input offset just after its last record taken
    std::vector<char> lines;  ///< the output records of its events, within the capacity reserved
    event_fields fields;      ///< field values at `end`; NaN where the chunk stored none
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

/// The second core: converts two of every three chunks of a regular file (1, 2, 4, 5, ...) ahead
/// of the cycle, which converts the others itself, writes every line out and takes these in
/// order. It reads the file with pread(2) on a descriptor of its own, touches no unit, and runs
/// with every signal blocked, so that the handlers run on the thread that owns the output.
class chunk_worker {
public:
    /// Starts the thread where it pays: a regular file of more than two chunks and at least two
    /// processors for this process. Everything the thread uses is allocated here; when that, or
    /// starting the thread, fails, it does nothing, and neither does it where it would not pay:
    /// next_start() is then never reached and the cycle converts every chunk itself.
    void start(int fd) noexcept;
    /// The offset at which the cycle should look for the next chunk; none: never.
    std::uint64_t next_start() const noexcept { return next_start_; }
    /// The next chunk, once it is converted (waits for it). nullptr when there is none.
    const converted_chunk* next() noexcept;
    /// Done with the chunk next() gave: the worker may reuse it and the cycle looks further on.
    void done() noexcept;
    /// Look again at the chunk next() gave once the cycle reaches `offset`.
    void look_at(std::uint64_t offset) noexcept { next_start_ = offset; }

    static constexpr std::uint64_t none = ~std::uint64_t{0};

private:
    struct shared;
    shared* shared_ = nullptr;
    std::uint64_t next_start_ = none;
    std::uint64_t taken_ = 0;  // chunks of the worker done with
};

}  // namespace catconv
