#include "conversion.hpp"

#include "field_edit.hpp"
#include "output_format.hpp"
#include "units.hpp"

namespace catconv {

namespace {

// The columns, taken from the format text. Each item's column is checked to be of its kind.
constexpr edit_descriptor col_year = output_layout[0];
constexpr edit_descriptor col_imonth = output_layout[1];
constexpr edit_descriptor col_iday = output_layout[2];
constexpr edit_descriptor col_ihour = output_layout[3];
constexpr edit_descriptor col_iminute = output_layout[4];
constexpr edit_descriptor col_second = output_layout[5];
constexpr edit_descriptor col_latitude = output_layout[6];
constexpr edit_descriptor col_longitude = output_layout[7];
constexpr edit_descriptor col_depth = output_layout[8];
constexpr edit_descriptor col_magnitude = output_layout[9];

static_assert(col_year.kind == edit_kind::integer && col_imonth.kind == edit_kind::integer &&
              col_iday.kind == edit_kind::integer && col_ihour.kind == edit_kind::integer &&
              col_iminute.kind == edit_kind::integer);
static_assert(col_second.kind == edit_kind::fixed && col_latitude.kind == edit_kind::fixed &&
              col_longitude.kind == edit_kind::fixed && col_depth.kind == edit_kind::fixed &&
              col_magnitude.kind == edit_kind::fixed);

/// Reads the next record with the general reader, window after window. Kept out of line: the
/// reader's state is large and most records never need it.
[[gnu::noinline]] read_status read_event_general(input_unit& in, event_fields& fields) {
    record_reader reader;
    reader.start();
    for (;;) {
        const input_window w = in.window();
        const read_result r = reader.parse(w.data, w.size, w.final, fields);
        in.consume(r.consumed);
        if (r.status != read_status::need_more) return r.status;
        in.fill();
    }
}

/// Reads the next record from unit 10 into the fields.
read_status read_event(input_unit& in, event_fields& fields) {
    // Most records are one short plain line already in the buffer; then a plain line of any
    // length, reading more if the line goes on past the bytes at hand.
    const input_window at_hand = in.window();
    if (const char* next = read_plain_record_vector(at_hand.data, at_hand.size, fields)) {
        in.consume(static_cast<std::size_t>(next - at_hand.data));
        return read_status::ok;
    }
    if (const char* line_end = in.find_line_end()) {
        const input_window w = in.window();
        // The vector way has seen these bytes already unless more were read in for the line.
        const bool read_more = w.data != at_hand.data || w.size != at_hand.size;
        const char* next = read_more ? read_plain_record(w.data, line_end, fields)
                                     : read_plain_record_scalar(w.data, line_end, fields);
        if (next != nullptr) {
            in.consume(static_cast<std::size_t>(next - w.data));
            return read_status::ok;
        }
    }
    return read_event_general(in, fields);
}

}  // namespace

void format_record(char* out, const event_fields& f, const derived_integers& d) {
    char* p = out;
    p = edit_integer(p, d.year, col_year.width);
    p = edit_integer(p, d.imonth, col_imonth.width);
    p = edit_integer(p, d.iday, col_iday.width);
    p = edit_integer(p, d.ihour, col_ihour.width);
    p = edit_integer(p, d.iminute, col_iminute.width);
    p = edit_fixed(p, f.second, col_second.width, col_second.decimals);
    p = edit_fixed(p, f.latitude, col_latitude.width, col_latitude.decimals);
    p = edit_fixed(p, f.longitude, col_longitude.width, col_longitude.decimals);
    p = edit_fixed(p, f.depth, col_depth.width, col_depth.decimals);
    p = edit_fixed(p, f.magnitude, col_magnitude.width, col_magnitude.decimals);
    *p = '\n';
}

}  // namespace catconv

void MAIN__() {
    using namespace catconv;
    // One set of fields for the whole run; 0 until a record stores into them.
    static event_fields fields;
    input_unit& in = unit10();
    output_unit& out = unit11();
    for (;;) {
        const read_status status = read_event(in, fields);
        if (status == read_status::end_of_file) stop();
        if (status == read_status::bad_record) continue;  // skipped without a message
        format_record(out.reserve_record(), fields, derive(fields));
        out.commit_record();
    }
}
