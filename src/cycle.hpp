// The read-derive-write cycle, the one that the converter, its tests, the fuzz targets and the
// benchmarks run: read a record from the input's windows, edit the event's line into the
// output, and take the chunks converted ahead where the cycle meets them.
#pragma once

#include "chunk_conversion.hpp"
#include "line_edit.hpp"
#include "output_format.hpp"
#include "record.hpp"
#include "record_reader.hpp"
#include "units.hpp"

#include <cstddef>
#include <cstdint>

namespace catconv {

/// How far the cycle reads into a chunk converted ahead: enough for the record that crosses the
/// chunk's start and the chunk's first line, whether the chunk is taken or not.
inline constexpr std::uint64_t read_past_chunk = 4096;

/// What ended the cycle.
struct cycle_end {
    enum class cause : std::uint8_t { end_of_input, input_failed, output_failed, stopped } why;
    io_error error = {};
};

/// The converter's watcher of the cycle: told nothing, never stops it (every call inlines away).
struct no_watch {
    void read(input_window, const read_result&, const char*) noexcept {}
    bool stopped() noexcept { return false; }
};

/// A sink of one line that keeps none (for a cycle whose watcher reads each line as it is made).
class scratch_line {
public:
    char* reserve_record() noexcept { return line_; }
    void commit_record() noexcept {}
    bool append_records(const char*, std::size_t) noexcept { return true; }
    io_error failure() const noexcept { return {}; }

private:
    char line_[output_record_size + output_record_slack];
};

// The cycle is compiled as a function of its own, as written: inlined into its caller, or with
// its arguments rewritten by the optimiser, it runs some 1 % more instructions an event.
#if defined(__clang__)
#define CATCONV_CYCLE_APART [[gnu::noinline]]
#else
#define CATCONV_CYCLE_APART [[gnu::noipa]]
#endif

/// Runs the cycle until the input ends or fails, or the output fails.
///   in:     window(), consume(n), fill(until), skip_to(offset) and descriptor(), as input_unit
///           has them: windows of the input, with plain_record_padding readable bytes after each;
///   out:    reserve_record(), commit_record(), append_records(data, size) and failure(), as
///           output_unit has them: where the lines go;
///   ahead:  the chunks converted ahead (none, by workers, or in memory for tests);
///   reader: a record_reader (tests pass one that chooses its paths);
///   watch:  read(window, result, line) after every read, with the line edited of an event, and
///           stopped(), asked then: the catalogue check sees every step (no_watch: nothing).
/// A record that cannot be read is skipped without a word.
template <class source, class sink, class reader_type, class watcher = no_watch>
CATCONV_CYCLE_APART cycle_end run_cycle(source& in, sink& out, chunks_ahead& ahead, reader_type& reader,
                                        event_fields& fields, watcher&& watch = {}) {
    bool connected = false;
    for (;;) {
        const input_window w = in.window();
        const read_result r = reader.read(w, fields);
        in.consume(r.consumed);  // the window's bytes stay where they are until the next fill
        switch (r.status) {
        case read_status::ok: {
            char* line = out.reserve_record();
            if (line == nullptr) return {cycle_end::cause::output_failed, out.failure()};
            edit_event(line, r.pending, reader, fields);
            watch.read(w, r, line);
            out.commit_record();
            if (watch.stopped()) return {cycle_end::cause::stopped};
            break;
        }
        case read_status::bad_record:
            watch.read(w, r, nullptr);
            if (watch.stopped()) return {cycle_end::cause::stopped};
            break;
        case read_status::need_more: {
            watch.read(w, r, nullptr);
            if (watch.stopped()) return {cycle_end::cause::stopped};
            // Not far into the next chunk converted ahead: its bytes are a worker's.
            const std::uint64_t at = ahead.next_start();
            const std::uint64_t until = at == chunks_ahead::none ? at : at + read_past_chunk;
            if (const io_error e = in.fill(until); e.failed()) return {cycle_end::cause::input_failed, e};
            if (!connected) {
                connected = true;
                ahead.input_ready(in.descriptor());
            }
            continue;
        }
        case read_status::end_of_file: watch.read(w, r, nullptr); return {cycle_end::cause::end_of_input};
        }
        if (reader.offset() >= ahead.next_start()) {
            if (const hand_over_failure f = ahead.hand_over(reader, fields, in, out); f.failed()) {
                return {f.output ? cycle_end::cause::output_failed : cycle_end::cause::input_failed, f.error};
            }
        }
    }
}

}  // namespace catconv
