// The record reader: the one way to read an event record, for the conversion cycle, the
// catalogue checker, the tests, the fuzz targets and the benchmarks alike. Pure: it works on
// byte windows handed to it and never does I/O itself.
#pragma once

#include "plain_record.hpp"
#include "record.hpp"
#include "record_grammar.hpp"

#include <cstdint>
#include <memory>

namespace catconv {

/// Reads event records from successive windows of one input, record after record.
class record_reader {
public:
    /// What a reader does with the values of a plain line the vector way takes.
    enum class values : std::uint8_t {
        stored,   ///< stores them into the fields at once
        pending,  ///< leaves them for settle(): the caller may edit the line from its digits
    };
    record_reader() noexcept = default;
    /// A reader that leaves values pending also keeps a cache of the line shapes it has seen.
    explicit record_reader(values v)
        : state_(v == values::pending ? pending_values : std::uint8_t{0}),
          own_shapes_(v == values::pending ? std::make_unique<plain_shape_cache>() : nullptr),
          shapes_(own_shapes_.get()) {}
    /// A reader that leaves values pending and uses the cache of line shapes of `other`, which
    /// lives longer and is used by the same thread only.
    explicit record_reader(const record_reader& other, values v)
        : state_(v == values::pending ? pending_values : std::uint8_t{0}) {
        shapes_ = other.shapes_;
        if (v == values::pending && shapes_ == nullptr) {
            own_shapes_ = std::make_unique<plain_shape_cache>();
            shapes_ = own_shapes_.get();
        }
    }

    /// The only way in. Reads the next record from `w`, the input's unread bytes, storing values
    /// into `fields` as they are read. At the start of a record the plain fast paths try the
    /// record's line first; anything else continues the general grammar, which takes a record
    /// over any number of windows.
    ///
    /// need_more: call again with the window's unread bytes (from `consumed` on) and more after
    /// them; it is never returned for a final window. Every other status ends the record, and the
    /// next call reads the next one. Values a rejected record stored stay in `fields`.
    read_result read(const input_window& w, event_fields& fields) noexcept {
        // Most records are one short plain line, which the vector way classifies whole: with a
        // cache of line shapes where the values stay pending, at the start of a record (one test).
        if (state_ == pending_values) {
            // All ten values of the line replace any still pending from the line before.
            if (read_plain_line_cached(w.data, w.size, pending_, *shapes_)) {
                read_result r = plain_record(w, pending_.next);
                r.pending = &pending_;
                has_pending_ = true;
                return r;
            }
        } else if (state_ == 0) {
            if (const char* next = read_plain_record_vector(w.data, w.size, fields)) return plain_record(w, next);
        }
        return read_after_vector_way(w, fields);
    }

    /// Stores the values of the last record read, if they are still pending. The reader does it
    /// itself before any other record, which may keep some of them, and before it returns
    /// need_more, after which the caller may reuse the buffer of the line; the caller does it when
    /// it needs the values of a record whose read said `pending`.
    void settle(event_fields& fields) noexcept {
        if (has_pending_) store_plain_line(pending_, fields);
        has_pending_ = false;
    }

    /// Goes on at input offset `offset`, the start of a record, as if every byte before it had
    /// been read (the records between were read elsewhere). Settle first.
    void resume_at(std::uint64_t offset) noexcept {
        offset_ = offset;
        no_line_feed_ = 0;
        has_pending_ = false;
    }

    /// Starts over on another input at offset 0, forgetting any record begun and any pending
    /// values; the shapes it has seen stay.
    void restart() noexcept {
        state_ = static_cast<std::uint8_t>(state_ & ~in_record);
        resume_at(0);
    }

    /// Tells, for every record of the general grammar read from now on, where its values stand
    /// and what they say (see value_report); nullptr: nothing. A plain line that the vector way
    /// takes tells it through its pending plain_line; a reader that reports takes no scalar plain
    /// way, so that the general grammar, which reads those lines alike, tells of them.
    void report_into(value_report* report) noexcept {
        report_ = report;
        general_.report_into(report);
    }

    /// Makes the memory of the reader's own cache of line shapes the process's own now (see
    /// plain_shape_cache::touch_all): for a reader that converts beside other threads.
    void touch_shapes() noexcept {
        if (own_shapes_ != nullptr) own_shapes_->touch_all();
    }

    /// Input offset of the first byte not yet consumed.
    std::uint64_t offset() const noexcept { return offset_; }

protected:
    /// The general grammar alone, where read() goes on when the plain ways do not take a record:
    /// for readers that compare the paths with each other (tests and fuzz targets).
    read_result read_by_grammar(input_window w, event_fields& fields) noexcept;

private:
    /// The result for a record a plain way took, whose line ends just before `next`.
    read_result plain_record(input_window w, const char* next) noexcept {
        read_result r{read_status::ok};
        r.stored = all_fields;
        r.consumed = static_cast<std::size_t>(next - w.data);
        r.account.first_line_fields = r.account.fields_filled = record_values;
        r.account.start = offset_;  // a record always begins at the start of a line
        r.account.line_feeds = 1;
        offset_ += r.consumed;
        return r;
    }
    /// Everything after the vector way: the scalar way, then the general grammar.
    read_result read_after_vector_way(const input_window& w, event_fields& fields) noexcept;

    general_record general_;
    plain_line pending_;
    // pending_values: values::pending; in_record: the general grammar has begun the current record.
    static constexpr std::uint8_t pending_values = 1, in_record = 2;
    std::uint8_t state_ = 0;
    std::unique_ptr<plain_shape_cache> own_shapes_;
    plain_shape_cache* shapes_ = nullptr;
    value_report* report_ = nullptr;
    bool has_pending_ = false;
    std::uint64_t offset_ = 0;      // input offset of the next window's first byte
    std::size_t no_line_feed_ = 0;  // bytes at the window's start known to hold no line feed
};

}  // namespace catconv
