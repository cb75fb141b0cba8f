// Converting a chunk ahead, by the one cycle: run_cycle over the chunk's window, into its line
// buffer, watched by the chunk rule; and the producer of the chunks of a regular fort.10, read
// with pread(2) by the ring's workers.
#pragma once

#include "chunk_ring.hpp"
#include "chunk_rule.hpp"
#include "record_reader.hpp"

#include <cstddef>
#include <cstdint>

namespace catconv {

/// Converts the chunk that starts at input offset `offset` (> 0) by the chunk rule, with the
/// cycle: text[0, size) holds the input from offset - 1 on, so that the chunk's first line, the
/// first that starts at or after `offset`, can be found. plain_record_padding readable bytes
/// follow the text. It stops early when `out.lines` has no room for another record.
/// `reader` is the one for all chunks of a thread (it keeps the line shapes it has seen); it must
/// leave values pending.
void convert_chunk(const char* text, std::size_t size, std::uint64_t offset, converted_chunk& out,
                   record_reader& reader);

/// The chunks of a regular file of more than two chunks after the first, when the process has at
/// least two processors: one worker a processor beyond the cycle's. Each worker reads its chunk
/// with pread(2) on a descriptor of the producer's own, so that the cycle may close fort.10 (at
/// the end, on a signal) whatever the workers are reading; it lives as long as the process.
class file_chunks final : public chunk_producer {
public:
    unsigned input_ready(int fd) noexcept override;
    std::uint64_t chunk_start(std::uint64_t n) const noexcept override {
        return (n + 1) * chunk_size < file_size_ ? (n + 1) * chunk_size : no_offset;
    }
    std::unique_ptr<chunk_converter> converter(const record_reader* shapes_of) override;
    void not_started() noexcept override;

private:
    int fd_ = -1;
    std::uint64_t file_size_ = 0;  // when the workers started: chunks past it are the cycle's
};

}  // namespace catconv
