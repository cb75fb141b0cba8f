// Chunks converted ahead against the one-core cycle: every chunk size from one byte up, on inputs
// with every kind of record the grammar has, and the two-core converter against a one-core run.
#include "chunk_producer.hpp"
#include "chunk_ring.hpp"
#include "process_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <sched.h>
#include <string>

namespace catconv::test {
namespace {

// Plain lines mixed with records that inherit fields, span lines, are rejected or end the file
// without a line feed, so that any of them may stand at a chunk's start.
std::string mixed_catalogue(unsigned seed, int lines) {
    static const char* const odd[] = {
        "1 2 3 4 5\n6 7 8 9 10\n",
        "1,2,,4,5,6,7,8,9,10\n",
        "1 2 3 /\n",
        "header line\n",
        "1 2 x 4\n",
        ",,,,,,,,,,\n",
        "3*2.5 1e1 2D-1 5-1 7 8 9 10\r\n",
        "\n\n",
        "1 2 3 4 5 6 7 8 9 10 11\n",
        "-0 -0.00 2009.9995 7.5 -0.5 1 1 1 1 1\n",
    };
    std::mt19937_64 rng(seed);
    std::string s;
    for (int i = 0; i < lines; ++i) s += rng() % 4 == 0 ? odd[rng() % std::size(odd)] : random_event_line(rng);
    return s;
}

// The built converter on the first 1, 2, ... processors of this process's own (as many as it
// has, where it has fewer) writes `expected`.
void expect_output_on_processors(const std::string& input, const std::string& expected,
                                 std::initializer_list<std::size_t> counts) {
    for (const std::size_t count : counts) {
        const std::vector<int> processors = own_processors(count);
        SCOPED_TRACE(std::to_string(processors.size()) + " processors");
        temp_dir dir;
        write_file(dir.file("fort.10"), input);
        const outcome o = run_catconv(dir, {.processors = processors});
        EXPECT_EQ(0, o.exit_code);
        EXPECT_EQ("", o.error_text);
        EXPECT_TRUE(read_file(dir.file("fort.11")) == expected) << "fort.11 differs";
    }
}

TEST(ChunkConversion, EveryChunkSizeGivesTheOneCoreOutput) {
    const std::string inputs[] = {mixed_catalogue(1, 60), mixed_catalogue(2, 60) + "1 2 3 4 5 6 7 8 9",
                                  mixed_catalogue(3, 60) + "1 2 3 4 5 6 7 8 9 10",
                                  ",2,3,4,5,6,7,8,9,10\n" + mixed_catalogue(4, 40)};
    for (const std::string& input : inputs) {
        const std::string one_core = convert_in_memory(input, {0, read_path::general_only});
        std::uint64_t taken_in_all = 0;
        for (std::size_t chunk = 1; chunk <= input.size() + 1; chunk += chunk < 300 ? 1 : 97) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            std::uint64_t taken = 0;
            ASSERT_TRUE(convert_in_chunks(input, chunk, {.taken = &taken}) == one_core);
            taken_in_all += taken;
            ASSERT_TRUE(convert_in_chunks(input, chunk, {.every_other = true}) == one_core);
        }
        // The comparison is worth something only where chunks are taken, and many are.
        EXPECT_GT(taken_in_all, 1000U);
    }
}

// Records of a few bytes give eleven times their size in lines and more: a chunk whose lines
// fill its buffer stops there, and the cycle converts the rest of it.
TEST(ChunkConversion, ChunkWhoseLinesFillTheirBufferStopsThere) {
    std::string input = "1 2 3 4 5 6 7 8 9 10\n";
    std::mt19937_64 rng(9);
    static const char* const short_records[] = {"10*1\n", "/\n", "10*\n", "5*2 5*3\n", "1 2 3 4 5 6 7 8 9 10\n"};
    for (int i = 0; i < 400; ++i) input += short_records[rng() % std::size(short_records)];
    const std::string one_core = convert_in_memory(input, {0, read_path::general_only});
    for (const std::size_t capacity : {std::size_t{0}, output_record_size - 1, output_record_size,
                                       3 * output_record_size + 1, 40 * output_record_size}) {
        for (const std::size_t chunk : {std::size_t{7}, std::size_t{64}, std::size_t{500}}) {
            SCOPED_TRACE("capacity " + std::to_string(capacity) + ", chunk " + std::to_string(chunk));
            ASSERT_TRUE(convert_in_chunks(input, chunk, {.lines_capacity = capacity}) == one_core);
            ASSERT_TRUE(convert_in_chunks(input, chunk, {.every_other = true, .lines_capacity = capacity}) == one_core);
        }
    }
}

// Lines of one length that divides the chunk size: every chunk's last byte is a line feed, and the
// next chunk's first line starts right where the one before ends, so that every chunk converted
// ahead is taken, one after another.
TEST(ChunkConversion, ChunksEndingInALineFeedAreTakenOneAfterAnother) {
    const std::string line = "  1.0000  2.0000 2009.5 7 8 5.5 10.00 11 12 13.00\n";  // 51 bytes
    std::string input;
    for (int i = 0; i < 51 * 40; ++i) input += line;
    const std::size_t chunk = 51 * 8;
    std::uint64_t taken = 0;
    EXPECT_TRUE(convert_in_chunks(input, chunk, {.taken = &taken}) == convert_in_memory(input));
    EXPECT_EQ(input.size() / chunk - 1, taken);
}

TEST(ChunkConversion, LargeChunksOfRealisticLines) {
    const std::string input = mixed_catalogue(5, 40000);
    const std::string one_core = convert_in_memory(input, {0, read_path::general_only});
    for (const std::size_t chunk : {std::size_t{4096}, std::size_t{65536}, chunk_size}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        EXPECT_TRUE(convert_in_chunks(input, chunk) == one_core);
    }
}

// The ring itself, driven hard: tiny chunks, many workers and few slots, so that claims race and
// every slot is reused many times over (ThreadSanitizer watches the tsan build). Each chunk is
// converted at most once; a claim that nobody converts (a lost number) makes the cycle give the
// ring up after a bounded wait, counted, rather than hang; the output is the one-core output.
TEST(ChunkConversion, RingOfManyWorkersOnTinyChunksReusesEverySlot) {
    const std::string input = mixed_catalogue(13, 300);
    const std::string one_core = convert_in_memory(input, {0, read_path::general_only});
    for (const unsigned workers : {1U, 2U, chunks_ahead::max_workers}) {
        for (const std::size_t slots : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
            for (const std::size_t chunk : {std::size_t{1}, std::size_t{9}, std::size_t{64}, std::size_t{700}}) {
                SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(slots) + " slots, chunk " +
                             std::to_string(chunk));
                std::uint64_t chunks = 0, converted_twice = 0, given_up = 0, accounted = 0;
                const std::string out = convert_in_chunks(
                    input, chunk, {.workers = workers, .slots = slots, .give_up_after = std::chrono::seconds(10)},
                    [&](const memory_chunks& produced, const chunks_ahead& ahead) {
                        chunks = produced.chunks();
                        for (std::uint64_t n = 0; n < chunks; ++n) converted_twice += produced.times_converted(n) > 1;
                        given_up = ahead.waits_given_up();
                        accounted = ahead.chunks_taken() + ahead.chunks_read_by_cycle();
                        EXPECT_EQ(workers, ahead.workers());
                    });
                ASSERT_TRUE(out == one_core) << "the output differs";
                EXPECT_EQ(0U, converted_twice);
                ASSERT_EQ(0U, given_up) << "the cycle waited for a chunk that nobody converts";
                EXPECT_LE(accounted, chunks);
            }
        }
    }
}

// The built converter on one, two, four and all processors, on a catalogue of many chunks.
TEST(ChunkConversion, EveryProcessorCountWritesWhatOneWrites) {
    const std::string input = mixed_catalogue(6, 200000);
    ASSERT_GT(input.size(), 4 * chunk_size);
    const std::string expected = convert_in_memory(input, {0, read_path::general_only});
    expect_output_on_processors(input, expected, {1, 2, 4, own_processors().size()});
}

// Through the real cycle on a file, on the processors this process has: the chunks converted
// ahead are taken (counted, never timed), and the output is the one-core output.
TEST(ChunkConversion, ChunksConvertedAheadAreTaken) {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2) {
        GTEST_SKIP() << "one processor: no chunks are converted ahead";
    }
    const std::string input = mixed_catalogue(8, 200000);
    const std::uint64_t chunks = input.size() / chunk_size;
    ASSERT_GT(chunks, 20U);
    temp_dir dir;
    const std::string path = dir.file("fort.10");
    write_file(path, input);
    input_unit in(path.c_str(), false);
    string_sink out;
    event_fields fields;
    record_reader reader(record_reader::values::pending);
    file_chunks producer;
    chunks_ahead ahead(producer);
    EXPECT_EQ(cycle_end::cause::end_of_input, run_cycle(in, out, ahead, reader, fields).why);
    EXPECT_TRUE(out.text == convert_in_memory(input)) << "the output differs";
    // The cycle takes a chunk converted ahead unless its record goes on past the chunk's first
    // line.
    EXPECT_GE(ahead.chunks_taken(), chunks / 2) << "of " << chunks << " chunks";
    EXPECT_EQ(std::min<unsigned>(static_cast<unsigned>(CPU_COUNT(&cpus)) - 1, chunks_ahead::max_workers),
              ahead.workers());
}

// The hand-over at a chunk's first line: a header line there, which the cycle skips, then a
// record of nulls, which takes every field from the last plain line before the header, whose
// values the cycle may still hold pending. On two and four processors, at every chunk boundary
// of a catalogue of several chunks, the output is the one-core output.
TEST(ChunkConversion, HandOverAtAChunkBoundaryKeepsPendingValues) {
    if (own_processors(2).size() < 2) GTEST_SKIP() << "one processor: no chunks are converted ahead";
    std::mt19937_64 rng(12);
    std::string input;
    for (std::size_t boundary = chunk_size; boundary <= 6 * chunk_size; boundary += chunk_size) {
        const std::string last = "1 2 1999 9 9 6 7 8 9 10\n";  // the values the nulls must take
        while (input.size() + 300 < boundary) input += random_event_line(rng);
        // A plain line with trailing blanks, so that the last one ends right at the boundary.
        const std::string plain = "1 2 1988 8 8 6 7 8 9 10";
        input += plain + std::string(boundary - input.size() - last.size() - plain.size() - 1, ' ') + "\n" + last;
        input += "lon lat year month day\n,,,,,,,,,,\n";
    }
    for (int i = 0; i < 3000; ++i) input += random_event_line(rng);
    const std::string expected = convert_in_memory(input, {0, read_path::general_only});
    ASSERT_NE(std::string::npos, expected.find("1999  9  9  8  9 10.00   2.0000    1.0000   7.00  6.00\n"
                                               "1999  9  9  8  9 10.00   2.0000    1.0000   7.00  6.00\n"));
    expect_output_on_processors(input, expected, {2, 4});
}

}  // namespace
}  // namespace catconv::test
