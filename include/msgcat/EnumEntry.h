// The catalogue entry of an enumeration, as the schema and form compilers
// write it: one line per item, "name:KEY:text", lines joined by "\n", the
// key being the item's name in upper case.
#pragma once

#include <msgcat/MsgEntry.h>

#include <string>
#include <vector>

// The entry `e` with a line for each of `items` (item names, in order): a
// line the entry has for an item (by its first part, the item's name) is
// kept, one is added for an item it lacks ("item:ITEM:"), in the items'
// order; lines of items no longer declared stay after them, so that no
// text written there is lost. The names of the items added, joined by ", ",
// or none (and `e` unchanged) when the entry had them all.
std::string addEnumItemLines(MsgEntry& e, std::vector<std::string> const& items);
