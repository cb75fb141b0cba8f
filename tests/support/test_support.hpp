// Helpers shared by the tests: an in-memory conversion cycle over windows of any size.
#pragma once

#include "catalogue_check.hpp"
#include "chunk_conversion.hpp"
#include "cycle.hpp"
#include "decimal_line.hpp"
#include "line_edit.hpp"
#include "output_format.hpp"
#include "path_reader.hpp"
#include "record_reader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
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

/// Windows of a catalogue held in memory (followed by the reader's padding) that grow by `step`
/// bytes, as the unit layer's blocks do, in a buffer of `capacity` bytes (0: unbounded).
class memory_source {
public:
    memory_source(std::string_view padded, std::size_t size, std::size_t step, std::size_t capacity)
        : data_(padded.data()), size_(size), step_(step), capacity_(capacity), avail_(std::min(step, size)) {}
    input_window window() const noexcept {
        std::size_t n = avail_ - pos_;
        const bool full = capacity_ != 0 && n >= capacity_;
        if (full) n = capacity_;
        return {data_ + pos_, n, pos_ + n == size_, full};
    }
    void consume(std::size_t n) noexcept {
        pos_ += n;
        avail_ = std::max(avail_, std::min(pos_ + step_, size_));
    }
    io_error fill(std::uint64_t) noexcept {
        avail_ = std::min(std::max(avail_, pos_) + step_, size_);
        return {};
    }
    io_error skip_to(std::uint64_t offset) noexcept {
        pos_ = static_cast<std::size_t>(offset);
        avail_ = std::max(avail_, pos_);
        return {};
    }
    int descriptor() const noexcept { return -1; }

private:
    const char* data_;
    std::size_t size_;
    std::size_t step_;
    std::size_t capacity_;
    std::size_t pos_ = 0;
    std::size_t avail_;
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

/// The converter's cycle with chunks converted ahead, as by workers but in one thread:
/// every chunk of `chunk` bytes after the first (or every other one) is converted ahead and
/// taken where the cycle meets its first line at a record's end. A chunk holds at most
/// `lines_capacity` bytes of lines. `taken`, when given, counts the chunks taken.
inline std::string convert_in_chunks(std::string_view text, std::size_t chunk, bool every_other = false,
                                     std::size_t lines_capacity = chunk_lines_capacity,
                                     std::uint64_t* taken = nullptr) {
    const std::string padded = std::string(text) + std::string(plain_record_padding, '\0');
    memory_source in(padded, text.size(), text.size() + 1, 0);
    string_sink out;
    event_fields fields;
    record_reader reader(record_reader::values::pending);
    chunks_ahead ahead(std::string_view(padded.data(), text.size()), chunk,
                       every_other ? chunk_choice::every_other : chunk_choice::every, lines_capacity);
    run_cycle(in, out, ahead, reader, fields);
    if (taken != nullptr) *taken = ahead.chunks_taken();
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
