// Micro-benchmarks of the reader, the editors and the line builder.
#include "decimal_line.hpp"
#include "field_edit.hpp"
#include "line_edit.hpp"
#include "output_format.hpp"
#include "plain_record.hpp"
#include "record_reader.hpp"
#include "test_support.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace catconv;

std::string plain_lines(int n) {
    std::mt19937_64 rng(1);
    std::string s;
    for (int i = 0; i < n; ++i) s += catconv::test::random_event_line(rng);
    return s;
}

const std::string& sample() {
    static const std::string s = plain_lines(10000) + std::string(plain_record_padding, '\0');
    return s;
}

// Reads the whole sample with the reader's own choice of path, or with the general path only.
void read_sample(benchmark::State& state, test::read_path path) {
    const std::string& s = sample();
    const std::size_t size = s.size() - plain_record_padding;
    event_fields f;
    for (auto _ : state) {
        test::path_reader r(path);
        std::size_t pos = 0;
        while (pos < size) pos += r.read({s.data() + pos, size - pos, true, false}, f).consumed;
        benchmark::DoNotOptimize(f);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
    state.SetItemsProcessed(state.iterations() * 10000);
}

void BM_PlainRecord(benchmark::State& state) { read_sample(state, test::read_path::any); }
BENCHMARK(BM_PlainRecord);

void BM_GeneralReader(benchmark::State& state) { read_sample(state, test::read_path::general_only); }
BENCHMARK(BM_GeneralReader);

// Finds the plain lines of the sample, as the converter's reader does (through the cache of line
// shapes, the values left pending) or by the vector way alone.
void find_plain_lines(benchmark::State& state, bool cached) {
    const std::string& s = sample();
    const std::size_t size = s.size() - plain_record_padding;
    auto cache = std::make_unique<plain_shape_cache>();
    plain_line line;
    for (auto _ : state) {
        const char* p = s.data();
        const char* const end = s.data() + size;
        while (p < end) {
            const auto available = static_cast<std::size_t>(end - p);
            if (cached ? read_plain_line_cached(p, available, line, *cache)
                       : read_plain_line_vector(p, available, line)) {
                p = line.next;
            } else {
                p = static_cast<const char*>(std::memchr(p, '\n', available)) + 1;
            }
            benchmark::DoNotOptimize(line);
        }
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}

void BM_PlainLineCached(benchmark::State& state) { find_plain_lines(state, true); }
BENCHMARK(BM_PlainLineCached);

void BM_PlainLineVector(benchmark::State& state) { find_plain_lines(state, false); }
BENCHMARK(BM_PlainLineVector);

void BM_EditFixed(benchmark::State& state) {
    std::vector<float> values(4096);
    std::mt19937 rng(2);
    for (auto& v : values) v = static_cast<float>(rng() % 3600000) / 1e4f - 180.0f;
    char out[16];
    for (auto _ : state) {
        for (float v : values) {
            edit_fixed(out, v, 10, 4);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_EditFixed);

void BM_EditInteger(benchmark::State& state) {
    char out[16];
    for (auto _ : state) {
        for (std::int32_t v = 0; v < 4096; ++v) {
            edit_integer(out, v % 2100, 4);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_EditInteger);

void BM_FormatRecord(benchmark::State& state) {
    const std::string& s = sample();
    std::vector<event_fields> events;
    const char* p = s.data();
    for (int i = 0; i < 1000; ++i) {
        event_fields f;
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', s.size()));
        p = read_plain_record_scalar(p, nl, f);
        events.push_back(f);
    }
    char line[output_record_size];
    for (auto _ : state) {
        for (const auto& f : events) {
            format_record(line, f, derive(f));
            benchmark::DoNotOptimize(line);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
}
BENCHMARK(BM_FormatRecord);

// The line editor on the sample's plain lines, each found through a cache of shapes just before
// (as the cycle reads them: a plan is good while its entry keeps its shape), for each way: a
// permutation a line (AVX2, SSSE3) or a shuffle a column. The ways differ by their editing alone.
void edit_sample_lines(benchmark::State& state, line_way way) {
    if (!line_way_supported(way)) {
        state.SkipWithError("the processor lacks the instructions of this way");
        return;
    }
    const std::string& s = sample();
    const std::size_t size = s.size() - plain_record_padding;
    auto cache = std::make_unique<plain_shape_cache>();
    char out[output_record_size + decimal_line_slack];
    std::int64_t lines = 0;
    for (auto _ : state) {
        plain_line line;
        for (std::size_t pos = 0; pos < size && read_plain_line_cached(s.data() + pos, size - pos, line, *cache);
             pos = static_cast<std::size_t>(line.next - s.data())) {
            benchmark::DoNotOptimize(edit_plain_line(line, out, way));
            benchmark::ClobberMemory();
            ++lines;
        }
    }
    state.SetItemsProcessed(lines);
}

void BM_EditPlainLineAvx2(benchmark::State& state) { edit_sample_lines(state, line_way::avx2); }
BENCHMARK(BM_EditPlainLineAvx2);

void BM_EditPlainLineSsse3(benchmark::State& state) { edit_sample_lines(state, line_way::ssse3); }
BENCHMARK(BM_EditPlainLineSsse3);

void BM_EditPlainLineByColumns(benchmark::State& state) { edit_sample_lines(state, line_way::columns); }
BENCHMARK(BM_EditPlainLineByColumns);

}  // namespace
