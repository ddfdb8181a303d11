// The reader of the text exchange form (see TextExchange.h).
#include <msgcat/MsgSection.h>
#include <msgcat/MsgStore.h>
#include <msgcat/TextExchange.h>

#include <zfound/Stream.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The lines of the input, each at most kMsgTextMax bytes, and at most
// kMaxExchangeInput bytes in all: neither an endless line nor an endless
// input is read further than that.
class LineReader {
public:
  enum Result { Line, End, LineTooLong, InputTooLarge };

  explicit LineReader(InputStream& in) : in_(in) {}

  // The next line into s, carriage returns dropped; End when the input had
  // nothing more (a last line without its newline still counts as a line).
  Result next(String& s) {
    s = String();
    if (!in_.ok()) return End;
    line_.clear();
    for (;;) {
      char c = in_.getc();
      if (!in_.ok()) break;
      if (++taken_ > kMaxExchangeInput) return InputTooLarge;
      if (c == '\n') break;
      if (c == 13) continue;
      if (line_.size() == size_t(kMsgTextMax)) return LineTooLong;
      line_ += c;
    }
    if (in_.withError() || (in_.eof() && line_.empty())) return End;
    s = String(long(line_.size()), line_.data());
    return Line;
  }

private:
  InputStream& in_;
  std::string line_;
  int64_t taken_ = 0;  // bytes of the input read so far
};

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
  LineReader reader(in);
  // Put into the section together at the end: one pass over it, however
  // many there are.
  std::vector<std::pair<String, String>> records;
  String line;
  int32_t at = 0;  // number of the line last read
  LineReader::Result got = reader.next(line);
  if (got == LineReader::InputTooLarge) return refused(ExchangeRefusal::InputTooLarge);
  if (got != LineReader::End) {
    ++at;
    if (got != LineReader::Line || cmp(line, kRecordMark) != 0) return refused(ExchangeRefusal::NoSeparator, at);
    bool more = true;
    while (more) {
      String key;
      got = reader.next(key);
      if (got == LineReader::End) break;
      int32_t keyLine = ++at;
      if (got == LineReader::InputTooLarge) return refused(ExchangeRefusal::InputTooLarge);
      if (got == LineReader::LineTooLong) return refused(ExchangeRefusal::LineTooLong, keyLine);
      if (holdsNul(key)) return refused(ExchangeRefusal::NulByte, keyLine);
      if (key.isNull() || msgTextLength(key) <= 0) return refused(ExchangeRefusal::NoKey, keyLine);
      String text;
      bool first = true;
      more = false;
      while ((got = reader.next(line)) != LineReader::End) {
        ++at;
        if (got == LineReader::InputTooLarge) return refused(ExchangeRefusal::InputTooLarge);
        if (got == LineReader::LineTooLong) return refused(ExchangeRefusal::TooLong, keyLine, key);
        if (cmp(line, kRecordMark) == 0) {
          more = true;
          break;
        }
        if (holdsNul(line)) return refused(ExchangeRefusal::NulByte, at);
        if (!first) text += '\n';
        text += line;
        first = false;
        // Refused as soon as it is too long: the rest of it is not read.
        if (text.length() > kMsgTextMax) return refused(ExchangeRefusal::TooLong, keyLine, key);
      }
      records.emplace_back(key, text);
    }
  }
  if (in.withError()) return refused(ExchangeRefusal::CantRead);
  if (!section.putAll(records)) return refused(ExchangeRefusal::InputTooLarge);
  ExchangeRefusal taken;
  taken.records = int32_t(records.size());
  return taken;
}
