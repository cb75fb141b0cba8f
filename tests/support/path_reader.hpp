// A record reader whose reads take the paths a test chooses, for comparing the plain fast paths
// with the general grammar on the same input.
#pragma once

#include "record_reader.hpp"

#include <cstdint>

namespace catconv::test {

/// Which paths a test's reads take.
enum class read_path : std::uint8_t {
    any,           ///< as the converter reads: the plain fast paths first
    general_only,  ///< never the plain fast paths
};

class path_reader : public record_reader {
public:
    explicit path_reader(read_path path, values v = values::stored) : record_reader(v), path_(path) {}
    /// Hides record_reader::read: the cycle, a template on its reader, calls this one.
    read_result read(const input_window& w, event_fields& fields) noexcept {
        return path_ == read_path::any ? record_reader::read(w, fields) : read_by_grammar(w, fields);
    }

private:
    read_path path_;
};

}  // namespace catconv::test
