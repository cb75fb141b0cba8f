// The properties the fuzz targets check, one function per target. Any difference aborts, so the
// same functions replay the regression corpus under the ordinary test build.
#pragma once

#include "line_edit.hpp"
#include "output_format.hpp"
#include "path_reader.hpp"
#include "plain_record.hpp"
#include "record_reader.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace catconv::fuzzing {

using test::path_reader;
using test::read_path;

[[noreturn]] inline void fuzz_failure(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void require(bool ok, const char* what) {
    if (!ok) fuzz_failure(what);
}

inline bool same_fields(const event_fields& a, const event_fields& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

/// Whether two reads tell the same of their record.
inline bool same_result(const read_result& a, const read_result& b) {
    const record_account& x = a.account;
    const record_account& y = b.account;
    return a.status == b.status && a.stored == b.stored && x.reason == y.reason && x.byte == y.byte &&
           x.first_line_fields == y.first_line_fields && x.fields_filled == y.fields_filled &&
           x.ended_by_slash == y.ended_by_slash && x.trailing_text == y.trailing_text && x.start == y.start &&
           x.flaw == y.flaw && x.line_feeds == y.line_feeds && x.line_feeds_before_start == y.line_feeds_before_start &&
           x.line_feeds_before_flaw == y.line_feeds_before_flaw && x.flaw_line_start == y.flaw_line_start;
}

/// Reads one record from text[pos, n) in windows that grow by `step` bytes (0: all at once).
/// need_more must leave the window's unread bytes to the next call, and the general path must
/// take its whole window then.
inline read_result read_record(path_reader& reader, const char* text, std::size_t n, std::size_t& pos, std::size_t step,
                               read_path path, event_fields& fields) {
    std::size_t avail = step == 0 ? n : std::min(n, pos + step);
    for (;;) {
        const input_window w{text + pos, avail - pos, avail == n, false};
        const read_result r = reader.read(w, fields);
        pos += r.consumed;
        if (r.status != read_status::need_more) return r;
        require(!w.final, "need_more from a final window");
        require(path == read_path::any || r.consumed == w.size, "need_more left bytes of its window");
        avail = std::min(n, std::max(avail, pos) + std::max<std::size_t>(step, 1));
    }
}

/// The cache of line shapes, for each instruction set, takes the line the vector way takes and finds
/// its values at the same places. The caches live across inputs, so that shapes meet shapes of
/// other inputs in their sets.
inline void check_shape_caches(const char* text, std::size_t available) {
    static plain_shape_cache caches[2];
    plain_line seen;
    const bool vector = read_plain_line_vector(text, available, seen, vector_isa::baseline);
    const vector_isa isas[] = {vector_isa::baseline, vector_isa::avx2};
    for (int k = 0; k < (processor_has_avx2_bmi2() ? 2 : 1); ++k) {
        plain_line cached;
        const bool took = read_plain_line_cached(text, available, cached, caches[k], isas[k]);
        require(took == vector, "the shape cache took another line than the vector way");
        if (!took) continue;
        require(cached.next == seen.next && cached.negative == seen.negative &&
                    std::memcmp(cached.from, seen.from, sizeof seen.from) == 0 &&
                    std::memcmp(cached.length, seen.length, sizeof seen.length) == 0 &&
                    std::memcmp(cached.point, seen.point, sizeof seen.point) == 0,
                "the shape cache put the values elsewhere");
    }
}

/// The record reader: read record after record, by the general path in one window and in
/// windows of a step picked by the first byte, and by any path the same two ways; every read
/// must tell the same, and every plain way that takes a record must give what the general path
/// gives.
inline void check_reader(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const std::size_t step = 1 + data[0] % 64;
    const std::string padded =
        std::string(reinterpret_cast<const char*>(data) + 1, size - 1) + std::string(plain_record_padding, '\0');
    const std::size_t n = size - 1;
    const char* const text = padded.data();
    struct way {
        std::size_t step;
        read_path path;
        path_reader reader{path};
        event_fields fields;
        std::size_t pos = 0;
    };
    way ways[] = {
        {0, read_path::general_only}, {step, read_path::general_only}, {0, read_path::any}, {step, read_path::any}};
    for (int records = 0; records < 100000; ++records) {
        // The plain ways first, each on its own copy of the fields.
        const std::size_t pos = ways[0].pos;
        const void* nl = std::memchr(text + pos, '\n', n - pos);
        event_fields plain[3] = {ways[0].fields, ways[0].fields, ways[0].fields};
        const char* plain_next[3] = {nullptr, nullptr, nullptr};
        plain_next[0] = read_plain_record_vector(text + pos, n - pos, plain[0], vector_isa::baseline);
        if (processor_has_avx2_bmi2()) {
            plain_next[1] = read_plain_record_vector(text + pos, n - pos, plain[1], vector_isa::avx2);
        }
        if (nl != nullptr) plain_next[2] = read_plain_record_scalar(text + pos, static_cast<const char*>(nl), plain[2]);
        check_shape_caches(text + pos, n - pos);

        read_result results[4];
        for (int k = 0; k < 4; ++k) {
            results[k] = read_record(ways[k].reader, text, n, ways[k].pos, ways[k].step, ways[k].path, ways[k].fields);
        }
        const read_result& general = results[0];
        for (int k = 1; k < 4; ++k) {
            require(same_result(results[k], general), "a path or windows changed what a read tells");
            require(ways[k].pos == ways[0].pos, "a path or windows changed where the record ends");
            require(same_fields(ways[k].fields, ways[0].fields), "a path or windows changed the values");
        }
        for (int k = 0; k < 3; ++k) {
            if (plain_next[k] == nullptr) continue;
            require(general.status == read_status::ok, "a plain way took a record the general path rejects");
            require(plain_next[k] == text + ways[0].pos, "a plain way ended the record elsewhere");
            require(same_fields(plain[k], ways[0].fields), "a plain way read other values");
        }
        if (general.status == read_status::end_of_file) return;
    }
}

/// The catalogue check's idea of records is the converter's: it counts as many events as the
/// converter writes lines, and the fields it says each event inherits are the ones the reader
/// left untouched, seen from outside through NaN-tagged fields.
inline void check_agrees_with_conversion(std::string_view input, const std::string& output, std::size_t chunk) {
    // Lines that hold anything but blanks and tabs.
    std::uint64_t lines_with_values = 0;
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t end = std::min(input.find('\n', at), input.size());
        if (input.substr(at, end - at).find_first_not_of(" \t") != std::string_view::npos) ++lines_with_values;
        at = end + 1;
    }
    for (const std::size_t c : {std::size_t{0}, chunk}) {
        const test::check_report report = test::check_in_memory(input, c);
        const check_summary& s = report.summary;
        require(s.converted * output_record_size == output.size(), "the check counts other events");
        // Each such line is a converted event's, a lost record's or a text line, and only one.
        require(s.event_lines + s.lost_lines + s.headers + s.text_lines == lines_with_values,
                "the check's accounting misses lines or counts some twice");
        require(s.event_lines >= s.converted && s.merged <= s.converted && s.lost_lines >= s.skipped + s.dropped,
                "the check counts more events than their lines hold");
        std::vector<std::uint16_t> kept;
        for (const std::uint16_t mask : test::kept_fields(input)) {
            if (mask != 0) kept.push_back(mask);
        }
        require(test::reported_inherited(report) == kept, "the check reports other inherited fields");
        require(s.codes[static_cast<std::size_t>(finding_code::inherited)] == kept.size(),
                "the check counts other events with inherited fields");
    }
}

/// Whether a line has the layout: 54 characters of the field alphabet and a line feed.
inline bool is_output_line(std::string_view line) {
    if (line.size() != output_record_size || line.back() != '\n') return false;
    for (char ch : line.substr(0, output_record_size - 1)) {
        if (std::strchr(" 0123456789-.*infa", ch) == nullptr || ch == '\0') return false;
    }
    return true;
}

/// The whole in-process conversion: any input converts without fault into whole lines of the
/// layout, the same whether the plain path is tried or not and however the input is cut into
/// windows (the first byte picks the step).
inline void check_conversion(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const std::size_t chunk = 1 + data[0] % 64;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    using catconv::test::convert_in_memory;
    const std::string reference = convert_in_memory(input, {0, read_path::general_only});
    require(reference.size() % output_record_size == 0, "a partial line");
    for (std::size_t i = 0; i < reference.size(); i += output_record_size) {
        require(is_output_line(std::string_view(reference).substr(i, output_record_size)), "a line off the layout");
    }
    require(convert_in_memory(input, {0, read_path::any}) == reference, "the plain path changed the output");
    require(convert_in_memory(input, {chunk, read_path::any}) == reference, "windows changed the output");
    require(convert_in_memory(input, {chunk, read_path::general_only}) == reference,
            "windows changed the general path's output");
    require(convert_in_memory(input, {chunk, read_path::any, 64}) == reference, "a full buffer changed the output");
    require(convert_in_memory(input, {chunk, read_path::any, 0, false}) == reference,
            "editing plain lines from their digits changed the output");
    require(test::convert_in_chunks(input, chunk) == reference, "chunks converted ahead changed the output");
    require(test::convert_in_chunks(input, chunk, {.every_other = true}) == reference,
            "every other chunk ahead changed the output");
    check_agrees_with_conversion(input, reference, chunk);
}

}  // namespace catconv::fuzzing
