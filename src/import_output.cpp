/*
 * Collects the output in a buffer and sends it to a descriptor, to a string in memory, or to a
 * temporary file that takes the target's name at the end. open_file makes the temporary beside the
 * target, finish syncs and renames it, and abandon removes what was not finished. The first failed
 * step and its errno are remembered, and later writes fail until finish puts them into words. A
 * process-wide record of the temporary's path lets a signal handler remove it too.
 */
#include "import_output.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace catconv::import {

namespace {

constexpr std::size_t buffer_size = std::size_t{256} << 10;

// The temporary file a signal handler removes: its path, set while the file exists. Only
// async-signal-safe calls touch it in the handler (unlink, signal, raise).
char pending_path[PATH_MAX + 16];
// Set only after pending_path is complete, so the handler does not see half a name. There is a
// single slot, which covers one file sink at a time.
volatile std::sig_atomic_t pending = 0;

constexpr int removal_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Restoring the default action and raising again lets the process die of the signal itself, so its
// parent, a shell for instance, sees why it ended.
extern "C" void remove_pending_and_die(int sig) {
    if (pending != 0) ::unlink(pending_path);
    pending = 0;
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Installs the handler for each removal signal not ignored at start (`nohup` keeps SIGHUP
// ignored), once.
void install_removal_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : removal_signals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_pending_and_die;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }
}

// The removal signals blocked while the temporary's name and its existence change together.
class signals_held {
public:
    // Without the block, a signal between mkstemp and the copy of the name would leave a file the
    // handler knows nothing of. One that comes meanwhile waits until the destructor restores the
    // old mask.
    signals_held() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : removal_signals) sigaddset(&set, sig);
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~signals_held() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t old_;
};

std::string failure(const std::string& step, int error) { return step + ": " + std::strerror(error); }

}  // namespace

output_sink::output_sink() : buffer_(buffer_size) {}

// In memory, a small buffer: its flushes come often, as a file's would on a long run.
output_sink::output_sink(std::string* memory) : buffer_(std::size_t{4} << 10), memory_(memory), fd_(-1) {}

output_sink::~output_sink() { abandon(); }

bool output_sink::open_file(const std::string& path, const struct stat* input, std::string& error) {
    struct stat link {};
    struct stat st {};
    std::string target = path;
    mode_t mode = 0;
    if (::lstat(path.c_str(), &link) == 0) {
        if (S_ISLNK(link.st_mode)) {
            // A symbolic link to a regular file: the file it names is replaced, the link stays.
            char* resolved = ::realpath(path.c_str(), nullptr);
            if (resolved == nullptr) {
                error = "exists and is not a regular file (a symbolic link to nothing)";
                return false;
            }
            target = resolved;
            std::free(resolved);
        }
        if (::stat(target.c_str(), &st) != 0) {
            error = failure("stat", errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = "exists and is not a regular file";
            return false;
        }
        // Device and inode identify a file whatever its path, so another spelling or a link to the
        // input is caught too.
        if (input != nullptr && st.st_dev == input->st_dev && st.st_ino == input->st_ino) {
            error = "is the input file itself";
            return false;
        }
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        error = failure("stat", errno);
        return false;
    } else {
        // umask() tells the old mask only by setting a new one, so it is put back at once. With
        // 022 a new file gets 0644 instead of the 0600 that mkstemp gives.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    const std::size_t slash = target.rfind('/');
    // The same directory keeps the rename within one file system, where it replaces the target in
    // one step. 'out/fort.10' is written as 'out/.fort.10.XXXXXX', with the X's filled in by
    // mkstemp.
    std::string temporary = slash == std::string::npos
                                ? "." + target + ".XXXXXX"
                                : target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".XXXXXX";
    if (temporary.size() >= sizeof pending_path) {
        error = "the name is too long";
        return false;
    }
    install_removal_handlers();
    {
        const signals_held held;
        fd_ = ::mkstemp(temporary.data());
        if (fd_ < 0) {
            error = failure("creating its temporary file", errno);
            return false;
        }
        std::memcpy(pending_path, temporary.c_str(), temporary.size() + 1);
        pending = 1;
        temporary_ = temporary;
    }
    target_ = target;
    if (::fchmod(fd_, mode) != 0) {
        error = failure("chmod", errno);
        abandon();
        return false;
    }
    return true;
}

bool output_sink::write_slow(std::string_view text) {
    while (!text.empty()) {
        // Flushes only when there is more to store: with a buffer of 4096 bytes and 4000 used, 200
        // bytes go in as 96, a flush, and 104.
        if (used_ == buffer_.size() && !flush()) return false;
        const std::size_t n = std::min(text.size(), buffer_.size() - used_);
        text.copy(buffer_.data() + used_, n);
        used_ += n;
        text.remove_prefix(n);
    }
    return failed_step_.empty();
}

bool output_sink::flush() {
    if (!failed_step_.empty()) {
        used_ = 0;
        return false;
    }
    if (memory_ != nullptr) {
        memory_->append(buffer_.data(), used_);
        used_ = 0;
        return true;
    }
    for (std::size_t done = 0; done < used_;) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns zero sets no errno, so EIO stands in; giving up avoids an endless
        // loop.
        if (n <= 0) {
            failed_step_ = "write";
            failed_errno_ = n < 0 ? errno : EIO;
            used_ = 0;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    used_ = 0;
    return true;
}

bool output_sink::finish(std::string& error) {
    bool ok = flush();
    if (ok && !temporary_.empty()) {
        // Synced before the rename, so that after a crash the final name does not stand for data
        // that never reached the disk.
        if (::fsync(fd_) != 0) {
            failed_step_ = "fsync";
            failed_errno_ = errno;
            ok = false;
        }
        // A close that fails may have lost data; EINTR leaves the descriptor closed on Linux.
        if (::close(fd_) != 0 && ok && errno != EINTR) {
            failed_step_ = "close";
            failed_errno_ = errno;
            ok = false;
        }
        // Keeps abandon from closing the descriptor a second time when a step here has failed.
        fd_ = -1;
        if (ok) {
            const signals_held held;
            if (::rename(temporary_.c_str(), target_.c_str()) == 0) {
                pending = 0;
                temporary_.clear();
            } else {
                failed_step_ = "rename";
                failed_errno_ = errno;
                ok = false;
            }
        }
    }
    if (!ok) {
        error = failure(failed_step_, failed_errno_);
        abandon();
    }
    return ok;
}

// An empty temporary_ means that no file is pending: standard output, a finished file or an
// earlier call. The destructor relies on this, as it calls here in every case.
void output_sink::abandon() noexcept {
    if (temporary_.empty()) return;
    const signals_held held;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
    pending = 0;
    temporary_.clear();
}

}  // namespace catconv::import
