// The windowed script interface (see ZqlWinInterface.h).
#include "ZqlWinInterface.h"

#include <winkit/View.h>

// An engine that stops leaves the program running: its requests fail, and
// the application says why.
ZqlWinInterface::ZqlWinInterface(View& messages) : ZqlInterface(false), messages_(messages) {}

void ZqlWinInterface::msgfmt(String const& title, String const& text) {
  String line = title.isNull() || title.isHighest() ? String() : title;
  line += " ";
  if (!text.isNull() && !text.isHighest()) line += text;
  // One line: a line break inside an engine's text would break the view's
  // rows apart.
  for (long i = 0; i < line.length(); ++i)
    if (line[i] == '\n' || line[i] == '\r') line.setChar(' ', i);
  messages_.appendLine(line);
}
