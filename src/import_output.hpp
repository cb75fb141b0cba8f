// catconv-import: where the fort.10 lines go. Standard output, or a file written whole: the lines
// stream into a temporary file beside it, which is synced and renamed into place once complete,
// so that an older file stays until then and no partial file is ever left, not even when a
// signal (SIGINT, SIGTERM, SIGHUP) ends the run. Memory is one buffer, whatever the length.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace catconv::import {

class output_sink {
public:
    /// Lines to standard output.
    output_sink();
    /// Lines into `memory` (tests and fuzzing).
    explicit output_sink(std::string* memory);
    ~output_sink();
    output_sink(const output_sink&) = delete;
    output_sink& operator=(const output_sink&) = delete;

    /// Makes the lines go to `path`, through a temporary file beside it (beside the file a
    /// symbolic link names, which it replaces). Refuses, with `error` saying why, a `path` that
    /// is the input itself (`input`: its status, or null), that exists and is not a regular
    /// file, or whose temporary cannot be made.
    bool open_file(const std::string& path, const struct stat* input, std::string& error);

    /// Appends `text`; false once a write has failed (the first failure is kept).
    bool write(std::string_view text) {
        if (text.size() <= buffer_.size() - used_) {
            text.copy(buffer_.data() + used_, text.size());
            used_ += text.size();
            return failed_step_.empty();
        }
        return write_slow(text);
    }

    /// Room for `n` bytes at the end of the buffer, which count as written; null when `n` is
    /// more than the buffer holds (write() the text then).
    char* claim(std::size_t n) {
        if (n > buffer_.size()) return nullptr;
        if (n > buffer_.size() - used_) flush();  // a failed flush empties the buffer too: ok() tells
        char* const at = buffer_.data() + used_;
        used_ += n;
        return at;
    }
    /// Gives back the last `n` bytes claimed, before anything else is written or claimed.
    void unclaim(std::size_t n) noexcept { used_ -= n; }
    /// Whether every write so far succeeded.
    bool ok() const noexcept { return failed_step_.empty(); }

    /// Writes what is buffered and, for a file, syncs, closes and renames it into place; false
    /// with `error` ("write: No space left on device") on any failure, the temporary removed.
    bool finish(std::string& error);
    /// Removes the temporary file, if any: the run failed and the older file stays.
    void abandon() noexcept;

private:
    bool write_slow(std::string_view text);
    bool flush();

    std::vector<char> buffer_;
    std::size_t used_ = 0;
    std::string* memory_ = nullptr;
    int fd_ = 1;
    std::string target_;     // the file renamed onto, when writing a file
    std::string temporary_;  // its temporary, while it exists
    std::string failed_step_;
    int failed_errno_ = 0;
};

}  // namespace catconv::import
