// The run-time layer's start-up for a program with declared options, and
// its search for a program's files.
#pragma once

#include <zfound/String.h>

#include <cstdint>
#include <cstdio>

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

// Opens the file `name` with `mode` (as fopen) along the run time's search
// path: a name holding "/" as it stands; otherwise from the directory `dir`
// first when it is neither null nor empty, then from the first directory of
// the run time's search path (findInPath with a null path) that holds a
// readable file of that name. Null, with errno set, when none opens.
extern "C" ZEPH_START_EXPORT FILE* FopenPath(char const* name, char const* mode, char const* dir);
