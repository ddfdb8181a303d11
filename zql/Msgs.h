// Msgs: the query tool's catalogue texts, catalogue "zqlapp": five tables
// opened on first use and kept for the life of the process.
#pragma once

#include <zfound/String.h>

class Msgs {
public:
  static String main(String const& key);     // section "main"
  static String error(String const& key);    // section "error"
  static String display(String const& key);  // section "disp"
  // Help texts and labels: the highest String for a key without a text.
  static String help(String const& key);       // section "help"
  static String helpLabel(String const& key);  // section "disp"
  // Closes the five tables.
  static void delMsgs();
};
