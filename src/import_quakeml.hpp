// catconv-import: the QuakeML event document, read as a stream with expat. Each event gives its
// preferred origin (preferredOriginID) and magnitude (preferredMagnitudeID), wherever in the
// event they are listed; --magnitude picks by type instead. Depths are in metres there: moved to
// kilometres by shifting the point in the text. The document may declare no entities and fetch
// nothing; memory stays bounded whatever the document (each event keeps at most 64 origins and
// 64 magnitudes, each text at most 512 bytes, and no XML token may exceed 1 MiB).
#pragma once

#include "import_event.hpp"
#include "import_input.hpp"

#include <string>
#include <vector>

namespace catconv::import {

/// Reads the document's events; false with `trouble` (the line and expat's words) when it is not
/// well formed, declares entities or the input fails, or with `trouble` empty when the output
/// failed. Events before the fault are given to `events` all the same.
bool read_quakeml(input_source& in, const std::vector<std::string>& magnitude_types, event_builder& events,
                  import_report& report, std::string& trouble);

}  // namespace catconv::import
