#include "record_reader.hpp"

#include <algorithm>
#include <cstring>

namespace catconv {

read_result record_reader::read_on(input_window w, event_fields& fields, read_path path) noexcept {
    if (!in_record_) {
        if (path == read_path::any) {
            // A plain line of any length, once its line feed is at hand.
            const std::size_t known = std::min(no_line_feed_, w.size);
            const void* nl = std::memchr(w.data + known, '\n', w.size - known);
            if (nl == nullptr && !w.final && !w.full) {
                // The line goes on past the window: wait for its end rather than start the
                // general grammar on what may be a plain line. The caller may reuse the buffer.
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
        // A record of the general grammar may keep fields of the one before.
        settle(fields);
        general_.start(offset_);
        in_record_ = true;
    }
    const read_result r = general_.parse(w.data, w.size, w.final, offset_, fields);
    offset_ += r.consumed;
    if (r.status != read_status::need_more) in_record_ = false;
    return r;
}

}  // namespace catconv
