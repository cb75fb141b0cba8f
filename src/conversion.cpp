// MAIN__: the cycle on units 10 and 11, with the chunks of fort.10 converted ahead, and the only
// exits of a run.
#include "conversion.hpp"

#include "chunk_producer.hpp"
#include "cycle.hpp"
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

// The new-handler while the run's own memory is allocated: its failure ends the run at once.
// No exception is thrown, since none might be: in a process so short of memory that the C++ run
// time could not make its reserve for exceptions at start, a throw ends it by std::terminate.
[[noreturn]] void run_out_of_memory() { fail_out_of_memory(); }

// The normal end: closes the units, and reports fort.11 if it could not be completed.
[[noreturn]] void stop() {
    unit10().close();
    const io_error e = unit11().close();
    if (e.failed()) fail_run(e, output_context);
    end_run(exit_status::success);
}

}  // namespace

}  // namespace catconv

void MAIN__() {
    using namespace catconv;
    // The reader's cache of line shapes is the one allocation of the cycle, made before the first
    // read; the workers' buffers are allocated where their failure only means fewer processors.
    try {
        // One set of fields for the whole run; 0 until a record stores into them. Plain lines are
        // edited from their digits where that is proven exact; their values are stored only when
        // a later record or the exact editors need them.
        static event_fields fields;
        std::set_new_handler(run_out_of_memory);
        static record_reader reader(record_reader::values::pending);
        std::set_new_handler(nullptr);
        // The chunks of fort.10 live as long as the process, as the ring does: a worker may still
        // ask them for its next chunk while the run ends, and exit destroys no static of theirs.
        static file_chunks& chunks = *new file_chunks;
        static chunks_ahead ahead(chunks, {.one_processor_each = true});
        const cycle_end end = run_cycle(unit10(), unit11(), ahead, reader, fields);
        switch (end.why) {
        case cycle_end::cause::end_of_input:
        case cycle_end::cause::stopped: stop();  // no watcher stops it
        case cycle_end::cause::input_failed: fail_run(end.error, input_context);
        case cycle_end::cause::output_failed: fail_run(end.error, output_context);
        }
        stop();
    } catch (const std::bad_alloc&) {
        fail_out_of_memory();
    }
}
