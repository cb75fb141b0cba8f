// The exact editors' output line: each column edited by its I or F descriptor.
#include "exact_line.hpp"

#include "field_edit.hpp"
#include "output_format.hpp"

#include <cstddef>

namespace catconv {

namespace {

// Each column's edit is of its kind: the integers first, in the order of derived_integers.
constexpr bool columns_agree() {
    for (std::size_t c = 0; c < line_items; ++c) {
        const bool integer = c < 5;
        if ((output_layout[c].kind == edit_kind::integer) != integer) return false;
        if ((output_sources[c].rule != column_rule::f_edited) != integer) return false;
    }
    return true;
}
static_assert(columns_agree());

}  // namespace

void format_record(char* out, const event_fields& f, const derived_integers& d) noexcept {
    const std::int32_t integers[] = {d.year, d.imonth, d.iday, d.ihour, d.iminute};
    char* p = out;
#pragma GCC unroll 10
    for (std::size_t c = 0; c < line_items; ++c) {
        const edit_descriptor& e = output_layout[c];
        p = output_sources[c].rule == column_rule::f_edited
                ? edit_fixed(p, f.*read_order[output_sources[c].value], e.width, e.decimals)
                : edit_integer(p, integers[c], e.width);
    }
    *p = '\n';
}

}  // namespace catconv
