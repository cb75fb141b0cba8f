// What a real run meets beyond the file rules, end to end: a file-size limit, fort.11 that is
// fort.10, a second run on the same fort.11, closed standard descriptors, signals with no message
// of their own, and fort.11 a FIFO whose reader stalls, goes away or reads while a signal comes.
#include "process_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sched.h>

namespace catconv::test {
namespace {

using namespace std::chrono_literals;

// An older catconv output: lines that look like real events, longer than this run's output.
std::string older_output(std::size_t at_least) {
    const std::string lines =
        convert_in_memory(varied_records(static_cast<int>(at_least / output_record_size) + 1, 77));
    return lines;
}

// Everything the FIFO holds now, without blocking.
std::string drain_fifo(int fd) {
    std::string got;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return got;
        }
    }
}

// ---- A file-size limit ---------------------------------------------------------------------

// The limit signal at its default action, as a shell's ulimit -f leaves it: the run reports the
// failed write like a full disk, and fort.11 holds whole lines of this run only, none of the
// older, longer file's.
TEST(DataSafety, FileSizeLimitIsReportedAndLeavesWholeLinesOfThisRun) {
    const std::string input = varied_records(20000, 31);
    const std::string full = convert_in_memory(input);
    const std::string older = older_output(full.size() + 5000);
    const rlim_t limits[] = {1, 1000, 3000, 100 * output_record_size, 300000};
    for (const rlim_t limit : limits) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        temp_dir dir;
        write_file(dir.file("fort.10"), input);
        write_file(dir.file("fort.11"), older);
        const outcome o = run_catconv(dir, {.file_size_limit = limit});
        EXPECT_EQ(0, o.signal);
        EXPECT_EQ(2, o.exit_code);
        EXPECT_EQ(output_diagnostic("write: File too large"), o.error_text);
        const std::size_t whole = limit / output_record_size * output_record_size;
        EXPECT_TRUE(read_file(dir.file("fort.11")) == full.substr(0, whole)) << "not the first whole lines";
        EXPECT_EQ(std::optional<std::string>(input), read_file(dir.file("fort.10")));
    }
    // A limit above the output is no failure.
    temp_dir dir;
    write_file(dir.file("fort.10"), input);
    const outcome o = run_catconv(dir, {.file_size_limit = full.size()});
    EXPECT_EQ(0, o.exit_code);
    EXPECT_EQ("", o.error_text);
    EXPECT_TRUE(read_file(dir.file("fort.11")) == full);
}

// ---- fort.11 the same file as fort.10 ------------------------------------------------------

TEST(DataSafety, OutputThatIsTheInputIsRefusedBeforeAnythingIsWritten) {
    const std::string input = records_1_to_10(3) + "1 2 3\n";
    const struct {
        const char* name;
        std::function<void(const temp_dir&, const temp_dir&)> setup;
    } cases[] = {
        {"fort.11 a symlink to fort.10",
         [&](const temp_dir& dir, const temp_dir&) {
             write_file(dir.file("fort.10"), input);
             fs::create_symlink("fort.10", dir.file("fort.11"));
         }},
        {"fort.11 a hard link of fort.10",
         [&](const temp_dir& dir, const temp_dir&) {
             write_file(dir.file("fort.10"), input);
             fs::create_hard_link(dir.file("fort.10"), dir.file("fort.11"));
         }},
        {"both symlinks to one catalogue elsewhere",
         [&](const temp_dir& dir, const temp_dir& elsewhere) {
             write_file(elsewhere.file("catalogue"), input);
             fs::create_symlink(elsewhere.file("catalogue"), dir.file("fort.10"));
             fs::create_symlink(elsewhere.file("catalogue"), dir.file("fort.11"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        temp_dir elsewhere;
        c.setup(dir, elsewhere);
        const outcome o = run_catconv(dir);
        EXPECT_EQ(2, o.exit_code);
        EXPECT_EQ(output_diagnostic("write start: fort.11 is the same file as fort.10"), o.error_text);
        EXPECT_EQ(std::optional<std::string>(input), read_file(dir.file("fort.10")));
    }
}

// ---- Two runs on one fort.11 ---------------------------------------------------------------

// Two directories whose fort.11 is one shared file. While the first run holds it, the second is
// refused without touching it; once the first is interrupted, the second converts in full.
TEST(DataSafety, SecondRunOnTheSameOutputIsRefusedWhileTheFirstHoldsIt) {
    SKIP_WITHOUT_SYSTEM_CALL_VIEW();
    temp_dir shared;
    const std::string shared_output = shared.file("fort.11");
    write_file(shared_output, std::string(20000, 'x'));

    fed_run first;
    fs::create_symlink(shared_output, first.dir().file("fort.11"));
    first.feed(records_1_to_10(3));  // fort.11 is connected: the first line was converted

    temp_dir second;
    const std::string input = varied_records(500, 3);
    write_file(second.file("fort.10"), input);
    fs::create_symlink(shared_output, second.file("fort.11"));
    const outcome refused = run_catconv(second);
    EXPECT_EQ(2, refused.exit_code);
    EXPECT_EQ(output_diagnostic("write start: fort.11 is locked by another run"), refused.error_text);
    EXPECT_EQ(std::optional<std::string>(std::string(20000, 'x')), read_file(shared_output)) << "touched";

    first.signal(SIGINT);
    const outcome interrupted = first.wait();
    EXPECT_EQ(1, interrupted.exit_code);
    EXPECT_EQ("Interrupt\n", interrupted.error_text);
    EXPECT_EQ(std::optional<std::string>(lines_1_to_10(3)), read_file(shared_output));

    const outcome again = run_catconv(second);
    EXPECT_EQ(0, again.exit_code);
    EXPECT_EQ("", again.error_text);
    EXPECT_TRUE(read_file(shared_output) == convert_in_memory(input));
}

// ---- Closed standard descriptors -----------------------------------------------------------

// Started as `catconv <&- 2>&-`: fort.10 and fort.11 would take descriptors 0 and 2, and the
// signal message or the diagnostic would land in fort.11 over lines already written out.
TEST(DataSafety, ClosedStandardDescriptorsNeverCarryDataFiles) {
    SKIP_WITHOUT_SYSTEM_CALL_VIEW();
    const std::vector<int> closed = {STDIN_FILENO, STDERR_FILENO};
    {
        fed_run run({.closed_descriptors = closed});
        write_file(run.dir().file("fort.11"), std::string(3000, 'x'));
        run.feed(records_1_to_10(6000));  // more than one buffer: the first lines are in the file
        run.signal(SIGINT);
        const outcome o = run.wait();
        EXPECT_EQ(1, o.exit_code);
        EXPECT_TRUE(read_file(run.dir().file("fort.11")) == lines_1_to_10(6000)) << "fort.11 is not the lines";
    }
    {
        // A write that fails after the first buffer, with the diagnostic to come.
        const std::string input = varied_records(20000, 51);
        temp_dir dir;
        write_file(dir.file("fort.10"), input);
        const outcome o = run_catconv(dir, {.closed_descriptors = closed, .file_size_limit = 300000});
        EXPECT_EQ(2, o.exit_code);
        EXPECT_TRUE(read_file(dir.file("fort.11")) == convert_in_memory(input).substr(0, 300000 / 55 * 55))
            << "fort.11 is not the first whole lines";
        EXPECT_EQ(std::optional<std::string>(input), read_file(dir.file("fort.10")));
    }
}

// ---- Signals with no message of their own --------------------------------------------------

TEST(DataSafety, OtherEndingSignalsCutTheOutputAndEndByTheSignal) {
    SKIP_WITHOUT_SYSTEM_CALL_VIEW();
    for (const int sig : {SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF}) {
        SCOPED_TRACE(strsignal(sig));
        fed_run run;
        write_file(run.dir().file("fort.11"), older_output(10000));
        run.feed(records_1_to_10(3));
        run.feed("1 2 3 4 5\n");  // half a record: not written
        run.signal(sig);
        const outcome o = run.wait();
        EXPECT_EQ(sig, o.signal);
        EXPECT_EQ("", o.error_text);
        EXPECT_EQ(std::optional<std::string>(lines_1_to_10(3)), read_file(run.dir().file("fort.11")));
    }
}

TEST(DataSafety, SignalsIgnoredAtStartStayIgnored) {
    SKIP_WITHOUT_SYSTEM_CALL_VIEW();
    // nohup's SIGHUP, and a parent that ignores the others.
    const std::vector<int> ignored = {SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};
    fed_run run({.ignored_signals = ignored});
    run.feed(records_1_to_10(1));
    for (const int sig : ignored) run.signal(sig);
    run.feed(records_1_to_10(1));  // still running after all of them
    run.end_input();
    const outcome o = run.wait();
    EXPECT_EQ(0, o.exit_code);
    EXPECT_EQ("", o.error_text);
    EXPECT_EQ(std::optional<std::string>(lines_1_to_10(2)), read_file(run.dir().file("fort.11")));
}

// ---- fort.11 a FIFO --------------------------------------------------------------------------

// A run writing into a FIFO whose read end the test holds.
class fifo_output_run {
public:
    explicit fifo_output_run(const std::string& input) : full_(convert_in_memory(input)) {
        write_file(dir_.file("fort.10"), input);
        if (::mkfifo(dir_.file("fort.11").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        reader_ = ::open(dir_.file("fort.11").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader_ < 0) throw std::runtime_error("open fort.11 for reading");
        child_.emplace(dir_, run_options{});
    }
    ~fifo_output_run() { close_reader(); }
    // Blocked in write(2): the FIFO is full and the reader does not read.
    ::testing::AssertionResult stalled() {
        return eventually([&] { return blocked_in(child_->pid()) == SYS_write; }, "blocked writing fort.11");
    }
    void close_reader() {
        if (reader_ >= 0) ::close(reader_);
        reader_ = -1;
    }
    int reader() const { return reader_; }
    child& run() { return *child_; }
    const std::string& full() const { return full_; }

private:
    temp_dir dir_;
    std::string full_;
    int reader_ = -1;
    std::optional<child> child_;
};

TEST(DataSafety, SignalEndsARunWhoseFifoReaderStalls) {
    SKIP_WITHOUT_SYSTEM_CALL_VIEW();
    for (const auto& [sig, message] : {std::pair{SIGINT, "Interrupt\n"}, std::pair{SIGTERM, "Killed\n"}}) {
        SCOPED_TRACE(message);
        fifo_output_run r(varied_records(20000, 41));
        ASSERT_TRUE(r.stalled());
        ::kill(r.run().pid(), sig);
        const outcome o = r.run().wait(30s);
        ASSERT_FALSE(o.timed_out) << "the signal did not end the run";
        EXPECT_EQ(1, o.exit_code);
        EXPECT_EQ(message, o.error_text);
        const std::string got = drain_fifo(r.reader());
        EXPECT_GT(got.size(), 0U);
        expect_prefix_of_whole_lines(r.full(), got);
    }
}

// The ids of a process's threads that convert chunks ahead, by their name (a sanitizer's own
// thread is none of them).
std::vector<pid_t> worker_threads(pid_t pid) {
    std::vector<pid_t> ids;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name == worker_thread_name) ids.push_back(static_cast<pid_t>(std::stol(task.path().filename().string())));
    }
    return ids;
}

// A thread's mask of blocked signals, from its status in /proc: bit n - 1 for signal n.
std::uint64_t blocked_signals(pid_t pid, pid_t thread) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    }
    return 0;
}

// The handlers run on the thread that owns fort.11, never beside it: a signal that reaches a
// thread converting chunks ahead, sent to the process (kill(2) takes a thread id as its
// process's) or to that thread alone (tgkill(2)), ends the run as one sent to the process does,
// with its message and whole lines. The workers wait for the cycle, which is blocked writing to a
// FIFO whose reader has stopped: nothing but the signal can move the run on.
TEST(DataSafety, SignalsAreHandledOnTheThreadThatOwnsTheOutput) {
    SKIP_WITHOUT_SYSTEM_CALL_VIEW();
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2) {
        GTEST_SKIP() << "one processor: no chunks are converted ahead";
    }
    const std::string input = varied_records(100000, 47);  // some 5 MB, many chunks
    const struct {
        int sig;
        bool to_the_thread;  // tgkill, else kill
        const char* message;
        int exit_code;  // -1: ended by the signal itself
    } cases[] = {
        {SIGTERM, false, "Killed\n", 1},      {SIGTERM, true, "Killed\n", 1}, {SIGINT, true, "Interrupt\n", 1},
        {SIGQUIT, true, "Quit signal\n", -1}, {SIGHUP, true, "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(sigabbrev_np(c.sig)) +
                     (c.to_the_thread ? " to a worker thread" : " to a worker's id"));
        fifo_output_run r(input);
        const pid_t pid = r.run().pid();
        std::vector<pid_t> workers;
        ASSERT_TRUE(eventually(
            [&] {
                workers = worker_threads(pid);
                return !workers.empty();
            },
            "threads converting ahead"));
        // Once the ring of chunks is full the workers wait for the cycle.
        ASSERT_TRUE(r.stalled());
        ASSERT_TRUE(eventually(
            [&] {
                workers = worker_threads(pid);
                return std::all_of(workers.begin(), workers.end(), [](pid_t t) { return blocked_in(t) == SYS_futex; });
            },
            "the workers waiting"));
        EXPECT_EQ(0U, blocked_signals(pid, pid) >> (c.sig - 1) & 1U) << "blocked on the cycle's thread";
        if (c.to_the_thread) {
            ASSERT_EQ(0, ::syscall(SYS_tgkill, pid, workers.back(), c.sig));
        } else {
            ASSERT_EQ(0, ::kill(workers.back(), c.sig));
        }
        const outcome o = r.run().wait(30s);
        const std::string got = drain_fifo(r.reader());
        ASSERT_FALSE(o.timed_out) << "the signal did not end the run";
        if (c.exit_code >= 0) {
            EXPECT_EQ(c.exit_code, o.exit_code);
        } else {
            EXPECT_EQ(c.sig, o.signal);
        }
        EXPECT_EQ(c.message, o.error_text);
        expect_prefix_of_whole_lines(r.full(), got);
    }
}

TEST(DataSafety, FifoReaderThatGoesAwayIsABrokenPipe) {
    SKIP_WITHOUT_SYSTEM_CALL_VIEW();
    fifo_output_run r(varied_records(20000, 43));
    ASSERT_TRUE(r.stalled());
    // One read takes what the full FIFO holds (whole lines: the run writes them whole), and no
    // more: read on, and a fast run could write its last line before the reader goes away.
    std::string got(std::size_t{1} << 20, '\0');
    const ssize_t n = ::read(r.reader(), got.data(), got.size());
    got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    r.close_reader();
    const outcome o = r.run().wait(30s);
    ASSERT_FALSE(o.timed_out) << "the run did not notice that its reader went away";
    EXPECT_EQ(2, o.exit_code);
    EXPECT_EQ(output_diagnostic("write: Broken pipe"), o.error_text);
    expect_prefix_of_whole_lines(r.full(), got);
}

// A reader that keeps reading while SIGINT or SIGTERM lands at a random moment gets whole lines,
// each once, the first lines of the full output.
TEST(DataSafety, SignalDuringWritesToAFifoNeverRepeatsOrCutsALine) {
    std::mt19937 rng(17);
    for (const int sig : {SIGINT, SIGTERM}) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto delay = std::chrono::microseconds(rng() % 20000);
            SCOPED_TRACE(std::string(strsignal(sig)) + " after " + std::to_string(delay.count()) + " us");
            fifo_output_run r(varied_records(200000, 47));
            std::string got;
            std::atomic<bool> receiving{false};
            std::thread reader([&] {
                pollfd p{r.reader(), POLLIN, 0};
                // Reads until the run closes its end.
                while (::poll(&p, 1, 30000) > 0) {
                    const std::string more = drain_fifo(r.reader());
                    if (more.empty() && (p.revents & POLLHUP) != 0) break;
                    got += more;
                    receiving = true;
                }
            });
            // Lines arrive once the handlers are in place; from then on any moment will do.
            EXPECT_TRUE(eventually([&] { return receiving.load(); }, "lines arriving"));
            std::this_thread::sleep_for(delay);
            ::kill(r.run().pid(), sig);
            const outcome o = r.run().wait(30s);
            reader.join();
            ASSERT_FALSE(o.timed_out);
            if (o.exit_code == 0) {
                EXPECT_TRUE(got == r.full()) << "finished before the signal, but the reader missed lines";
            } else {
                EXPECT_EQ(1, o.exit_code);
                expect_prefix_of_whole_lines(r.full(), got);
            }
        }
    }
}

}  // namespace
}  // namespace catconv::test
