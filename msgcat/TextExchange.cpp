// The reader of the text exchange form (see TextExchange.h).
#include <msgcat/MsgSection.h>
#include <msgcat/MsgStore.h>
#include <msgcat/TextExchange.h>

#include <zfound/Stream.h>

namespace {

// Reads the next line into s; false when the input had nothing more (a last
// line without its newline still counts as a line).
bool readLine(InputStream& in, String& s) {
  s = String();
  if (!in.ok()) return false;
  in.get(s, '\n');
  if (in.withError()) return false;
  return !in.eof() || !s.isNull();
}

// Whether s holds a NUL byte: a message file would keep only what comes
// before it.
bool holdsNul(String const& s) { return !s.isNull() && msgTextLength(s) < s.length(); }

ExchangeRefusal refused(ExchangeRefusal::Kind kind, int32_t line = 0, String const& key = String()) {
  ExchangeRefusal r;
  r.kind = kind;
  r.line = line;
  r.key = key;
  return r;
}

}  // namespace

ExchangeRefusal loadExchange(InputStream& in, MsgSection& section) {
  String line;
  int32_t at = 0;  // number of the line last read
  if (readLine(in, line)) {
    ++at;
    if (cmp(line, kRecordMark) != 0) return refused(ExchangeRefusal::NoSeparator, at);
    bool more = true;
    while (more) {
      String key;
      if (!readLine(in, key)) break;
      int32_t keyLine = ++at;
      if (holdsNul(key)) return refused(ExchangeRefusal::NulByte, keyLine);
      if (key.isNull() || msgTextLength(key) <= 0) return refused(ExchangeRefusal::NoKey, keyLine);
      String text;
      bool first = true;
      more = false;
      while (readLine(in, line)) {
        ++at;
        if (cmp(line, kRecordMark) == 0) {
          more = true;
          break;
        }
        if (holdsNul(line)) return refused(ExchangeRefusal::NulByte, at);
        if (!first) text += '\n';
        text += line;
        first = false;
      }
      if (msgTextLength(text) > kMsgTextMax || msgTextLength(key) > kMsgTextMax)
        return refused(ExchangeRefusal::TooLong, keyLine, key);
      section.put(key, text);
    }
  }
  if (in.withError()) return refused(ExchangeRefusal::CantRead);
  return ExchangeRefusal();
}
