// Writing a file whole: the target resolved and refused where it is no regular file or is being
// read; a temporary file beside it, removed by the signals that end the program meanwhile.
#include "whole_file.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace catconv {

namespace {

// Links followed before a path is taken for a loop, as the kernel does.
constexpr int max_links = 40;

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The temporary file being written, for the signal handlers: removed if a signal ends the
// program before it is renamed into place.
volatile std::sig_atomic_t temporary_pending = 0;
const char* temporary_name = nullptr;

extern "C" void remove_temporary_and_end(int signal) {
    if (temporary_pending != 0) ::unlink(temporary_name);
    // The signal's own end: its default action, now that it is unblocked on return.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

// While it lives, the ending signals remove the temporary file (those ignored at start stay
// ignored), and a file-size limit fails a write instead of ending the program.
class temporary_guard {
public:
    explicit temporary_guard(const std::string& name) {
        temporary_name = name.c_str();
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, &size_limit_);
        struct sigaction remove {};
        remove.sa_handler = remove_temporary_and_end;
        ::sigemptyset(&remove.sa_mask);
        for (const int s : ending_signals) ::sigaddset(&remove.sa_mask, s);
        for (std::size_t k = 0; k < std::size(ending_signals); ++k) {
            ::sigaction(ending_signals[k], nullptr, &before_[k]);
            if (before_[k].sa_handler != SIG_IGN) ::sigaction(ending_signals[k], &remove, nullptr);
        }
        temporary_pending = 1;
    }
    temporary_guard(const temporary_guard&) = delete;
    temporary_guard& operator=(const temporary_guard&) = delete;
    ~temporary_guard() {
        temporary_pending = 0;
        for (std::size_t k = 0; k < std::size(ending_signals); ++k)
            ::sigaction(ending_signals[k], &before_[k], nullptr);
        ::sigaction(SIGXFSZ, &size_limit_, nullptr);
        temporary_name = nullptr;
    }

private:
    struct sigaction size_limit_ {};
    struct sigaction before_[std::size(ending_signals)]{};
};

int write_all(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

std::string whole_file_target(const std::string& path, const std::vector<std::string>& inputs, std::string& why) {
    std::string target = path;
    for (int links = 0;; ++links) {
        struct stat l {};
        if (::lstat(target.c_str(), &l) != 0) {
            if (errno == ENOENT) return target;  // a new file (a link's target may be one)
            why = std::strerror(errno);
            return {};
        }
        if (!S_ISLNK(l.st_mode)) break;
        if (links == max_links) {
            why = std::strerror(ELOOP);
            return {};
        }
        std::string to(static_cast<std::size_t>(l.st_size > 0 ? l.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), to.data(), to.size());
        if (n < 0 || static_cast<std::size_t>(n) >= to.size()) {
            why = std::strerror(n < 0 ? errno : ENAMETOOLONG);
            return {};
        }
        to.resize(static_cast<std::size_t>(n));
        target = to[0] == '/' ? to : directory_of(target) + "/" + to;
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return {};
    }
    for (const std::string& input : inputs) {
        struct stat in {};
        const int got = input == "-" ? ::fstat(STDIN_FILENO, &in) : ::stat(input.c_str(), &in);
        if (got == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino) {
            why = "the same file as " + std::string(input == "-" ? "standard input" : input) + ", which is read";
            return {};
        }
    }
    return target;
}

int write_whole_file(const std::string& target, const std::string& text) {
    // A short name of its own, so that a target of the longest name has a temporary beside it.
    const std::string directory = directory_of(target);
    std::string temporary = directory + "/.catconv-XXXXXX";
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const temporary_guard guard(temporary);
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return errno;
    int error = 0;
    if (replacing) {
        // The owner and group first: changing them may clear the set-ID bits the mode then sets.
        // Where it can: a file system may refuse the owner, and the page is written anyway.
        if (::geteuid() == 0 && ::fchown(fd, old.st_uid, old.st_gid) != 0) errno = 0;
        if (::fchmod(fd, old.st_mode & 07777) != 0) error = errno;
    } else if (::fchmod(fd, 0666 & ~mask) != 0) {
        error = errno;
    }
    if (error == 0) error = write_all(fd, text);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    // The rename itself is durable once the directory is synced.
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return 0;
}

}  // namespace catconv
