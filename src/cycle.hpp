// The read-derive-write cycle, the one that the converter, its tests, the fuzz targets and the
// benchmarks run: read a record from the input's windows, edit the event's line into the
// output, and take the chunks converted ahead where the cycle meets them.
#pragma once

#include "chunk_ring.hpp"
#include "line_edit.hpp"
#include "output_format.hpp"
#include "record.hpp"
#include "record_reader.hpp"
#include "units.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>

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

/// No chunks converted ahead, known so when the cycle is compiled (a chunk's own cycle): the
/// cycle then has no hand-over at all.
struct no_chunks_ahead {
    static constexpr bool converts_ahead = false;
    static constexpr std::uint64_t next_start() noexcept { return no_offset; }
};

/// How the cycle's record reading ended a step of the hand-over.
struct hand_over_failure {
    bool output = false;  ///< writing the chunk's lines failed (else reading on)
    io_error error;
    bool failed() const noexcept { return error.failed(); }
};

/// The hand-over, once the cycle's reading has reached ahead.next_start(): every chunk the cycle
/// has reached is looked at; one whose first line is where the cycle's record ended is taken by
/// the chunk rule: the reader's pending values are stored, the chunk's fields merged, its lines
/// written to `out`, and the input and the reader moved on to its end.
template <class ahead_type, class reader_type, class source, class sink>
hand_over_failure take_chunks_ahead(ahead_type& ahead, reader_type& reader, event_fields& fields, source& in,
                                    sink& out) {
    while (reader.offset() >= ahead.next_start()) {
        const converted_chunk* chunk = ahead.wait_for_chunk(reader);
        if (chunk == nullptr) continue;  // the cycle's own chunk, or none left
        if (chunk->holds_records && reader.offset() < chunk->begin) {
            ahead.hand_over_at(chunk->begin);  // the chunk's first line is still to come
            break;
        }
        reader.settle(fields);  // the chunk's fields go over the cycle's own
        const bool taken = take_chunk(*chunk, reader.offset(), fields);
        if (taken) {
            if (!out.append_records(chunk->lines.get(), chunk->size)) return {true, out.failure()};
            if (const io_error e = in.skip_to(chunk->end); e.failed()) return {false, e};
            reader.resume_at(chunk->end);
        }
        ahead.release_chunk(taken);
    }
    return {};
}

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

/// The converter's lines on their way to its sink: a run of lines edited side by side, handed
/// on at once when the batch is full and wherever the cycle leaves its run (before it reads more
/// input, takes chunks converted ahead or ends), so that the sink's cost of a line is paid once a
/// batch. Only for a cycle that nothing watches: a watcher reads each line as it is made.
template <class sink>
class line_batch {
public:
    static constexpr std::size_t lines = 64;  // 3,520 bytes, handed on by a short copy
    /// Where the batch's lines are edited: apart from the batch, so that its place in the batch
    /// can stay in a register while the lines' bytes are handed on.
    struct room {
        char bytes[lines * output_record_size + output_record_slack];  // written before it is read
    };
    line_batch(sink& out, room& at) noexcept : out_(out), lines_(at.bytes), next_(at.bytes) {}
    char* reserve_record() noexcept { return next_; }
    /// Takes the line edited at reserve_record(); false when handing on a full batch failed.
    bool commit_record() noexcept {
        next_ += output_record_size;
        return next_ != lines_ + lines * output_record_size || hand_on();
    }
    /// Hands the lines on to the sink; false when that failed (see the sink's failure()). Nothing
    /// is handed on while there is no line, so that a run without events never reaches the sink.
    bool hand_on() noexcept {
        const auto size = static_cast<std::size_t>(next_ - lines_);
        next_ = lines_;
        return size == 0 || out_.append_records(lines_, size);
    }

private:
    sink& out_;
    char* const lines_;
    char* next_;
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
///           has them: windows of the input, with plain_record_padding readable bytes after each,
///           window() after consume(n) the window's last size - n bytes until the next fill;
///   out:    reserve_record(), commit_record(), append_records(data, size) and failure(), as
///           output_unit has them: where the lines go;
///   ahead:  the chunks converted ahead: a chunks_ahead (none, or a ring of them, which converts
///           each with this very cycle over the chunk's window) or no_chunks_ahead;
///   reader: a record_reader (tests pass one that chooses its paths);
///   watch:  read(window, result, line) after every read, with the line edited of an event, and
///           stopped(), asked then, before that line counts: the catalogue check sees every
///           step, a chunk converted ahead stops where the chunk rule says (no_watch: nothing,
///           and the lines go to `out` a batch at a time, by append_records: line_batch).
/// A record that cannot be read is skipped without a word.
template <class source, class sink, class ahead_type, class reader_type, class watcher = no_watch>
CATCONV_CYCLE_APART cycle_end run_cycle(source& in, sink& out, ahead_type& ahead, reader_type& reader,
                                        event_fields& fields, watcher&& watch = {}) {
    // Nothing watches the converter's cycle: its lines go to the sink a batch at a time.
    constexpr bool batched = std::is_same_v<std::remove_cvref_t<watcher>, no_watch>;
    struct no_batch {
        struct room {};
        no_batch(sink&, room&) noexcept {}
    };
    using batch_type = std::conditional_t<batched, line_batch<sink>, no_batch>;
    [[maybe_unused]] typename batch_type::room lines;
    [[maybe_unused]] batch_type batch(out, lines);
    const auto hand_on = [&]() noexcept {
        if constexpr (batched) return batch.hand_on();
        return true;
    };
    [[maybe_unused]] bool connected = false;  // the input, for the chunks ahead
    for (;;) {
        input_window w = in.window();
        read_result r = reader.read(w, fields);
        in.consume(r.consumed);  // the window's bytes stay where they are until the next fill
        if constexpr (batched) {
            // A run: while records end in this window, each one's line goes into the batch and the
            // next is read from the rest of the window, which is what window() gives after
            // consume(). Anything else leaves the run for the steps below, and so does reaching
            // the next chunk converted ahead.
            while (r.status == read_status::ok) {
                edit_event(batch.reserve_record(), r.pending, reader, fields);
                if (!batch.commit_record()) return {cycle_end::cause::output_failed, out.failure()};
                if constexpr (ahead_type::converts_ahead) {
                    if (reader.offset() >= ahead.next_start()) break;
                }
                w = {w.data + r.consumed, w.size - r.consumed, w.final, w.full && r.consumed == 0};
                r = reader.read(w, fields);
                in.consume(r.consumed);
            }
        }
        switch (r.status) {
        case read_status::ok: {
            if constexpr (batched) break;  // its line is in the batch
            char* line = out.reserve_record();
            if (line == nullptr) return {cycle_end::cause::output_failed, out.failure()};
            edit_event(line, r.pending, reader, fields);
            watch.read(w, r, line);
            if (watch.stopped()) return {cycle_end::cause::stopped};  // before its line counts
            out.commit_record();
            break;
        }
        case read_status::bad_record:
            watch.read(w, r, nullptr);
            if (watch.stopped()) return {cycle_end::cause::stopped};
            break;
        case read_status::need_more: {
            watch.read(w, r, nullptr);
            if (watch.stopped()) return {cycle_end::cause::stopped};
            // The lines so far go out before a read that may wait for its input.
            if (!hand_on()) return {cycle_end::cause::output_failed, out.failure()};
            // Not far into the next chunk converted ahead: its bytes are a worker's.
            const std::uint64_t at = ahead.next_start();
            const std::uint64_t until = at == no_offset ? at : at + read_past_chunk;
            if (const io_error e = in.fill(until); e.failed()) return {cycle_end::cause::input_failed, e};
            if constexpr (ahead_type::converts_ahead) {
                if (!connected) {
                    connected = true;
                    ahead.input_ready(in.descriptor());
                }
            }
            continue;
        }
        case read_status::end_of_file:
            watch.read(w, r, nullptr);
            if (!hand_on()) return {cycle_end::cause::output_failed, out.failure()};
            return {cycle_end::cause::end_of_input};
        }
        if constexpr (ahead_type::converts_ahead) {
            if (reader.offset() >= ahead.next_start()) {
                // The chunk's lines follow the cycle's own.
                if (!hand_on()) return {cycle_end::cause::output_failed, out.failure()};
                if (const hand_over_failure f = take_chunks_ahead(ahead, reader, fields, in, out); f.failed()) {
                    return {f.output ? cycle_end::cause::output_failed : cycle_end::cause::input_failed, f.error};
                }
            }
        }
    }
}

}  // namespace catconv
