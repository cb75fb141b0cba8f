// Editing an event's line: from the plain line's digits where proven exact, else from the fields.
#include "line_edit.hpp"

#include "decimal_line.hpp"

namespace catconv {

void edit_event(char* out, const plain_line* pending, record_reader& reader, event_fields& fields) noexcept {
    if (pending != nullptr && edit_plain_line(*pending, out)) return;
    reader.settle(fields);
    format_record(out, fields);
}

}  // namespace catconv
