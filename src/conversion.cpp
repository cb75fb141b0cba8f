#include "conversion.hpp"

#include "chunk_conversion.hpp"
#include "diagnostics.hpp"
#include "line_edit.hpp"
#include "record_reader.hpp"
#include "units.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace catconv {

namespace {

// How far the cycle reads into a chunk converted ahead: enough for the record that crosses the
// chunk's start and the chunk's first line, whether the chunk is taken or not.
constexpr std::uint64_t read_past_chunk = 4096;

// The only place the process ends, but for the signal handlers' own path.
[[noreturn]] void end_run(exit_status status) { std::exit(static_cast<int>(status)); }

// Reports a failure of a unit, closes both units (the lines converted so far stay, cut as at a
// normal end) and ends the run.
[[noreturn]] void fail_run(const io_error& e, const io_context& where) {
    report_io_failure(e.step, e.text.empty() ? std::string_view(std::strerror(e.error)) : e.text, where);
    unit10().close();
    const io_error out = unit11().close();
    // Unit 11 already failing has said so; a failure of unit 10 still leaves unit 11 to report.
    if (where.unit != output_context.unit && out.failed()) {
        report_io_failure(out.step, std::strerror(out.error), output_context);
    }
    end_run(exit_status::io_failure);
}

// An allocation the run needs failed: reported in the form of the unit that was at work, or on
// its own line before any unit is connected; then the end of any failure.
[[noreturn]] void fail_out_of_memory() {
    if (unit11().connected()) fail_run({text::step_write, ENOMEM}, output_context);
    if (unit10().descriptor() >= 0) fail_run({text::step_read, ENOMEM}, input_context);
    write_line_to_stderr(text::out_of_memory);
    unit10().close();
    end_run(exit_status::io_failure);
}

// The normal end: closes the units, and reports fort.11 if it could not be completed.
[[noreturn]] void stop() {
    unit10().close();
    const io_error e = unit11().close();
    if (e.failed()) fail_run(e, output_context);
    end_run(exit_status::success);
}

}  // namespace

}  // namespace catconv

namespace {

[[noreturn]] void run_cycle() {
    using namespace catconv;
    // One set of fields for the whole run; 0 until a record stores into them.
    static event_fields fields;
    // Plain lines are edited from their digits where that is proven exact; their values are
    // stored only when a later record or the exact editors need them.
    static record_reader reader(record_reader::values::pending);
    input_unit& in = unit10();
    output_unit& out = unit11();
    // Chunks converted ahead on a second core, taken where the cycle meets them at a record's end.
    static chunk_worker ahead;
    bool ahead_started = false;
    for (;;) {
        const read_result r = reader.read(in.window(), fields);
        in.consume(r.consumed);
        switch (r.status) {
        case read_status::ok: {
            char* line = out.reserve_record();
            if (line == nullptr) fail_run(out.failure(), output_context);
            edit_event(line, r, reader, fields);
            out.commit_record();
            break;
        }
        case read_status::bad_record: break;  // skipped without a message
        case read_status::need_more: {
            // Not far into the next chunk converted ahead: its bytes are the worker's.
            const std::uint64_t ahead_at = ahead.next_start();
            const std::uint64_t until = ahead_at == chunk_worker::none ? ahead_at : ahead_at + read_past_chunk;
            if (const io_error e = in.fill(until); e.failed()) fail_run(e, input_context);
            if (!ahead_started) {
                ahead_started = true;
                ahead.start(in.descriptor());
            }
            continue;
        }
        case read_status::end_of_file: stop();
        }
        if (reader.offset() >= ahead.next_start()) {
            const converted_chunk* chunk = ahead.next();
            if (chunk == nullptr) continue;
            if (reader.offset() < chunk->begin) {
                ahead.look_at(chunk->begin);  // the chunk's first line is still to come
                continue;
            }
            reader.settle(fields);
            if (take_chunk(*chunk, reader.offset(), fields)) {
                if (!out.append_records(chunk->lines.data(), chunk->lines.size())) {
                    fail_run(out.failure(), output_context);
                }
                if (const io_error e = in.skip_to(chunk->end); e.failed()) fail_run(e, input_context);
                reader.resume_at(chunk->end);
            }
            ahead.done();
        }
    }
}

}  // namespace

void MAIN__() {
    // The reader's cache of line shapes is the one allocation of the cycle, made before the first
    // read; a second core's buffers are allocated where their failure only means one core.
    try {
        run_cycle();
    } catch (const std::bad_alloc&) {
        catconv::fail_out_of_memory();
    }
}
