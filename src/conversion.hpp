// The conversion cycle: read a record from unit 10, derive the integers, write a line to unit 11.
#pragma once

/// The main routine: runs the read-derive-write cycle until the input ends, then ends the run
/// with status 0, or with a diagnostic and status 2 when a unit fails. Never returns.
extern "C" [[noreturn]] void MAIN__();
