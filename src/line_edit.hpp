// Editing an event's line: the 54-character record of the event a read just ended, from a plain
// line's digits where that is proven exact (decimal_line.hpp), from the fields by the exact I and
// F editors otherwise (exact_line.hpp). The cycle, and so the chunks converted ahead and the
// catalogue check, edit their lines here.
#pragma once

#include "decimal_line.hpp"
#include "exact_line.hpp"
#include "record.hpp"
#include "record_reader.hpp"

namespace catconv {

/// Edits the output record of the event a read just ended by the exact editors, having settled
/// the reader's pending values into the fields. out must have decimal_line_slack writable bytes
/// after the record.
void edit_event_exactly(char* out, record_reader& reader, event_fields& fields) noexcept;

/// Edits the output record of the event a read just ended with ok, `pending` being what the read
/// said of its values: from the digits of that plain line where that is proven exact
/// (decimal_line.hpp), otherwise from the fields, which it then settles. out must have
/// decimal_line_slack writable bytes after the record.
inline void edit_event(char* out, const plain_line* pending, record_reader& reader, event_fields& fields) noexcept {
    if (pending != nullptr && edit_plain_line(*pending, out)) return;
    edit_event_exactly(out, reader, fields);
}

}  // namespace catconv
