// Helpers of the end-to-end tests: temporary directories, runs of the built catconv as a child
// process, and a FIFO that feeds it input piece by piece.
#pragma once

#include "output_format.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>
#include <random>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace catconv::test {

namespace fs = std::filesystem;

// Polls `done` until it holds, at most 20 s: a bounded wait, never a sleep that can flake.
inline ::testing::AssertionResult eventually(const std::function<bool()>& done, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return ::testing::AssertionFailure() << "never: " << what;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return ::testing::AssertionSuccess();
}

inline const std::string format_line = std::string("last format: ") + std::string(output_format_text) + "\n";

inline std::string output_diagnostic(const std::string& first_line) {
    return first_line + "\napparent state: unit 11 named fort.11\n" + format_line +
           "lately writing sequential formatted external IO\n";
}

inline std::string input_diagnostic(const std::string& first_line) {
    return first_line +
           "\napparent state: unit 10 named fort.10\nlast format: list io\n"
           "lately reading sequential formatted external IO\n";
}

inline const std::string line_1_to_10 = "   3  4  5  8  9 10.00   2.0000    1.0000   7.00  6.00\n";

inline bool running_as_root() { return ::geteuid() == 0; }

class temp_dir {
public:
    temp_dir() {
        std::string pattern = (fs::temp_directory_path() / "catconv-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~temp_dir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    ASSERT_TRUE(f.good()) << path;
}

inline std::optional<std::string> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

struct run_options {
    bool drop_privileges = false;         // run as nobody when the tests run as root
    std::vector<int> ignored_signals;     // ignored at start; every other one at its default action
    std::vector<int> closed_descriptors;  // closed at start (standard error: nothing is captured)
    rlim_t file_size_limit = RLIM_INFINITY;
    rlim_t address_space_limit = RLIM_INFINITY;  // bytes
    rlim_t descriptor_limit = RLIM_INFINITY;     // open descriptors, as ulimit -n sets it
    std::vector<int> processors;                 // pinned to these; empty: the caller's own
    std::vector<std::string> environment;        // "NAME=value", set for the run
    // A program that runs catconv, given as its last argument (unshare, fiu-run, ...).
    std::vector<std::string> wrapper;
    std::string program = "catconv";  // or "catconv-check"
    std::vector<std::string> args;
    std::string stdin_path;   // standard input from this file, not /dev/null
    std::string stdout_path;  // standard output into this file, not /dev/null
};

struct outcome {
    int exit_code = -1;      // when it exited
    int signal = 0;          // when a signal ended it
    bool timed_out = false;  // killed by the test after its time bound
    std::string error_text;
    long max_rss_kib = 0;  // peak resident size of the child
};

// A copy of a built program ("catconv" or "catconv-check") that any user can run, whatever the
// permissions of the build tree. Its directory goes when the test program ends.
inline std::string runnable_binary(const std::string& program = "catconv") {
    static const temp_dir dir;
    static const bool copied = [] {
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        for (const auto& [name, built] :
             {std::pair{"catconv", CATCONV_BINARY}, {"catconv-check", CATCONV_CHECK_BINARY}}) {
            fs::copy_file(built, dir.file(name));
            fs::permissions(dir.file(name), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
        }
        return true;
    }();
    (void)copied;
    return dir.file(program);
}

/// The first `n` processors of this process's own affinity set (fewer when it has fewer), for
/// run_options::processors: tests pin runs only to processors they were given.
inline std::vector<int> own_processors(std::size_t n = CPU_SETSIZE) {
    cpu_set_t cpus;
    std::vector<int> list;
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return list;
    for (int cpu = 0; cpu < CPU_SETSIZE && list.size() < n; ++cpu) {
        if (CPU_ISSET(cpu, &cpus)) list.push_back(cpu);
    }
    return list;
}

/// The number of the system call that process `pid` is blocked in; -1 when it runs or the
/// kernel does not say.
inline long blocked_in(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
    std::string number;
    f >> number;
    if (number.empty() || number == "running") return -1;
    return std::strtol(number.c_str(), nullptr, 10);
}

/// Whether /proc/PID/syscall can be read here: the tests that wait for a blocked call need it.
inline bool can_see_system_calls() {
    std::ifstream f("/proc/self/syscall");
    std::string first;
    return static_cast<bool>(f >> first);
}

#define SKIP_WITHOUT_SYSTEM_CALL_VIEW() \
    if (!::catconv::test::can_see_system_calls()) GTEST_SKIP() << "/proc/PID/syscall cannot be read here"

class child {
public:
    child(const temp_dir& dir, const run_options& options) {
        const std::string binary = runnable_binary(options.program);
        // The command line: the wrapper or setpriv first, then the program and its arguments.
        std::vector<std::string> command = options.wrapper;
        if (command.empty() && options.drop_privileges && running_as_root()) {
            command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        }
        command.push_back(binary);
        command.insert(command.end(), options.args.begin(), options.args.end());
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDERR_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            if (null > STDERR_FILENO) ::close(null);
            if (::chdir(dir.path().c_str()) != 0) ::_exit(120);
            if (!options.stdin_path.empty()) {
                const int in = ::open(options.stdin_path.c_str(), O_RDONLY);
                if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) ::_exit(121);
                ::close(in);
            }
            if (!options.stdout_path.empty()) {
                const int out = ::open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
                if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(121);
                ::close(out);
            }
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            if (options.file_size_limit != RLIM_INFINITY) {
                const rlimit fsize{options.file_size_limit, options.file_size_limit};
                ::setrlimit(RLIMIT_FSIZE, &fsize);
            }
            if (options.address_space_limit != RLIM_INFINITY) {
                const rlimit as{options.address_space_limit, options.address_space_limit};
                ::setrlimit(RLIMIT_AS, &as);
            }
            for (const std::string& v : options.environment) ::putenv(const_cast<char*>(v.c_str()));
            if (!options.processors.empty()) {
                cpu_set_t cpus;
                CPU_ZERO(&cpus);
                for (const int cpu : options.processors) CPU_SET(cpu, &cpus);
                if (::sched_setaffinity(0, sizeof cpus, &cpus) != 0) ::_exit(122);
            }
            // A child inherits ignored signals (a shell's background job has SIGINT and SIGQUIT
            // ignored, a test runner may ignore others): each run starts from the default
            // actions, with nothing blocked, unless the case asks otherwise.
            for (int sig = 1; sig < NSIG; ++sig) {
                if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
            }
            for (int sig : options.ignored_signals) ::signal(sig, SIG_IGN);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            // A program started from a shell has descriptors 0, 1 and 2 only; whatever the test
            // runner left open does not go with it.
            if (::close_range(3, ~0U, 0) != 0) {
                for (int fd = 3; fd < 1024; ++fd) ::close(fd);
            }
            for (int fd : options.closed_descriptors) ::close(fd);
            if (options.descriptor_limit != RLIM_INFINITY) {
                const rlimit nofile{options.descriptor_limit, options.descriptor_limit};
                ::setrlimit(RLIMIT_NOFILE, &nofile);
            }
            // A preloaded library comes before a sanitizer's run time; let it.
            if (!options.wrapper.empty()) ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
            std::vector<char*> argv;
            for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        stderr_fd_ = fds[0];
    }
    pid_t pid() const { return pid_; }

    /// Waits for the run to end, at most `limit`; a run still going then is killed and its
    /// outcome says timed_out.
    outcome wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
        outcome o;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buf[4096];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{stderr_fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
                o.timed_out = true;
                ::kill(pid_, SIGKILL);
                break;
            }
            const ssize_t n = ::read(stderr_fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            o.error_text.append(buf, static_cast<std::size_t>(n));
        }
        ::close(stderr_fd_);
        // Standard error may have been closed early (or passed on): wait for the exit itself too.
        int status = 0;
        rusage usage{};
        while (!o.timed_out && ::wait4(pid_, &status, WNOHANG, &usage) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                o.timed_out = true;
                ::kill(pid_, SIGKILL);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (o.timed_out) ::wait4(pid_, &status, 0, &usage);
        o.max_rss_kib = usage.ru_maxrss;
        if (WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
        return o;
    }

private:
    pid_t pid_ = -1;
    int stderr_fd_ = -1;
};

inline outcome run_catconv(const temp_dir& dir, const run_options& options = {}) { return child(dir, options).wait(); }

/// Runs `script` in a private mount namespace with a 64 KiB tmpfs mounted on the directory
/// `disk`, a disk that fills: the program is the script's $1, and exit 125 says that no such
/// namespace or tmpfs could be made.
inline void on_a_small_disk(run_options& options, const std::string& script) {
    options.wrapper = {"unshare", "--mount", "--propagation", "private"};
    if (!running_as_root()) options.wrapper.insert(options.wrapper.begin() + 1, "--map-root-user");
    options.wrapper.insert(options.wrapper.end(),
                           {"sh", "-c", "mount -t tmpfs -o size=64k catconv-test disk || exit 125\n" + script, "sh"});
}

/// A run of catconv-check in `dir`, and what it wrote to standard output.
struct checked {
    outcome o;
    std::string report;
};

inline checked run_check(const temp_dir& dir, run_options options = {}) {
    options.program = "catconv-check";
    options.stdout_path = dir.file("report");
    checked c{run_catconv(dir, options), ""};
    c.report = read_file(dir.file("report")).value_or("<none>");
    fs::remove(dir.file("report"));
    return c;
}

inline std::string records_1_to_10(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "1 2 3 4 5 6 7 8 9 10\n";
    return s;
}

inline std::string lines_1_to_10(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += line_1_to_10;
    return s;
}

inline void make_read_only(const std::string& path) {
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// fort.10 is a FIFO fed by the test, so that the run is provably waiting for input, with every
// line it was given converted, when the signal comes.
class fed_run {
public:
    explicit fed_run(const run_options& options = {}) {
        if (::mkfifo(dir_.file("fort.10").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        child_.emplace(dir_, options);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((fd_ = ::open(dir_.file("fort.10").c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("catconv never opened fort.10");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::fcntl(fd_, F_SETFL, 0);
    }
    ~fed_run() {
        if (fd_ >= 0) ::close(fd_);
    }

    /// Sends text and waits until catconv has taken all of it and waits in read(2) for more.
    void feed(const std::string& text) {
        ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(fd_, text.data(), text.size()));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!waiting_for_input()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "catconv did not take its input";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void signal(int sig) { ::kill(child_->pid(), sig); }
    pid_t pid() const { return child_->pid(); }
    void end_input() {
        ::close(fd_);
        fd_ = -1;
    }
    outcome wait() { return child_->wait(); }
    const temp_dir& dir() const { return dir_; }

private:
    bool waiting_for_input() const {
        int unread = -1;
        if (::ioctl(fd_, FIONREAD, &unread) != 0 || unread != 0) return false;
        return blocked_in(child_->pid()) == SYS_read;
    }
    temp_dir dir_;
    std::optional<child> child_;
    int fd_ = -1;
};

// Records whose lines all differ, so that a line out of place shows.
inline std::string varied_records(int n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string s;
    for (int i = 0; i < n; ++i) s += random_event_line(rng);
    return s;
}

// fort.11 holds only whole lines, and they are the first lines of the full output.
inline void expect_prefix_of_whole_lines(const std::string& full, const std::string& out) {
    EXPECT_EQ(0U, out.size() % output_record_size) << "a partial line";
    ASSERT_LE(out.size(), full.size());
    EXPECT_TRUE(full.compare(0, out.size(), out) == 0) << "fort.11 is not a prefix of the full output";
}

}  // namespace catconv::test
