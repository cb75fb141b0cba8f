// The lines of chunks converted ahead, written to fort.11 from their slots: in order after the
// buffered lines, cut to whole lines at a file-size limit, and whole lines on a signal while a
// stalled FIFO holds up a chunk's write; and the ring's threads, one to a processor.
#include "chunk_ring.hpp"
#include "process_support.hpp"
#include "test_support.hpp"
#include "units.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace catconv::test {
namespace {

using namespace std::chrono_literals;

// Runs with the current directory in `dir`, as the units' fixed names want it.
class in_directory {
public:
    explicit in_directory(const temp_dir& dir) : before_(fs::current_path()) { fs::current_path(dir.path()); }
    ~in_directory() { fs::current_path(before_); }
    in_directory(const in_directory&) = delete;
    in_directory& operator=(const in_directory&) = delete;

private:
    fs::path before_;
};

// n whole output lines, each telling its number, so that a line out of place shows.
std::string numbered_lines(std::size_t first, std::size_t n) {
    std::string s;
    for (std::size_t i = first; i < first + n; ++i) {
        std::string line = std::to_string(i);
        line.resize(output_record_size - 1, ' ');
        s += line + '\n';
    }
    return s;
}

// One step of what the cycle hands the unit: lines built in its buffer, or lines built elsewhere.
struct output_step {
    bool appended;  // through append_records, else reserve_record and commit_record line by line
    std::size_t lines;
};

// The unit itself: lines committed into its buffer and blocks of lines appended (copied when
// small, written from where they are when large) reach fort.11 in the order given, over an older,
// longer file that is cut after them; the appended blocks are read only until append_records
// returns.
TEST(ChunkOutput, BufferedAndAppendedLinesKeepTheirOrder) {
    const std::size_t big = 6000;  // lines: some 330 KB, beyond what is copied and beyond the buffer
    const std::vector<std::vector<output_step>> cases = {
        {{true, big}},
        {{false, 1}, {true, big}, {false, 2}},
        {{false, 4766}, {true, big}, {true, big}, {false, 4767}},  // the buffer full, and beyond
        {{true, 3}, {false, 10}, {true, 297}, {true, 298}, {true, big}, {false, 1}, {true, 1}},
        {{false, 5000}, {true, 100}, {true, big}, {false, 9000}, {true, 4766}},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE("case " + std::to_string(k));
        temp_dir dir;
        write_file(dir.file("fort.11"), std::string(2 * big * output_record_size * cases[k].size(), 'x'));
        std::string expected;
        {
            in_directory here(dir);
            output_unit out;
            for (const output_step& step : cases[k]) {
                std::string lines = numbered_lines(expected.size() / output_record_size, step.lines);
                expected += lines;
                if (step.appended) {
                    ASSERT_TRUE(out.append_records(lines.data(), lines.size()));
                    std::fill(lines.begin(), lines.end(), '?');  // the unit is done with them
                    continue;
                }
                for (std::size_t i = 0; i < step.lines; ++i) {
                    char* line = out.reserve_record();
                    ASSERT_NE(nullptr, line);
                    std::memcpy(line, lines.data() + i * output_record_size, output_record_size);
                    out.commit_record();
                }
            }
            ASSERT_FALSE(out.close().failed());
        }
        EXPECT_TRUE(read_file(dir.file("fort.11")) == expected) << "fort.11 is not the lines in order";
    }
}

// A plain catalogue of many chunks: on two processors and more, most of its lines are chunks'
// lines converted ahead, written out from their slots.
std::string catalogue_of_chunks(std::size_t chunks = 12) {
    std::mt19937_64 rng(29);
    std::string s;
    while (s.size() < chunks * chunk_size) s += random_event_line(rng);
    return s;
}

// A file-size limit that falls within the lines of a chunk written from its slot: the run says
// so, and fort.11 holds this run's first whole lines up to the limit, none of an older file's.
TEST(ChunkOutput, FileSizeLimitWithinAChunksLinesLeavesWholeLines) {
    if (own_processors(2).size() < 2) GTEST_SKIP() << "one processor: no chunks are converted ahead";
    const std::string input = catalogue_of_chunks();
    const std::string full = convert_in_memory(input);
    const std::string older(full.size() + 1000, 'x');
    for (const std::size_t count : {std::size_t{2}, std::size_t{4}}) {
        const std::vector<int> processors = own_processors(count);
        // Past the cycle's own first chunk, at places in a line and at a line's end.
        for (const rlim_t limit : {rlim_t{300001}, rlim_t{777777}, rlim_t{1300013}, rlim_t{55 * 40000},
                                   static_cast<rlim_t>(full.size() - 1)}) {
            SCOPED_TRACE(std::to_string(processors.size()) + " processors, limit " + std::to_string(limit));
            temp_dir dir;
            write_file(dir.file("fort.10"), input);
            write_file(dir.file("fort.11"), older);
            const outcome o = run_catconv(dir, {.file_size_limit = limit, .processors = processors});
            EXPECT_EQ(0, o.signal);
            EXPECT_EQ(2, o.exit_code);
            EXPECT_EQ(output_diagnostic("write: File too large"), o.error_text);
            const std::size_t whole = limit / output_record_size * output_record_size;
            EXPECT_TRUE(read_file(dir.file("fort.11")) == full.substr(0, whole)) << "not the first whole lines";
        }
    }
}

// fort.11 a FIFO that holds 1 MiB, more than the cycle's first buffer of lines: once full, the run
// is held up writing a chunk's lines from its slot, and a signal ends it there. What the reader
// then gets is the first lines of the output, whole, each once.
TEST(ChunkOutput, SignalWhileAChunksLinesWaitForAFifoLeavesWholeLines) {
    SKIP_WITHOUT_SYSTEM_CALL_VIEW();
    if (own_processors(2).size() < 2) GTEST_SKIP() << "one processor: no chunks are converted ahead";
    const std::string input = catalogue_of_chunks();
    const std::string full = convert_in_memory(input);
    for (const std::size_t count : {std::size_t{2}, std::size_t{4}}) {
        for (const int sig : {SIGTERM, SIGINT}) {
            const std::vector<int> processors = own_processors(count);
            SCOPED_TRACE(std::to_string(processors.size()) + " processors, " + sigabbrev_np(sig));
            temp_dir dir;
            write_file(dir.file("fort.10"), input);
            ASSERT_EQ(0, ::mkfifo(dir.file("fort.11").c_str(), 0600));
            const int reader = ::open(dir.file("fort.11").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            const int capacity = ::fcntl(reader, F_SETPIPE_SZ, 1 << 20);
            if (capacity < static_cast<int>(2 * chunk_size)) {
                ::close(reader);
                GTEST_SKIP() << "a FIFO of 1 MiB cannot be had here";
            }
            child run(dir, {.processors = processors});
            ASSERT_TRUE(eventually([&] { return blocked_in(run.pid()) == SYS_write; }, "blocked writing fort.11"));
            ::kill(run.pid(), sig);
            const outcome o = run.wait(30s);
            ASSERT_FALSE(o.timed_out) << "the signal did not end the run";
            EXPECT_EQ(1, o.exit_code);
            EXPECT_EQ(sig == SIGTERM ? "Killed\n" : "Interrupt\n", o.error_text);
            std::string got;
            char buf[65536];
            for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) != 0;) {
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) break;
                got.append(buf, static_cast<std::size_t>(n));
            }
            ::close(reader);
            EXPECT_GT(got.size(), 2 * chunk_size) << "held up before any chunk's lines";
            expect_prefix_of_whole_lines(full, got);
        }
    }
}

// The processors a thread of process `pid` may run on, from its status in /proc (as "3" or
// "0-3,7").
std::string allowed_processors(pid_t pid, const std::string& thread) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + thread + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Cpus_allowed_list:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 18));
    }
    return "";
}

// On two processors and on four, the cycle's thread and each worker keep to a processor of their
// own, one of those the run was given: the scheduler never puts a woken thread beside the one
// that woke it while another processor stands idle. On more processors than the run has threads
// they stay free to move away from whatever else runs there. The run is held up writing a FIFO
// nobody reads, with every thread started.
TEST(ChunkOutput, EachThreadKeepsToAProcessorOfItsOwn) {
    SKIP_WITHOUT_SYSTEM_CALL_VIEW();
    // More chunks than the ring's slots: the workers wait for the cycle rather than end.
    const std::string input = catalogue_of_chunks(4 * chunks_ahead::slots_a_thread * (chunks_ahead::max_workers + 1));
    for (const std::size_t count : {std::size_t{2}, std::size_t{4}, std::size_t{chunks_ahead::max_workers + 2}}) {
        const std::vector<int> processors = own_processors(count);
        if (processors.size() < count) GTEST_SKIP() << "fewer than " << count << " processors";
        SCOPED_TRACE(std::to_string(count) + " processors");
        const std::size_t thread_count = std::min<std::size_t>(count - 1, chunks_ahead::max_workers) + 1;
        const bool kept = thread_count == count;
        temp_dir dir;
        write_file(dir.file("fort.10"), input);
        ASSERT_EQ(0, ::mkfifo(dir.file("fort.11").c_str(), 0600));
        const int reader = ::open(dir.file("fort.11").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        child run(dir, {.processors = processors});
        // The cycle's thread is the process's first; the workers go by their name (a sanitizer's
        // own thread is none of them).
        const std::string tasks = "/proc/" + std::to_string(run.pid()) + "/task";
        std::vector<std::string> threads;
        ASSERT_TRUE(eventually(
            [&] {
                threads = {std::to_string(run.pid())};
                std::error_code ec;
                for (const auto& t : fs::directory_iterator(tasks, ec)) {
                    std::string name;
                    std::getline(std::ifstream(t.path() / "comm"), name);
                    if (name == worker_thread_name) threads.push_back(t.path().filename());
                }
                return threads.size() == thread_count && blocked_in(run.pid()) == SYS_write;
            },
            "every thread started, the run held up"));
        std::set<std::string> seen;
        for (const std::string& t : threads) {
            const std::string allowed = allowed_processors(run.pid(), t);
            SCOPED_TRACE("thread " + t + " on " + allowed);
            if (!kept) {
                EXPECT_NE(std::string::npos, allowed.find_first_of(",-")) << "kept to one processor";
                continue;
            }
            EXPECT_EQ(std::string::npos, allowed.find_first_of(",-")) << "more than one processor";
            EXPECT_NE(processors.end(), std::find(processors.begin(), processors.end(), std::atoi(allowed.c_str())));
            EXPECT_TRUE(seen.insert(allowed).second) << "a processor shared";
        }
        ::kill(run.pid(), SIGTERM);
        EXPECT_EQ(1, run.wait(30s).exit_code);
        ::close(reader);
    }
}

}  // namespace
}  // namespace catconv::test
