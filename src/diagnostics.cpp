/*
 * Builds each diagnostic whole in a stack buffer and then hands it to write(2), so reporting needs
 * no heap or stdio and the lines of one report normally leave together.
 */
#include "diagnostics.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <unistd.h>

namespace catconv {

namespace {

// A fixed buffer that silently cuts what does not fit; diagnostics are far shorter.
class message {
public:
    message& operator<<(std::string_view s) noexcept {
        // The room left bounds the copy: with 1020 bytes held, a 10-byte piece adds 4, and later
        // pieces add 0, a closing line feed included.
        const std::size_t n = std::min(s.size(), sizeof buf_ - size_);
        std::memcpy(buf_ + size_, s.data(), n);
        size_ += n;
        return *this;
    }
    message& operator<<(int v) noexcept {
        // Sixteen bytes hold any 32-bit int, at most 11 characters as in -2147483648, so the
        // conversion's error code needs no check.
        char digits[16];
        const auto r = std::to_chars(digits, digits + sizeof digits, v);
        return *this << std::string_view(digits, static_cast<std::size_t>(r.ptr - digits));
    }
    void write_to_stderr() const noexcept {
        std::size_t done = 0;
        while (done < size_) {
            // A short write resumes after the bytes already taken; an interrupted one is retried
            // from the same place.
            const ssize_t n = ::write(STDERR_FILENO, buf_ + done, size_ - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // nowhere else to report to
            done += static_cast<std::size_t>(n);
        }
    }

private:
    char buf_[1024];
    std::size_t size_ = 0;
};

}  // namespace

void report_io_failure(std::string_view step, std::string_view what, const io_context& where) noexcept {
    message m;
    m << step << ": " << what << "\n";
    m << "apparent state: unit " << where.unit << " named " << where.file_name << "\n";
    m << "last format: " << where.last_format << "\n";
    m << "lately " << where.direction << " sequential formatted external IO\n";
    m.write_to_stderr();
}

void write_line_to_stderr(std::string_view text) noexcept {
    message m;
    m << text << "\n";
    m.write_to_stderr();
}

}  // namespace catconv
