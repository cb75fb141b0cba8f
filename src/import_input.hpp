// catconv-import: the source read in blocks, one record at a time, in constant memory. A record
// is a line, or with quotes (CSV) what runs to a line feed outside double quotes; a record
// longer than the buffer is skipped to its end and said to be too long.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace catconv::import {

struct input_record {
    std::string_view text;   // without its line feed; empty when too long
    std::uint64_t line = 0;  // the line it starts on, from 1
    bool too_long = false;
};

class input_source {
public:
    /// Reads descriptor `fd` (not closed here); records of up to `limit` bytes.
    explicit input_source(int fd, std::size_t limit = std::size_t{1} << 20);
    /// Reads `bytes` as if from a file (tests and fuzzing): they are copied into the buffer
    /// block by block, as the reads of a file would bring them.
    explicit input_source(std::string_view bytes, std::size_t limit = std::size_t{1} << 20);

    /// The first bytes, at most `limit`, read ahead for recognising the format; records start
    /// at their beginning all the same.
    std::string_view head();

    /// The next record; false at the end of the input or at a read failure (error() tells).
    bool next(input_record& r, bool quotes);

    /// The next bytes as they come (the head's first), for a parser of its own; empty at the end.
    std::string_view next_bytes();

    /// The errno of a failed read, 0 if none.
    int error() const noexcept { return error_; }
    /// Whether the input was read to its end; a read failure goes into `trouble`, told as
    /// "read: ..." (for a reader's last step).
    bool read_to_end(std::string& trouble) const;

private:
    bool fill();  // reads more after end_; false at the end or a failure
    // Where the record from begin_ ends (its line feed, or end_ with `complete` false), counting
    // the line feeds inside quotes into `inner`.
    std::size_t record_end(bool quotes, bool& complete, std::uint64_t& inner) const;

    int fd_ = -1;
    std::string_view memory_;  // the bytes not yet taken, when reading from memory
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    int error_ = 0;
    std::uint64_t line_ = 1;
};

}  // namespace catconv::import
