// The properties the fuzz targets check, one function per target. Any difference aborts, so the
// same functions replay the regression corpus under the ordinary test build.
#pragma once

#include "conversion.hpp"
#include "list_reader.hpp"
#include "output_format.hpp"
#include "test_support.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace catconv::fuzzing {

[[noreturn]] inline void fuzz_failure(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void require(bool ok, const char* what) {
    if (!ok) fuzz_failure(what);
}

inline bool same_fields(const event_fields& a, const event_fields& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

/// The record reader: read record after record in one window and in windows of a step picked by
/// the first byte; statuses, ends and fields must agree, need_more must take its whole window, and
/// every plain way that takes a record must give what the general reader gives.
inline void check_reader(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const std::size_t step = 1 + data[0] % 64;
    const std::string padded =
        std::string(reinterpret_cast<const char*>(data) + 1, size - 1) + std::string(plain_record_padding, '\0');
    const std::size_t n = size - 1;
    const char* const text = padded.data();
    event_fields whole_fields;
    event_fields cut_fields;
    std::size_t pos = 0;
    for (int records = 0; records < 100000; ++records) {
        // The plain ways first, each on its own copy of the fields.
        const void* nl = std::memchr(text + pos, '\n', n - pos);
        event_fields plain[4] = {whole_fields, whole_fields, whole_fields, whole_fields};
        const char* plain_next[4] = {nullptr, nullptr, nullptr, nullptr};
        plain_next[0] = read_plain_record_vector_baseline(text + pos, n - pos, plain[0]);
        if (processor_has_avx2_bmi2()) plain_next[1] = read_plain_record_vector_avx2(text + pos, n - pos, plain[1]);
        if (nl != nullptr) {
            plain_next[2] = read_plain_record_scalar(text + pos, static_cast<const char*>(nl), plain[2]);
            plain_next[3] = read_plain_record(text + pos, static_cast<const char*>(nl), plain[3]);
        }

        record_reader whole;
        whole.start();
        const read_result w = whole.parse(text + pos, n - pos, true, whole_fields);
        require(w.status != read_status::need_more, "need_more from a final window");

        record_reader cut;
        cut.start();
        std::size_t at = pos;
        read_result c{};
        for (;;) {
            const std::size_t len = std::min(step, n - at);
            c = cut.parse(text + at, len, at + len == n, cut_fields);
            at += c.consumed;
            if (c.status != read_status::need_more) break;
            require(c.consumed == len, "need_more left bytes of its window");
            require(len > 0, "need_more from an empty final window");
        }
        require(c.status == w.status, "windows changed the status");
        require(at == pos + w.consumed, "windows changed where the record ends");
        require(same_fields(whole_fields, cut_fields), "windows changed the values");

        for (int k = 0; k < 4; ++k) {
            if (plain_next[k] == nullptr) continue;
            require(w.status == read_status::ok, "a plain way took a record the general reader rejects");
            require(plain_next[k] == text + pos + w.consumed, "a plain way ended the record elsewhere");
            require(same_fields(plain[k], whole_fields), "a plain way read other values");
        }
        if (w.status == read_status::end_of_file) return;
        pos += w.consumed;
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
    using catconv::testing::convert_in_memory;
    const std::string reference = convert_in_memory(input, {0, false});
    require(reference.size() % output_record_size == 0, "a partial line");
    for (std::size_t i = 0; i < reference.size(); i += output_record_size) {
        require(is_output_line(std::string_view(reference).substr(i, output_record_size)), "a line off the layout");
    }
    require(convert_in_memory(input, {0, true}) == reference, "the plain path changed the output");
    require(convert_in_memory(input, {chunk, true}) == reference, "windows changed the output");
    require(convert_in_memory(input, {chunk, false}) == reference, "windows changed the general reader's output");
}

}  // namespace catconv::fuzzing
