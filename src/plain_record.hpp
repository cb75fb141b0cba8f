// The plain-record fast paths. They recognise the common shape of a record and nothing else:
// ten plain decimals ([sign] digits [. digits], at most 7 digits on each side of the point, no
// exponent, no repeat count) on one line, separated by blanks, tabs or a single comma, with
// nothing after the tenth but blanks and the carriage return of a CRLF line. For such
// a line every rule of the general grammar reads one way: white space and one comma separate,
// no value is null, the tenth value ends the record and the rest of its line is discarded. Any
// other line is not taken and goes to the general grammar, whose result is the same by
// construction (tests and fuzz targets compare them on the same inputs).
//
// Callers go through record_reader::read; these are exposed for the tests that compare paths.
#pragma once

#include "line_plan.hpp"
#include "record.hpp"

#include <cstddef>
#include <cstdint>

namespace catconv {

/// A plain line found by the vector way, its values not converted yet: where each value's
/// digits stand. Valid while the bytes of the line are.
struct plain_line {
    const char* text;                    ///< the line
    const char* next;                    ///< the first byte of the next line
    std::uint8_t from[record_values];    ///< offset of the value's first digit or point, after its sign
    std::uint8_t length[record_values];  ///< its digits and point
    std::uint8_t point[record_values];   ///< offset of its point from `from`; `length` when it has none
    std::uint16_t negative;              ///< bit i: value i has a minus sign
    // With the cached way only: the line's '0' and '9' bytes, one bit each, and the line editor's
    // plan for its shape, kept in the cache entry of the shape.
    std::uint64_t zeros = 0;
    std::uint64_t nines = 0;
    std::uint64_t digits = 0;
    line_plan* plan = nullptr;
};

/// The instruction sets the vector ways are built for: the x86-64 baseline, and processors with
/// AVX2 and the BMI1 and BMI2 bit instructions. `chosen`: the second where
/// processor_has_avx2_bmi2(); tests name each.
enum class vector_isa : std::uint8_t { chosen, baseline, avx2 };
bool processor_has_avx2_bmi2() noexcept;

/// The vector way without converting: finds the line's ten plain values. Exactly the lines the
/// vector way takes.
bool read_plain_line_vector(const char* text, std::size_t available, plain_line& line,
                            vector_isa isa = vector_isa::chosen) noexcept;

/// Line shapes seen before and where their values stand (see read_plain_line_cached).
struct plain_shape_cache {
    // Sets of two entries: a new shape goes to the entry of its set not used last, evicting the
    // shape there (a pending line whose plan points at it has been edited by then).
    static constexpr int set_bits = 11;
    static constexpr std::size_t slots = std::size_t{2} << set_bits;
    /// A line's shape: the class of each byte through its line feed (plain_line_classes.inc), the
    /// digits' values left out, then zero bytes. All zero: no shape (every line has its line feed).
    struct alignas(64) shape {
        std::uint8_t classes[64];
    };
    /// Where the values of a line of the shape stand: plain_line's from, length, point and
    /// negative, as they lie there, so that one copy moves them.
    struct places {
        std::uint8_t from[record_values];
        std::uint8_t length[record_values];
        std::uint8_t point[record_values];
        std::uint16_t negative;
    };
    /// A shape's places, its digits (plain_line::digits) and the line editor's plan for it, a
    /// whole number of cache lines.
    struct alignas(64) entry {
        places at;
        std::uint64_t digits;
        line_plan plan;  // made by the line editor at the shape's first line
    };
    /// The shapes, their entries and the sets' choices start as zero bytes, from memory that is
    /// touched only where a shape is kept: no shape, no plan made (an entry gets its places and
    /// `plan.made = false` when a shape takes it).
    plain_shape_cache();
    ~plain_shape_cache();
    plain_shape_cache(const plain_shape_cache&) = delete;
    plain_shape_cache& operator=(const plain_shape_cache&) = delete;
    /// Makes the whole of the cache's memory the process's own now, rather than page by page as
    /// shapes are kept: for a thread that converts beside others, before its first line. A page of
    /// zeros first read, then written, costs a second fault, whose flush of the page interrupts
    /// every other processor the process runs on. Only a matter of speed: where the system cannot,
    /// nothing happens.
    void touch_all() noexcept;

    shape* shapes;            // slots of them
    entry* entries;           // slots of them, entry i for shape i
    std::uint8_t* used_last;  // per set: which of its two entries was used last

private:
    void* memory_;
};

/// The vector way through a cache of line shapes: the same lines, the same places, at a fraction
/// of the cost for a shape seen before.
bool read_plain_line_cached(const char* text, std::size_t available, plain_line& line, plain_shape_cache& cache,
                            vector_isa isa) noexcept;
/// The cached way of the chosen instruction set, picked at start-up.
extern bool (*const chosen_plain_line_cached)(const char*, std::size_t, plain_line&, plain_shape_cache&) noexcept;
/// The same with the chosen instruction set: one call less on the converter's every line.
inline bool read_plain_line_cached(const char* text, std::size_t available, plain_line& line,
                                   plain_shape_cache& cache) noexcept {
    return chosen_plain_line_cached(text, available, line, cache);
}
/// The shape under which the cached way keeps the line at `text`; false when its line feed is not
/// among the bytes at hand within 64 (for the tests: every instruction set must give the same).
bool plain_line_shape(const char* text, std::size_t available, plain_shape_cache::shape& shape,
                      vector_isa isa) noexcept;

/// Converts a plain line's values and stores them, as the vector way does.
void store_plain_line(const plain_line& line, event_fields& fields) noexcept;
/// The value of field i (read order) of a plain line, as store_plain_line stores it.
float plain_line_value(const plain_line& line, int i) noexcept;

/// Each way returns the first byte of the next line when it took the record, having stored its
/// ten values, and nullptr, having stored nothing, when it did not.

/// The scalar way, value by value, for a line of any length. `line_end` points at the line feed
/// that ends the line at `line`; plain_record_padding bytes after it must be readable.
const char* read_plain_record_scalar(const char* line, const char* line_end, event_fields& fields) noexcept;

/// The vector way: the record at text[0, available), taken if its line ends within those bytes
/// and within 64 bytes. The line is classified whole with vector compares, and the line feed is
/// found among those classes. plain_record_padding bytes after the available ones must be
/// readable. Not taken where vector instructions are missing.
const char* read_plain_record_vector(const char* text, std::size_t available, event_fields& fields,
                                     vector_isa isa = vector_isa::chosen) noexcept;

}  // namespace catconv
