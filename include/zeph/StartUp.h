// The run-time layer's start-up for a program with declared options, and
// its search for a program's files.
#pragma once

#include <zfound/String.h>

#include <cstdint>

#define ZEPH_START_EXPORT __attribute__((visibility("default")))

class OptionParser;

// The foundation's process set-up under `name` (startUp), then `parser`
// (may be null) over the arguments: the options it consumes are removed,
// and argc/argv, like argCnt() and argVal(), hold what remains.
ZEPH_START_EXPORT void startUp(String const& name, int& argc, char**& argv, OptionParser* parser);

// Finds the readable file `base` + `ext` ("." included in ext) in the
// directories of `path` (":"-separated; an empty element is the current
// directory); a null path is the run time's search path: the current
// directory, then "sql" under the product directory ZEPHRA. 0 with the full
// name in `found`, -1 when no directory holds it.
ZEPH_START_EXPORT int32_t findInPath(String& found, String const& base, String const& ext, char const* path);
