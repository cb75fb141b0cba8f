// Helpers shared by the tests: an in-memory conversion cycle over windows of any size.
#pragma once

#include "catalogue_check.hpp"
#include "chunk_conversion.hpp"
#include "decimal_line.hpp"
#include "line_edit.hpp"
#include "output_format.hpp"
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

/// Runs the read-derive-write cycle over `input` held in memory, handing the reader windows that
/// grow by `chunk` bytes, as the unit layer does with blocks. Returns the output text.
inline std::string convert_in_memory(std::string_view text, memory_run run = {}, event_fields* fields_out = nullptr) {
    // A copy with the padding the plain path may read past a line end.
    const std::string padded = std::string(text) + std::string(plain_record_padding, '\0');
    const std::string_view input(padded.data(), text.size());
    const std::size_t step = run.chunk == 0 ? input.size() + 1 : run.chunk;
    std::string out;
    event_fields fields;
    record_reader reader(run.decimal_lines ? record_reader::values::pending : record_reader::values::stored);
    std::size_t pos = 0;
    std::size_t avail = std::min(step, input.size());
    for (;;) {
        std::size_t size = avail - pos;
        const bool full = run.capacity != 0 && size >= run.capacity;
        if (full) size = run.capacity;
        const input_window w{input.data() + pos, size, pos + size == input.size(), full};
        const read_result r = reader.read(w, fields, run.path);
        pos += r.consumed;
        if (r.status == read_status::need_more) {
            avail = std::min(std::max(avail, pos) + step, input.size());
            continue;
        }
        if (r.status == read_status::end_of_file) break;
        avail = std::max(avail, std::min(pos + step, input.size()));
        if (r.status == read_status::bad_record) continue;
        char line[output_record_size + decimal_line_slack];
        edit_event(line, r, reader, fields);
        out.append(line, output_record_size);
    }
    reader.settle(fields);
    if (fields_out != nullptr) *fields_out = fields;
    return out;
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

/// The cycle with chunks converted ahead, as the converter runs it on two cores, but in one
/// thread: every chunk of `chunk` bytes after the first (or every other one) is converted ahead
/// and taken where the cycle meets its first line at a record's end. A chunk holds at most
/// `lines_capacity` bytes of lines.
inline std::string convert_in_chunks(std::string_view text, std::size_t chunk, bool every_other = false,
                                     std::size_t lines_capacity = chunk_lines_capacity) {
    const std::string padded = std::string(text) + std::string(plain_record_padding, '\0');
    std::string out;
    event_fields fields;
    record_reader reader(record_reader::values::pending);
    record_reader ahead(record_reader::values::pending);
    converted_chunk converted(lines_capacity);
    std::uint64_t k = 1;
    bool looked = false;  // `converted` is chunk k
    for_each_record(text, padded.data(), reader, fields, [&](const read_result& r, std::size_t& pos) {
        if (r.status == read_status::ok) {
            char line[output_record_size + decimal_line_slack];
            edit_event(line, r, reader, fields);
            out.append(line, output_record_size);
        }
        while (k * chunk < text.size() && reader.offset() >= k * chunk) {
            const std::size_t start = k * chunk;
            if (!looked) {
                convert_chunk(padded.data() + start - 1, std::min(chunk + 1, text.size() - start + 1), start, converted,
                              ahead);
                looked = true;
            }
            if (converted.usable && reader.offset() < converted.begin) break;  // its first line is to come
            reader.settle(fields);
            if (take_chunk(converted, reader.offset(), fields)) {
                out.append(converted.lines.data(), converted.lines.size());
                pos = converted.end;
                reader.resume_at(converted.end);
            }
            k += every_other ? 2 : 1;
            looked = false;
        }
    });
    return out;
}

/// What the catalogue check says of `text` held in memory, read in windows that grow by `chunk`
/// bytes (0: all at once).
struct check_report {
    std::vector<finding> findings;
    check_summary summary;
};

inline check_report check_in_memory(std::string_view text, std::size_t chunk = 0) {
    const std::string padded = std::string(text) + std::string(plain_record_padding, '\0');
    check_report report;
    catalogue_checker checker([&](const finding& f) { report.findings.push_back(f); });
    const std::size_t step = chunk == 0 ? text.size() + 1 : chunk;
    std::size_t pos = 0;
    std::size_t avail = std::min(step, text.size());
    for (;;) {
        const read_result r = checker.step({padded.data() + pos, avail - pos, avail == text.size(), false});
        pos += r.consumed;
        if (r.status == read_status::end_of_file) break;
        if (r.status == read_status::need_more) {
            avail = std::min(std::max(avail, pos) + step, text.size());
        } else {
            avail = std::max(avail, std::min(pos + step, text.size()));
        }
    }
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
