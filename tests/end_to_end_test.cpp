// Runs the built catconv in fresh temporary directories: file rules, diagnostics, signals.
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
#include <random>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace catconv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string format_line = std::string("last format: ") + std::string(output_format_text) + "\n";

std::string output_diagnostic(const std::string& first_line) {
    return first_line + "\napparent state: unit 11 named fort.11\n" + format_line +
           "lately writing sequential formatted external IO\n";
}

std::string input_diagnostic(const std::string& first_line) {
    return first_line + "\napparent state: unit 10 named fort.10\nlast format: list io\n"
                        "lately reading sequential formatted external IO\n";
}

const std::string line_1_to_10 = "   3  4  5  8  9 10.00   2.0000    1.0000   7.00  6.00\n";

bool running_as_root() { return ::geteuid() == 0; }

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

void write_file(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    ASSERT_TRUE(f.good()) << path;
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

struct run_options {
    bool drop_privileges = false;  // run as nobody when the tests run as root
    bool ignore_sigint = false;
    bool ignore_sigquit = false;
    rlim_t file_size_limit = RLIM_INFINITY;
};

struct outcome {
    int exit_code = -1;  // when it exited
    int signal = 0;      // when a signal ended it
    std::string error_text;
};

// A copy of the binary that any user can run, whatever the permissions of the build tree.
const std::string& runnable_binary() {
    static const temp_dir* dir = [] {
        auto* d = new temp_dir;
        fs::permissions(d->path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
        fs::copy_file(CATCONV_BINARY, d->file("catconv"));
        fs::permissions(d->file("catconv"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
        return d;
    }();
    static const std::string path = dir->file("catconv");
    return path;
}

class child {
public:
    child(const temp_dir& dir, const run_options& options) {
        const std::string& binary = runnable_binary();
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
            if (::chdir(dir.path().c_str()) != 0) ::_exit(120);
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            if (options.file_size_limit != RLIM_INFINITY) {
                const rlimit fsize{options.file_size_limit, options.file_size_limit};
                ::setrlimit(RLIMIT_FSIZE, &fsize);
                ::signal(SIGXFSZ, SIG_IGN);  // so that the write fails instead
            }
            ::signal(SIGINT, options.ignore_sigint ? SIG_IGN : SIG_DFL);
            ::signal(SIGQUIT, options.ignore_sigquit ? SIG_IGN : SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (options.drop_privileges && running_as_root()) {
                ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                        binary.c_str(), static_cast<char*>(nullptr));
            } else {
                ::execl(binary.c_str(), "catconv", static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
        ::close(fds[1]);
        stderr_fd_ = fds[0];
    }
    pid_t pid() const { return pid_; }

    outcome wait() {
        outcome o;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(stderr_fd_, buf, sizeof buf);
            if (n <= 0) break;
            o.error_text.append(buf, static_cast<std::size_t>(n));
        }
        ::close(stderr_fd_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        if (WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
        return o;
    }

private:
    pid_t pid_ = -1;
    int stderr_fd_ = -1;
};

outcome run_catconv(const temp_dir& dir, const run_options& options = {}) { return child(dir, options).wait(); }

// ---- Normal runs: the file rules ----------------------------------------------------------

struct file_case {
    const char* name;
    std::optional<std::string> fort10;  // nullopt: no fort.10
    std::optional<std::string> fort11_before;
    std::optional<std::string> fort11_after;  // nullopt: no fort.11 afterwards
};

TEST(EndToEnd, FileRules) {
    const std::string two = line_1_to_10 + "2010 12 31  0  0  0.00  33.5000 -118.1234  -1.20  0.50\n";
    const file_case cases[] = {
        {"empty input creates no output", "", std::nullopt, std::nullopt},
        {"blank lines leave an old output alone", "\n  \n\t\n", "old content\n", "old content\n"},
        {"a header and nothing else", "lon lat year\n", "old\n", "old\n"},
        {"one record", "1 2 3 4 5 6 7 8 9 10\n", std::nullopt, line_1_to_10},
        {"a longer old output is cut after the last line", "1 2 3 4 5 6 7 8 9 10\n", std::string(500, 'x'),
         line_1_to_10},
        {"a shorter old output is overwritten", "1 2 3 4 5 6 7 8 9 10\n-118.1234,33.5,2010.0,12,31,0.5,-1.2,0,0,0.0",
         "short\n", two},
        {"an incomplete last record", "1 2 3 4 5 6 7 8 9 10\n1 2 3 4 5 6 7 8 9", std::nullopt, line_1_to_10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        if (c.fort10) write_file(dir.file("fort.10"), *c.fort10);
        if (c.fort11_before) write_file(dir.file("fort.11"), *c.fort11_before);
        const outcome o = run_catconv(dir);
        EXPECT_EQ(0, o.exit_code);
        EXPECT_EQ("", o.error_text);
        EXPECT_EQ(c.fort11_after, read_file(dir.file("fort.11")));
        EXPECT_EQ(c.fort10.value_or(""), read_file(dir.file("fort.10")).value_or("<missing>"));
    }
}

TEST(EndToEnd, MissingInputIsCreatedEmpty) {
    temp_dir dir;
    const outcome o = run_catconv(dir);
    EXPECT_EQ(0, o.exit_code);
    EXPECT_EQ("", o.error_text);
    EXPECT_EQ(std::optional<std::string>(""), read_file(dir.file("fort.10")));
    EXPECT_FALSE(fs::exists(dir.file("fort.11")));
}

// An input of many blocks, with the unusual lines that leave the plain path and values that
// cross block boundaries, gives what the in-memory cycle gives.
TEST(EndToEnd, LargeInputMatchesTheInMemoryCycle) {
    std::mt19937_64 rng(99);
    std::string input = "longitude latitude year month day mag depth hour minute second\n";
    while (input.size() < (std::size_t{3} << 20)) {
        char line[160];
        std::snprintf(line, sizeof line, "%.4f %.4f %.6f %d %d %.1f %.2f %d %d %.2f\n",
                      static_cast<double>(static_cast<int>(rng() % 3600000) - 1800000) / 1e4,
                      static_cast<double>(static_cast<int>(rng() % 1800000) - 900000) / 1e4,
                      1900.0 + static_cast<double>(rng() % 125000000) / 1e6, static_cast<int>(1 + rng() % 12),
                      static_cast<int>(1 + rng() % 31), static_cast<double>(rng() % 90) / 10.0,
                      static_cast<double>(rng() % 70000) / 100.0, static_cast<int>(rng() % 24),
                      static_cast<int>(rng() % 60), static_cast<double>(rng() % 6000) / 100.0);
        input += line;
        switch (rng() % 50) {
        case 0: input += "1,2,,4 5\t6 7\n8 9 10\n"; break;
        case 1: input += "3*2.5 1e1 2D-1 5-1 7 8 9 10\r\n"; break;
        case 2: input += "bad line\n"; break;
        case 3: input += std::string(rng() % 300, '\n'); break;
        case 4: input += "0." + std::string(rng() % 5000, '0') + "1e10 2 3 4 5 6 7 8 9 10\n"; break;
        default: break;
        }
    }
    input += "0." + std::string(700000, '0') + "5e700000 2 3 4 5 6 7 8 9 10\n";  // longer than a block
    input += std::string(600000, '\n') + "1 2 3 4 5 6 7 8 9 10";
    temp_dir dir;
    write_file(dir.file("fort.10"), input);
    const outcome o = run_catconv(dir);
    EXPECT_EQ(0, o.exit_code);
    EXPECT_EQ("", o.error_text);
    const std::optional<std::string> out = read_file(dir.file("fort.11"));
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(*out == testing::convert_in_memory(input)) << "fort.11 differs from the in-memory cycle";
    EXPECT_GT(out->size(), std::size_t{1} << 20);
}

// ---- Failures -----------------------------------------------------------------------------

std::string records_1_to_10(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "1 2 3 4 5 6 7 8 9 10\n";
    return s;
}

std::string lines_1_to_10(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += line_1_to_10;
    return s;
}

void make_read_only(const std::string& path) {
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

struct failure_case {
    const char* name;
    std::function<void(const temp_dir&)> setup;
    run_options options;
    std::string diagnostic;
    std::function<void(const temp_dir&)> check;  // what must hold for the files afterwards
};

TEST(EndToEnd, FailuresAreReported) {
    const auto file_is = [](const char* name, std::optional<std::string> content) {
        return [=](const temp_dir& dir) {
            fs::permissions(dir.file(name), fs::perms::owner_read, fs::perm_options::add);
            EXPECT_EQ(content, read_file(dir.file(name))) << name;
        };
    };
    const auto absent = [](const char* name) {
        return [=](const temp_dir& dir) { EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file(name)))) << name; };
    };
    const auto nothing = [](const temp_dir&) {};
    const failure_case cases[] = {
        {"fort.11 is a directory",
         [](const temp_dir& dir) {
             write_file(dir.file("fort.10"), records_1_to_10(1));
             fs::create_directory(dir.file("fort.11"));
         },
         {}, output_diagnostic("write start: can't write file"),
         [](const temp_dir& dir) { EXPECT_TRUE(fs::is_empty(dir.file("fort.11"))); }},
        {"fort.11 can be neither opened nor created",
         [](const temp_dir& dir) {
             write_file(dir.file("fort.10"), records_1_to_10(1));
             fs::create_symlink("no-such-directory/fort.11", dir.file("fort.11"));
         },
         {}, output_diagnostic("sfe: unit not connected"), nothing},
        {"fort.11 without write permission",
         [](const temp_dir& dir) {
             fs::permissions(dir.path(), fs::perms::all);
             write_file(dir.file("fort.10"), records_1_to_10(1));
             write_file(dir.file("fort.11"), "old lines\n");
             make_read_only(dir.file("fort.10"));
             make_read_only(dir.file("fort.11"));
         },
         {.drop_privileges = true}, output_diagnostic("write start: can't write file"),
         file_is("fort.11", "old lines\n")},
        {"a full device, found at exit",
         [](const temp_dir& dir) {
             write_file(dir.file("fort.10"), records_1_to_10(3));
             fs::create_symlink("/dev/full", dir.file("fort.11"));
         },
         {}, output_diagnostic("write: No space left on device"), nothing},
        {"a full device, found with a full buffer",
         [](const temp_dir& dir) {
             write_file(dir.file("fort.10"), records_1_to_10(20000));
             fs::create_symlink("/dev/full", dir.file("fort.11"));
         },
         {}, output_diagnostic("write: No space left on device"), nothing},
        // A write that stops part-way (here at a file size limit) leaves only whole lines.
        {"a write that stops part-way",
         [](const temp_dir& dir) { write_file(dir.file("fort.10"), records_1_to_10(100)); },
         {.file_size_limit = 1000}, output_diagnostic("write: File too large"),
         file_is("fort.11", lines_1_to_10(1000 / 55))},
        {"fort.10 is a directory", [](const temp_dir& dir) { fs::create_directory(dir.file("fort.10")); }, {},
         input_diagnostic("read: Is a directory"), absent("fort.11")},
        {"fort.10 is missing and cannot be created",
         [](const temp_dir& dir) { fs::create_symlink("no-such-directory/fort.10", dir.file("fort.10")); }, {},
         input_diagnostic("open: No such file or directory"), absent("fort.11")},
        {"fort.10 cannot be read",
         [](const temp_dir& dir) {
             fs::permissions(dir.path(), fs::perms::all);
             write_file(dir.file("fort.10"), records_1_to_10(1));
             fs::permissions(dir.file("fort.10"), fs::perms::none);
         },
         {.drop_privileges = true}, input_diagnostic("open: Permission denied"),
         [&](const temp_dir& dir) {
             file_is("fort.10", records_1_to_10(1))(dir);
             absent("fort.11")(dir);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        c.setup(dir);
        const outcome o = run_catconv(dir, c.options);
        EXPECT_EQ(2, o.exit_code);
        EXPECT_EQ(c.diagnostic, o.error_text);
        c.check(dir);
    }
}

// ---- Signals ------------------------------------------------------------------------------

// fort.10 is a FIFO fed by the test, so that the run is provably waiting for input, with every
// line it was given converted, when the signal comes.
class fed_run {
public:
    explicit fed_run(const run_options& options = {}) {
        if (::mkfifo(dir_.file("fort.10").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        child_.emplace(dir_, options);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while ((fd_ = ::open(dir_.file("fort.10").c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("catconv never opened fort.10");
            std::this_thread::sleep_for(1ms);
        }
        ::fcntl(fd_, F_SETFL, 0);
    }
    ~fed_run() {
        if (fd_ >= 0) ::close(fd_);
    }

    /// Sends text and waits until catconv has taken all of it and waits in read(2) for more.
    void feed(const std::string& text) {
        ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(fd_, text.data(), text.size()));
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!waiting_for_input()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "catconv did not take its input";
            std::this_thread::sleep_for(1ms);
        }
    }
    void signal(int sig) { ::kill(child_->pid(), sig); }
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
        // The first field of /proc/PID/syscall is the number of the call it is blocked in.
        std::ifstream f("/proc/" + std::to_string(child_->pid()) + "/syscall");
        std::string number;
        f >> number;
        return number == "0";  // read(2) on x86-64
    }
    temp_dir dir_;
    std::optional<child> child_;
    int fd_ = -1;
};

TEST(EndToEnd, SignalsCloseTheUnitsAndEndTheRun) {
    const struct {
        int sig;
        const char* message;
        int exit_code;   // -1: ended by the signal itself
    } cases[] = {
        {SIGINT, "Interrupt\n", 1},           {SIGTERM, "Killed\n", 1},
        {SIGFPE, "Floating Exception\n", -1}, {SIGABRT, "IOT Trap\n", -1},
        {SIGTRAP, "Trace trap\n", -1},        {SIGQUIT, "Quit signal\n", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        fed_run run;
        write_file(run.dir().file("fort.11"), std::string(10000, 'x'));  // longer than what comes
        run.feed(records_1_to_10(3));
        run.feed("1 2 3 4 5\n");  // half a record: not written
        run.signal(c.sig);
        const outcome o = run.wait();
        EXPECT_EQ(c.message, o.error_text);
        if (c.exit_code >= 0) {
            EXPECT_EQ(c.exit_code, o.exit_code);
        } else {
            EXPECT_EQ(c.sig, o.signal);
        }
        EXPECT_EQ(std::optional<std::string>(lines_1_to_10(3)), read_file(run.dir().file("fort.11")));
    }
}

TEST(EndToEnd, IgnoredInterruptAndQuitStayIgnored) {
    fed_run run({.ignore_sigint = true, .ignore_sigquit = true});
    run.feed("1 2 3 4 5 6 7 8 9 10\n");
    run.signal(SIGINT);
    run.signal(SIGQUIT);
    run.feed("1 2 3 4 5 6 7 8 9 10\n");  // still running after both
    run.end_input();
    const outcome o = run.wait();
    EXPECT_EQ(0, o.exit_code);
    EXPECT_EQ("", o.error_text);
    EXPECT_EQ(std::optional<std::string>(lines_1_to_10(2)), read_file(run.dir().file("fort.11")));
}

// An interrupt while the run is busy converting: whenever it lands, fort.11 holds a whole number
// of the right lines.
TEST(EndToEnd, InterruptDuringALongRunLeavesWholeLines) {
    std::string input;
    for (int i = 0; i < 400000; ++i) input += "-116.5 33.9 2009.5 7 14 3.2 10.5 5 30 12.34\n";
    const std::string line = "2009  7 14  5 30 12.34  33.9000 -116.5000  10.50  3.20\n";
    for (const auto delay : {0ms, 5ms, 20ms}) {
        temp_dir dir;
        write_file(dir.file("fort.10"), input);
        child c(dir, {});
        // Once fort.11 exists the handlers are in place; from then on any moment will do.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!fs::exists(dir.file("fort.11"))) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "catconv never wrote";
            std::this_thread::sleep_for(100us);
        }
        std::this_thread::sleep_for(delay);
        ::kill(c.pid(), SIGINT);
        const outcome o = c.wait();
        const std::string out = read_file(dir.file("fort.11")).value_or("");
        ASSERT_EQ(0U, out.size() % line.size());
        for (std::size_t i = 0; i < out.size(); i += line.size()) ASSERT_EQ(line, out.substr(i, line.size()));
        if (o.exit_code == 0) {
            EXPECT_EQ(input.size() / 44 * line.size(), out.size());
        } else {
            EXPECT_EQ(1, o.exit_code);
            EXPECT_EQ("Interrupt\n", o.error_text);
        }
    }
}

}  // namespace
}  // namespace catconv
