// Editing an event's line the exact way, from its fields.
#include "line_edit.hpp"

namespace catconv {

void edit_event_exactly(char* out, record_reader& reader, event_fields& fields) noexcept {
    reader.settle(fields);
    format_record(out, fields);
}

}  // namespace catconv
