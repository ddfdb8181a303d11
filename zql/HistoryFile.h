// The query tool's history files: histories in the toolkit's text form, one
// after the other in a file. A file is replaced whole (written beside the
// old one and renamed over it), so a write that fails half-way leaves the
// old histories as they were.
#pragma once

#include <zfound/String.h>

#include <initializer_list>

class StrHistory;

// Replaces `path` by the text form of `histories`, in order; false (with
// the reason in `why`) when the file could not be replaced: the old one is
// then whole.
bool storeHistoryFile(String const& path, std::initializer_list<StrHistory const*> histories, String& why);

// Reads the histories from `path` in order; a missing file leaves them
// empty. False when the file is there but could not be read whole (it
// cannot be opened, or a form in it is refused: the rest stays unread).
bool loadHistoryFile(String const& path, std::initializer_list<StrHistory*> histories);
