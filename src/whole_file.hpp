// A file written whole or not at all: through a temporary file beside it, renamed into place
// once complete, so that a reader never meets a partial file and an older one stays until then.
#pragma once

#include <string>

namespace catconv {

/// Writes `text` to `path` through a temporary file beside it, renamed into place once it is
/// complete: no partial page is ever left. The errno of a failure; 0 when written.
int write_whole_file(const std::string& path, const std::string& text);

}  // namespace catconv
