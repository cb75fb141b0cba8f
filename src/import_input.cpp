/*
 * Brings in the input through one buffer of fixed size and hands it out as records or as raw
 * blocks. The bytes in [begin_, end_) are read but not yet taken; fill adds after them, and
 * record_end looks for a record's end among them. next asks for more until a record is whole,
 * while head looks without taking. The views handed out point into the buffer, so a later call
 * that fills it makes them stale.
 */
#include "import_input.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <emmintrin.h>
#include <unistd.h>

namespace catconv::import {

input_source::input_source(int fd, std::size_t limit) : fd_(fd), buffer_(limit) {}

input_source::input_source(std::string_view bytes, std::size_t limit) : memory_(bytes), buffer_(limit) {}

// False can also mean a full buffer, not just the end or a failure; next tells these apart by
// begin_, end_ and error_. Moving the unread bytes to the front first frees the space of the
// records already taken.
bool input_source::fill() {
    if (eof_ || error_ != 0) return false;
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size()) return false;
    if (fd_ < 0) {
        // From memory: at most a quarter of the buffer a read, as a pipe brings it in pieces.
        const std::size_t n = std::min({memory_.size(), buffer_.size() - end_, buffer_.size() / 4 + 1});
        // The + 1 above keeps a read into a buffer of under four bytes from being zero, so zero
        // here means that the memory is used up.
        if (n == 0) {
            eof_ = true;
            return false;
        }
        memory_.copy(buffer_.data() + end_, n);
        memory_.remove_prefix(n);
        end_ += n;
        return true;
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error_ = errno;
            return false;
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        end_ += static_cast<std::size_t>(n);
        return true;
    }
}

std::string_view input_source::head() {
    while (end_ < buffer_.size() && fill()) {
    }
    return {buffer_.data() + begin_, end_ - begin_};
}

namespace {

// The first line feed or double quote (with `quotes`) in [p, end), or end: sixteen bytes a step
// (SSE2, which every x86-64 has), then the tail byte by byte.
const char* next_stop(const char* p, const char* end, bool quotes) noexcept {
    const __m128i feed = _mm_set1_epi8('\n');
    // Without quotes both comparisons look for the line feed, so the loop needs no second form.
    const __m128i quote = _mm_set1_epi8(quotes ? '"' : '\n');
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Bit k of the mask stands for byte k, so the lowest set bit is the first stop.
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, feed), _mm_cmpeq_epi8(bytes, quote)));
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
    while (p < end && *p != '\n' && !(quotes && *p == '"')) ++p;
    return p;
}

}  // namespace

// Starts again from begin_ at each call, because the buffer may have ended inside a quoted
// stretch. A doubled quote needs no case of its own: in "a""b" the second quote ends one stretch
// and the third opens the next.
std::size_t input_source::record_end(bool quotes, bool& complete, std::uint64_t& inner) const {
    const char* const base = buffer_.data();
    const char* p = base + begin_;
    const char* const end = base + end_;
    inner = 0;
    for (;;) {
        p = next_stop(p, end, quotes);
        if (p == end || *p == '\n') {
            complete = p != end;
            return static_cast<std::size_t>(p - base);
        }
        // A quoted stretch: line feeds inside it belong to the record.
        const char* close = static_cast<const char*>(std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1)));
        if (close == nullptr) {
            complete = false;
            return end_;
        }
        if (std::memchr(p + 1, '\n', static_cast<std::size_t>(close - p - 1)) != nullptr) {
            inner += static_cast<std::uint64_t>(std::count(p + 1, close, '\n'));
        }
        p = close + 1;
    }
}

bool input_source::next(input_record& r, bool quotes) {
    for (;;) {
        if (error_ != 0) return false;
        bool complete = false;
        std::uint64_t inner = 0;
        std::size_t stop = record_end(quotes, complete, inner);
        if (!complete && fill()) continue;
        // A failed read drops the partial record, which would otherwise pass for a last line
        // without its line feed.
        if (error_ != 0) return false;
        if (!complete && begin_ == 0 && end_ == buffer_.size()) {
            // Longer than the buffer: skip to the next line feed, quotes or not.
            r = input_record{{}, line_, true};
            for (;;) {
                const void* feed = std::memchr(buffer_.data() + begin_, '\n', end_ - begin_);
                if (feed != nullptr) {
                    begin_ = static_cast<std::size_t>(static_cast<const char*>(feed) - buffer_.data()) + 1;
                    break;
                }
                line_ += static_cast<std::uint64_t>(std::count(buffer_.data() + begin_, buffer_.data() + end_, '\n'));
                begin_ = end_;
                if (!fill()) return true;
            }
            ++line_;
            return true;
        }
        if (!complete && begin_ == end_) return false;  // the end, or a failed read
        if (!complete) stop = end_;                     // a last record without a line feed
        r = input_record{{buffer_.data() + begin_, stop - begin_}, line_, false};
        line_ += inner + 1;
        begin_ = complete ? stop + 1 : stop;
        return true;
    }
}

std::string_view input_source::next_bytes() {
    if (begin_ == end_) {
        begin_ = end_ = 0;
        if (!fill()) return {};
    }
    const std::string_view bytes{buffer_.data() + begin_, end_ - begin_};
    begin_ = end_;
    return bytes;
}

bool input_source::read_to_end(std::string& trouble) const {
    if (error_ == 0) return true;
    trouble = std::string("read: ") + std::strerror(error_);
    return false;
}

}  // namespace catconv::import
