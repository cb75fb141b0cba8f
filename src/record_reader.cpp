// The record reader past its inline vector way: the scalar plain way once a line's end is at
// hand, then the general grammar.
#include "record_reader.hpp"

#include <algorithm>
#include <cstring>

namespace catconv {

read_result record_reader::read_after_vector_way(const input_window& w, event_fields& fields) noexcept {
    if ((state_ & in_record) == 0) {
        // A plain line of any length, once its line feed is at hand.
        const std::size_t no_line_feed_in = std::min(no_line_feed_, w.size);
        const void* nl = std::memchr(w.data + no_line_feed_in, '\n', w.size - no_line_feed_in);
        if (nl == nullptr && !w.final && !w.full) {
            // The line goes on past the window: wait for its end rather than start the general
            // grammar on what may be a plain line. The caller may reuse the buffer.
            settle(fields);
            no_line_feed_ = w.size;
            return {read_status::need_more};
        }
        no_line_feed_ = 0;
        if (nl != nullptr && report_ == nullptr) {
            if (const char* next = read_plain_record_scalar(w.data, static_cast<const char*>(nl), fields)) {
                has_pending_ = false;  // its ten values replace any still pending
                return plain_record(w, next);
            }
        }
    }
    return read_by_grammar(w, fields);
}

read_result record_reader::read_by_grammar(input_window w, event_fields& fields) noexcept {
    if ((state_ & in_record) == 0) {
        // A record of the general grammar may keep fields of the one before.
        settle(fields);
        general_.start(offset_);
        state_ = static_cast<std::uint8_t>(state_ | in_record);
    }
    const read_result r = general_.parse(w.data, w.size, w.final, offset_, fields);
    offset_ += r.consumed;
    if (r.status != read_status::need_more) state_ = static_cast<std::uint8_t>(state_ & ~in_record);
    return r;
}

}  // namespace catconv
