// The query tool's catalogue texts.
#include "Msgs.h"

#include <zfound/MsgTable.h>

namespace {

enum { kMain, kError, kDisp, kHelp, kHelpLabel, kTables };
MsgTable* tables[kTables] = {};
char const* const kSections[kTables] = {"main", "error", "disp", "help", "disp"};

// The help texts and labels are looked up for any command name, so their
// tables are quiet: a name without a text answers the highest String.
String find(int which, String const& key) {
  if (tables[which] == nullptr)
    tables[which] = new MsgTable(String("zqlapp"), String(kSections[which]), which == kHelp || which == kHelpLabel);
  return tables[which]->find(key);
}

}  // namespace

String Msgs::main(String const& key) { return find(kMain, key); }
String Msgs::error(String const& key) { return find(kError, key); }
String Msgs::display(String const& key) { return find(kDisp, key); }
String Msgs::help(String const& key) { return find(kHelp, key); }
String Msgs::helpLabel(String const& key) { return find(kHelpLabel, key); }

void Msgs::delMsgs() {
  for (MsgTable*& t : tables) {
    delete t;
    t = nullptr;
  }
}
