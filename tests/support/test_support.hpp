// Helpers shared by the tests: an in-memory conversion cycle over windows of any size.
#pragma once

#include "catalogue_check.hpp"
#include "chunk_producer.hpp"
#include "chunk_ring.hpp"
#include "chunk_rule.hpp"
#include "cycle.hpp"
#include "decimal_line.hpp"
#include "line_edit.hpp"
#include "output_format.hpp"
#include "path_reader.hpp"
#include "record_reader.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace catconv::test {

/// One plain catalogue line of random, realistic values: longitude, latitude, decimal year,
/// month, day, magnitude, depth, hour, minute, second.
inline std::string random_event_line(std::mt19937_64& rng) {
    char line[160];
    std::snprintf(line, sizeof line, "%.4f %.4f %.6f %d %d %.1f %.2f %d %d %.2f\n",
                  static_cast<double>(static_cast<int>(rng() % 3600000) - 1800000) / 1e4,
                  static_cast<double>(static_cast<int>(rng() % 1800000) - 900000) / 1e4,
                  1900.0 + static_cast<double>(rng() % 126000000) / 1e6, static_cast<int>(1 + rng() % 12),
                  static_cast<int>(1 + rng() % 31), static_cast<double>(rng() % 90) / 10.0,
                  static_cast<double>(rng() % 70000) / 100.0, static_cast<int>(rng() % 24),
                  static_cast<int>(rng() % 60), static_cast<double>(rng() % 6000) / 100.0);
    return line;
}

struct memory_run {
    std::size_t chunk = 0;            // window growth step; 0: the whole input at once
    read_path path = read_path::any;  // general_only: never the plain fast paths
    std::size_t capacity = 0;         // the buffer's size, which makes a window full; 0: unbounded
    bool decimal_lines = true;        // plain lines edited from their digits, as the converter does
};

/// Windows of a catalogue held in memory, in a buffer of its own, as input_unit has them: each
/// fill moves the unread bytes to the buffer's front, overwrites the rest of it (so that a pointer
/// into an earlier window reads other bytes, as it does in the unit's buffer), and reads up to
/// `step` more bytes after them, into a buffer of `capacity` bytes (0: the whole text). The window
/// becomes final at the fill that finds no more bytes, and is full when it fills the buffer.
class memory_source {
public:
    memory_source(std::string_view padded, std::size_t size, std::size_t step, std::size_t capacity)
        : text_(padded.data()),
          size_(size),
          step_(std::max<std::size_t>(step, 1)),
          capacity_(capacity != 0 ? capacity : std::max<std::size_t>(size, 1)),
          buffer_(capacity_ + plain_record_padding, overwritten) {
        fill(0);
    }
    input_window window() const noexcept {
        return {buffer_.data() + pos_, lim_ - pos_, final_, lim_ - pos_ == capacity_};
    }
    void consume(std::size_t n) noexcept { pos_ += n; }
    io_error fill(std::uint64_t) noexcept {
        if (final_) return {};
        std::memmove(buffer_.data(), buffer_.data() + pos_, lim_ - pos_);
        base_ += pos_;
        lim_ -= pos_;
        pos_ = 0;
        std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(lim_), buffer_.end(), overwritten);
        if (lim_ == capacity_) std::abort();  // the reader asks for more only of a window that is not full
        const std::size_t n = std::min({step_, capacity_ - lim_, size_ - static_cast<std::size_t>(base_ + lim_)});
        if (n == 0) {
            final_ = true;
            return {};
        }
        std::memcpy(buffer_.data() + lim_, text_ + base_ + lim_, n);
        lim_ += n;
        return {};
    }
    io_error skip_to(std::uint64_t offset) noexcept {
        if (offset <= base_ + lim_) {
            pos_ = static_cast<std::size_t>(offset - base_);
        } else {
            base_ = offset;
            pos_ = lim_ = 0;
        }
        return {};
    }
    int descriptor() const noexcept { return -1; }

private:
    static constexpr char overwritten = '7';  // a digit, so that a stale value reads as another number
    const char* text_;
    std::size_t size_;
    std::size_t step_;
    std::size_t capacity_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t lim_ = 0;
    std::uint64_t base_ = 0;  // input offset of buffer_[0]
    bool final_ = false;
};

/// Output lines collected in memory.
class string_sink {
public:
    char* reserve_record() noexcept { return line_; }
    void commit_record() { text.append(line_, output_record_size); }
    bool append_records(const char* records, std::size_t size) {
        text.append(records, size);
        return true;
    }
    io_error failure() const noexcept { return {}; }
    std::string text;

private:
    char line_[output_record_size + output_record_slack];
};

/// Runs the converter's cycle over `text` held in memory, handing the reader windows that grow
/// by `chunk` bytes, as the unit layer does with blocks. Returns the output text.
inline std::string convert_in_memory(std::string_view text, memory_run run = {}, event_fields* fields_out = nullptr) {
    // A copy with the padding the plain path may read past a line end.
    const std::string padded = std::string(text) + std::string(plain_record_padding, '\0');
    memory_source in(padded, text.size(), run.chunk == 0 ? text.size() + 1 : run.chunk, run.capacity);
    string_sink out;
    event_fields fields;
    path_reader reader(run.path, run.decimal_lines ? record_reader::values::pending : record_reader::values::stored);
    chunks_ahead none;
    run_cycle(in, out, none, reader, fields);
    reader.settle(fields);
    if (fields_out != nullptr) *fields_out = fields;
    return std::move(out.text);
}

/// Reads every record of `text` (followed by the reader's padding) in one final window and calls
/// on_record(result, pos) after each, where pos, the offset to go on from, may be moved on.
template <class on_record_t>
void for_each_record(std::string_view text, const char* padded, record_reader& reader, event_fields& fields,
                     on_record_t on_record) {
    std::size_t pos = 0;
    for (;;) {
        const read_result r = reader.read({padded + pos, text.size() - pos, true, false}, fields);
        pos += r.consumed;
        if (r.status == read_status::end_of_file) return;
        on_record(r, pos);
    }
}

/// Which chunks a test converts ahead in memory.
enum class chunk_choice : std::uint8_t {
    every,        ///< every chunk after the first
    every_other,  ///< 1, 3, 5, ...
};

/// The chunks of `chunk` bytes of a catalogue held in memory (followed by the reader's padding),
/// as a test's producer for a ring: every one after the first, or every other one. Counts the
/// chunks it converts, each chunk apart, so that a test can tell one converted twice or never.
class memory_chunks final : public chunk_producer {
public:
    memory_chunks(std::string_view text, std::size_t chunk, chunk_choice choice, unsigned workers = 0)
        : text_(text),
          chunk_(chunk),
          choice_(choice),
          workers_(workers),
          converted_(std::max<std::size_t>(text.size() / std::max<std::size_t>(chunk, 1) + 2, 1)) {}
    unsigned input_ready(int) noexcept override { return workers_; }
    std::uint64_t chunk_start(std::uint64_t n) const noexcept override {
        const std::uint64_t start = (choice_ == chunk_choice::every_other ? 2 * n + 1 : n + 1) * chunk_;
        return start < text_.size() ? start : no_offset;
    }
    std::unique_ptr<chunk_converter> converter(const record_reader* shapes_of) override {
        return std::make_unique<converter_of>(*this, shapes_of);
    }
    /// How often chunk n was converted.
    unsigned times_converted(std::uint64_t n) const noexcept { return converted_[n].load(); }
    std::uint64_t chunks() const noexcept {
        std::uint64_t n = 0;
        while (chunk_start(n) != no_offset) ++n;
        return n;
    }

private:
    class converter_of final : public chunk_converter {
    public:
        converter_of(memory_chunks& from, const record_reader* shapes_of)
            : from_(from),
              reader_(shapes_of != nullptr ? record_reader(*shapes_of, record_reader::values::pending)
                                           : record_reader(record_reader::values::pending)) {}
        void convert(std::uint64_t n, converted_chunk& into) noexcept override {
            const std::uint64_t offset = from_.chunk_start(n);
            const std::size_t got = std::min<std::size_t>(from_.chunk_ + 1, from_.text_.size() - (offset - 1));
            convert_chunk(from_.text_.data() + offset - 1, got, offset, into, reader_);
            from_.converted_[n].fetch_add(1);
        }

    private:
        memory_chunks& from_;
        record_reader reader_;
    };
    std::string_view text_;
    std::size_t chunk_;
    chunk_choice choice_;
    unsigned workers_;
    std::vector<std::atomic<unsigned>> converted_;
};

/// How a test converts a catalogue in chunks.
struct chunk_run {
    bool every_other = false;                           ///< every other chunk only
    std::size_t lines_capacity = chunk_lines_capacity;  ///< bytes of lines a chunk holds at most
    unsigned workers = 0;   ///< threads converting ahead; 0: the cycle converts each chunk ahead itself
    std::size_t slots = 0;  ///< the ring's slots (0: the converter's count)
    std::chrono::milliseconds give_up_after{0};  ///< see ring_options (0: no limit)
    std::uint64_t* taken = nullptr;              ///< when given: the chunks taken into the cycle
};

/// The converter's cycle with chunks converted ahead by a ring over the catalogue in memory: every
/// chunk of `chunk` bytes after the first (or every other one) is converted ahead and taken where
/// the cycle meets its first line at a record's end. With no worker, in the cycle's thread, the
/// same on every run.
template <class check_t = std::nullptr_t>
inline std::string convert_in_chunks(std::string_view text, std::size_t chunk, chunk_run run = {},
                                     check_t check = nullptr) {
    const std::string padded = std::string(text) + std::string(plain_record_padding, '\0');
    memory_source in(padded, text.size(), text.size() + 1, 0);
    string_sink out;
    event_fields fields;
    record_reader reader(record_reader::values::pending);
    memory_chunks chunks(std::string_view(padded.data(), text.size()), chunk,
                         run.every_other ? chunk_choice::every_other : chunk_choice::every, run.workers);
    {
        chunks_ahead ahead(chunks, {.lines_capacity = run.lines_capacity,
                                    .slots = run.slots,
                                    .cycle_converts_unclaimed = run.workers == 0,
                                    .join_workers = true,
                                    .give_up_after = run.give_up_after});
        ahead.input_ready(-1);
        run_cycle(in, out, ahead, reader, fields);
        if (run.taken != nullptr) *run.taken = ahead.chunks_taken();
        if constexpr (!std::is_same_v<check_t, std::nullptr_t>) check(chunks, ahead);
    }
    return std::move(out.text);
}

/// What the catalogue check says of `text` held in memory, read by the check's own loop in windows
/// that grow by `chunk` bytes (0: all at once).
struct check_report {
    std::vector<finding> findings;
    check_summary summary;
};

inline check_report check_in_memory(std::string_view text, std::size_t chunk = 0) {
    const std::string padded = std::string(text) + std::string(plain_record_padding, '\0');
    check_report report;
    catalogue_checker checker([&](const finding& f) { report.findings.push_back(f); });
    memory_source in(padded, text.size(), chunk == 0 ? text.size() + 1 : chunk, 0);
    check_all(in, checker, [] { return false; });
    report.summary = checker.summary();
    return report;
}

/// The fields that the check's "inherited" findings name, one mask per finding, in order.
inline std::vector<std::uint16_t> reported_inherited(const check_report& report) {
    std::vector<std::uint16_t> masks;
    for (const finding& f : report.findings) {
        if (f.code != "inherited") continue;
        std::uint16_t mask = 0;
        for (int i = 0; i < record_values; ++i) {
            const std::string named = std::string(field_names[static_cast<std::size_t>(i)]) + " (";
            if (f.message.find(named) != std::string::npos) mask = static_cast<std::uint16_t>(mask | 1U << i);
        }
        masks.push_back(mask);
    }
    return masks;
}

/// Per converted event, the fields its record did not store, seen from outside the reader: each
/// record starts with every field holding a NaN, which no value text reads as.
inline std::vector<std::uint16_t> kept_fields(std::string_view text) {
    const std::string padded = std::string(text) + std::string(plain_record_padding, '\0');
    std::vector<std::uint16_t> kept;
    record_reader reader;
    event_fields fields;
    const auto tag = [&] {
        for (auto m : read_order) fields.*m = std::numeric_limits<float>::quiet_NaN();
    };
    tag();
    for_each_record(text, padded.data(), reader, fields, [&](const read_result& r, std::size_t&) {
        if (r.status == read_status::ok) {
            std::uint16_t mask = 0;
            for (int i = 0; i < record_values; ++i) {
                if (std::isnan(fields.*read_order[i])) mask = static_cast<std::uint16_t>(mask | 1U << i);
            }
            kept.push_back(mask);
        }
        tag();
    });
    return kept;
}

}  // namespace catconv::test
