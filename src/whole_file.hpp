// A file written whole or not at all: through a temporary file beside it, synced and renamed into
// place once complete, so that a reader never meets a partial file and an older one stays as it
// was until then. Only a regular file is ever replaced, and never one that is being read.
#pragma once

#include <string>
#include <vector>

namespace catconv {

/// The regular file that `path` names, its symbolic links followed (the target is replaced, the
/// link stays), or the path of a new file. Empty, with `why` set, when it cannot be written so:
/// it exists and is not a regular file (a device, a FIFO, a directory), or it is the same file
/// (device and inode, through any link) as one of `inputs`, the files being read ("-": standard
/// input).
std::string whole_file_target(const std::string& path, const std::vector<std::string>& inputs, std::string& why);

/// Writes `text` to `target` (from whole_file_target) through a temporary file in its directory,
/// renamed into place once written and synced. A file it replaces keeps its mode (and, for root,
/// its owner and group); a new one gets 0666 under the umask. The temporary file is removed on
/// every failure, and when SIGINT, SIGTERM or SIGHUP ends the program while it writes; a
/// file-size limit is a failed write. The errno of a failure; 0 when written.
int write_whole_file(const std::string& target, const std::string& text);

}  // namespace catconv
