// The engine's command proxy: methods, row batches and column values.
#include "ZQLCmd.h"

#include "Environ.h"

#include <zeph/BinaryObjId.h>
#include <zfound/Config.h>
#include <zfound/Date.h>
#include <zfound/DbConnection.h>
#include <zfound/Exception.h>
#include <zfound/Format.h>
#include <zfound/MsgHeader.h>
#include <zfound/Num.h>
#include <zfound/ObjectId.h>
#include <zfound/Portable.h>
#include <zfound/Time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

namespace {

// Logical and numeric columns are formatted within this many characters.
constexpr int32_t kMaxNumWidth = 39;

// A number in the row buffer is the value itself, copied in and out: the
// buffer is this process's own memory, never stored or sent, so a value
// once read from the reply is not converted and checked again for each
// use (as the store form's load does).
static_assert(std::is_trivially_copyable_v<Num> && sizeof(Num) == RowHeader::kNumBytes);

void putNum(Num const& v, char* p) { std::memcpy(p, &v, sizeof v); }

Num getNum(char const* p) {
  Num v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

ZQLCmd::ZQLCmd(Environ& env) : ClientObject(String("ZQLCmd"), env.conn()), env_(&env) {
  objId_ = -1;
  envId_ = env.objId();
  if (conn_ == nullptr || envId_ == -1) {
    conn_ = nullptr;
    return;
  }
  if (env.takeSpareCommand(objId_)) {
    recycled_ = true;
    return;
  }
  attach();
}

void ZQLCmd::attach() {
  (*conn_)(envId_, DBM_ATTACH);
  objId_ = conn_->execute();
  if (objId_ == -1 && Exception::last().code() != 0) attachError_ = Exception::last().message();
}

ZQLCmd::~ZQLCmd() {
  row_.clear();
  if (conn_ != nullptr && objId_ != -1) {
    // A command whose text ran to its end holds no statement being run:
    // it goes back to the environment for the next proxy, whose set
    // replaces its text. Any other is deleted.
    if (!finished_ || !env_->keepSpareCommand(objId_)) {
      (*conn_)(envId_, DBM_DETACH) << objId_;
      // The answer is read, so that no unread request stays on the connection.
      conn_->execute();
    }
  }
  delete header_;
}

ZQLCmd& ZQLCmd::operator=(String const& text) {
  set(text);
  return *this;
}

ZQLCmd& ZQLCmd::operator=(char const* text) {
  set(String(text));
  return *this;
}

DbConnection* ZQLCmd::method(int32_t m) {
  if (conn_ == nullptr || objId_ == -1) return nullptr;
  if (m != 5) end_ = 0;
  if (runOwed_) {
    runOwed_ = false;
    clearOwed_ = false;
    // The engine's command runs its finished step to its end first, as
    // it would have; a set replaces the text whatever the state.
    if (m != 1 && m != kRunTextMethod) {
      (*conn_)(objId_, DBM_OBJMETHODEXEC) << int32_t(4);
      conn_->execute();
    }
  }
  // A call that only reads the command leaves its text ended.
  if (m != 0 && m != 8 && m != 11 && m != 12) finished_ = false;
  if (recycled_) {
    recycled_ = false;
    // A command reused answers as a new one once its text is set: asked
    // anything else first, it is exchanged for a new one.
    if (m != 1 && m != kRunTextMethod) {
      (*conn_)(envId_, DBM_DETACH) << objId_;
      conn_->execute();
      attach();
      if (objId_ == -1) return nullptr;
    }
  }
  (*conn_)(objId_, DBM_OBJMETHODEXEC) << m;
  return conn_;
}

int32_t ZQLCmd::call(int32_t m) {
  DbConnection* c = method(m);
  return c == nullptr ? -1 : c->execute();
}

int32_t ZQLCmd::state() { return call(0); }

int32_t ZQLCmd::set(String const& text) {
  query_ = text;
  prefetched_ = kNoBatch;
  DbConnection* c = method(1);
  if (c == nullptr) return -1;
  *c << text;
  return c->execute();
}

int32_t ZQLCmd::parse() { return call(2); }
int32_t ZQLCmd::startRun() {
  prefetched_ = kNoBatch;
  return call(3);
}

int32_t ZQLCmd::run() {
  newRows();
  if (end_ == kEndText || end_ == kEndTextClear || runOwed_) {
    // The text ended with the last batch (or the run that said so is
    // owed): the engine would answer 9 and do nothing else.
    if (!runOwed_) clearOwed_ = end_ == kEndTextClear;
    end_ = 0;
    runOwed_ = true;
    finished_ = true;
    return kFinished;
  }
  int32_t const ran = call(4);
  finished_ = ran == kFinished;
  return ran;
}

bool ZQLCmd::outputAnswer(DbConnection* c, int32_t r) {
  if (r == 1) {
    if (header_ == nullptr) header_ = new RowHeader;
    offsetsRow_ = -1;
    if (!header_->receive(c)) return false;
  }
  return r != 0;
}

bool ZQLCmd::hasOutput() {
  DbConnection* c = method(6);
  if (c == nullptr) return false;
  return outputAnswer(c, c->execute());
}

bool ZQLCmd::roomAhead(int32_t n) const {
  return conn_ != nullptr && objId_ != -1 && conn_->mayGoAhead() && conn_->aheadLimit() - conn_->aheadOwed() >= n;
}

uint32_t ZQLCmd::sendAhead(DbConnection* c, int32_t& value) {
  // With room ahead, 0 only when the part could not be sent: the request
  // is then completed with -1, which execute() answers.
  uint32_t const ticket = c->sendAhead();
  value = ticket == 0 ? c->execute() : 0;
  return ticket;
}

int32_t ZQLCmd::answer(DbConnection* c, uint32_t ticket, int32_t value) {
  return ticket == 0 ? value : c->takeAhead(ticket);
}

int32_t ZQLCmd::setAndParse(String const& text) {
  // A text of more than one part cannot go ahead.
  if (text.isNull() || text.length() > kAheadText || !roomAhead(1)) return set(text) < 0 ? -1 : parse();
  query_ = text;
  DbConnection* c = method(1);
  *c << text;
  int32_t setValue = 0;
  uint32_t const setTicket = sendAhead(c, setValue);
  method(2);
  int32_t const parsed = c->execute();
  return answer(c, setTicket, setValue) < 0 ? -1 : parsed;
}

int32_t ZQLCmd::startAndRun(bool& output) {
  output = false;
  if (!roomAhead(2)) {
    if (startRun() == -1) return -1;
    int32_t const ran = run();
    output = ran == 0 && hasOutput();
    return ran;
  }
  DbConnection* c = method(3);
  int32_t startValue = 0, runValue = 0;
  uint32_t const startTicket = sendAhead(c, startValue);
  newRows();
  method(4);
  uint32_t const runTicket = sendAhead(c, runValue);
  // hasOutput's answer is the reply in hand: its row header is read
  // before the answers sent ahead are taken.
  method(6);
  bool const withRows = outputAnswer(c, c->execute());
  int32_t const started = answer(c, startTicket, startValue);
  int32_t const ran = answer(c, runTicket, runValue);
  if (started == -1) return -1;
  output = ran == 0 && withRows;
  finished_ = ran == kFinished;
  return ran;
}

int32_t ZQLCmd::runText(String const& text, bool& compiled, bool& output) {
  compiled = false;
  output = false;
  // A text that fits one part goes with the rest of the statement's start
  // in one request; a longer one is set on its own first.
  bool const fits = !text.isNull() && text.length() <= kAheadText;
  if (conn_ != nullptr && objId_ != -1 && fits) return runAtOnce(text, compiled, output);
  if (conn_ == nullptr || objId_ == -1 || !conn_->mayGoAhead(1, 3)) {
    if (setAndParse(text) != 0) return -1;
    compiled = true;
    return startAndRun(output);
  }
  if (set(text) < 0) return -1;
  // parse, start and run are answered by a word each; the first batch is
  // asked for before the question for rows, whose answer (the row header)
  // is the reply taken in hand, so that the batch is read after it. The
  // engine reads the header when the batch needs it, and answers the
  // question as it would have.
  uint32_t tickets[5] = {};
  int32_t values[5] = {};
  int k = 1;
  bool batchAsked = false;
  DbConnection* c = nullptr;
  for (int32_t m : {2, 3, 4, 5}) {
    // The batch only where its reply can wait: asked for and answered at
    // once, its rows would come before the header that lays them out.
    if (m == 5 && !conn_->mayGoAhead(1, 0)) break;
    batchAsked = m == 5;
    c = method(m);
    if (c == nullptr) return -1;
    tickets[k] = c->sendAhead(m != 5);
    if (tickets[k] == 0 && m == 5 && c->withdraw()) {
      // No room after all (a shared reply queue filled since the look
      // above): the batch is taken back and asked for by the first getRow.
      batchAsked = false;
      break;
    }
    values[k] = tickets[k] == 0 ? c->execute() : 0;
    ++k;
  }
  newRows();
  // Without the batch the step is answered as by startAndRun.
  bool const batchAhead = tickets[4] != 0;
  c = method(6);
  if (c == nullptr) return -1;
  bool const withRows = outputAnswer(c, c->execute());
  int32_t const parsed = answer(c, tickets[1], values[1]);
  int32_t const started = answer(c, tickets[2], values[2]);
  int32_t const ran = answer(c, tickets[3], values[3]);
  // The first batch: the reply in hand after its answer.
  int32_t const batch = answer(c, tickets[4], values[4]);
  if (batchAhead && batch == 0) readEnd(c);
  if (parsed != 0) return -1;
  compiled = true;
  // A batch asked for that could not wait was answered before the header
  // that lays its rows out: they cannot be handed on.
  if (batchAsked && tickets[4] == 0 && batch > 0) return -1;
  if (!batchAhead && started != -1 && ran == 0) {
    output = withRows;
    return 0;
  }
  return firstBatch(c, started, ran, withRows, batch, output);
}

int32_t ZQLCmd::runAtOnce(String const& text, bool& compiled, bool& output) {
  DbConnection* c = method(kRunTextMethod);
  if (c == nullptr) return -1;
  query_ = text;
  *c << text;
  int32_t const setValue = c->execute();
  newRows();
  int32_t parsed = -1, started = -1, ran = -1, rows = 0, batch = -1;
  *c >> parsed >> started >> ran >> rows;
  // An error for an answer (an engine that refuses the request) has no
  // words: the statement fails with it.
  if (c->bad()) return -1;
  bool const withRows = outputAnswer(c, rows);
  *c >> batch;
  if (c->bad()) return -1;
  if (batch == 0) readEnd(c);
  if (setValue < 0 || parsed != 0) return -1;
  compiled = true;
  return firstBatch(c, started, ran, withRows, batch, output);
}

void ZQLCmd::newRows() {
  delete header_;
  header_ = new RowHeader;
  offsetsRow_ = -1;
  current_ = 0;
  nRows_ = 0;
  prefetched_ = kNoBatch;
}

int32_t ZQLCmd::firstBatch(DbConnection* c, int32_t started, int32_t ran, bool withRows, int32_t batch, bool& output) {
  if (started == -1 || ran != 0) {
    finished_ = started != -1 && ran == kFinished;
    return started == -1 ? -1 : ran;
  }
  if (!withRows) {
    // A step without rows ran the text to its end (a step stops after the
    // first statement with rows): the batch's answer says whether it failed
    // on the way (-1) or nothing is left (0), as the next run would.
    finished_ = batch == 0;
    return batch < 0 ? -1 : kFinished;
  }
  output = true;
  prefetched_ = batch > 0 && readBatch(c, batch) < 0 ? -1 : batch;
  return 0;
}

int32_t ZQLCmd::getRow() {
  if (header_ == nullptr) return -1;
  if (prefetched_ != kNoBatch) {
    // The first batch came with the statement's start.
    int32_t const n = prefetched_;
    prefetched_ = kNoBatch;
    if (n <= 0) return n == 0 ? 10 : -1;
    current_ = 0;
    return 0;
  }
  ++current_;
  if (current_ < nRows_) return 0;
  current_ = 0;
  nRows_ = 0;
  prefetched_ = kNoBatch;
  // The engine said that its rows ended with the last batch.
  if (end_ != 0) return 10;
  DbConnection* c = method(5);
  if (c == nullptr) return -1;
  int32_t const n = c->execute();
  if (n == 0) {
    readEnd(c);
    return 10;
  }
  if (n < 0) return -1;
  return readBatch(c, n);
}

void ZQLCmd::readEnd(DbConnection* c) {
  end_ = 0;
  if (c->wordsLeft() == 0) return;
  int32_t w = 0;
  *c >> w;
  if (!c->bad() && (w == kEndRows || w == kEndText || w == kEndTextClear)) end_ = w;
}

namespace {

// Reads a value of column type `type` from the reply and appends its
// bytes in a row (RowHeader.h) to `row`.
void readValue(DbConnection* c, int32_t type, std::string& row) {
  char buf[32];
  char* p = buf;
  // A value of fixed width, read into `v` and stored at p.
  auto take = [&](auto v) {
    *c >> v;
    v.store(p);
  };
  switch (type) {
    case 2: {
      String s;
      *c >> s;
      int32_t len = s.isNull() ? 0 : int32_t(s.length());
      // A text longer than its column's width keeps its length: the row's
      // stride grows to hold it.
      stlong(len, buf);
      row.append(buf, 4);
      if (len > 0) row.append(toCharPtr(s), size_t(len));
      return;
    }
    case 3:
    case 6: {
      int32_t v = 0;
      *c >> v;
      stlong(v, p);
      p += 4;
      break;
    }
    case 4: take(Date()); break;
    case 5: take(Time()); break;
    case 7: take(BinaryObjId()); break;
    case 8: take(ObjectId()); break;
    default: {
      Num v;
      *c >> v;
      putNum(v, p);
      p += sizeof v;
      break;
    }
  }
  row.append(buf, size_t(p - buf));
}

}  // namespace

int32_t ZQLCmd::readBatch(DbConnection* c, int32_t n) {
  // Each row's values as the row header lays them out, then at the stride.
  int32_t const ncol = header_->getnCols();
  std::vector<std::string>& rows = parsed_;
  if (rows.size() < size_t(n)) rows.resize(size_t(n));
  int32_t longest = 0;
  for (int32_t r = 0; r < n; ++r) {
    std::string& row = rows[size_t(r)];
    row.clear();
    for (int32_t k = 0; k < ncol; ++k) {
      int32_t type = header_->getColumnType(k);
      if (type == kOwnKinds) {
        // The value's own column type first.
        *c >> type;
        if (c->bad() || type < 0 || type >= kOwnKinds) return -1;
        char word[4];
        stlong(type, word);
        row.append(word, 4);
      }
      readValue(c, type, row);
    }
    if (c->bad()) return -1;
    longest = std::max<int32_t>(longest, int32_t(row.size()));
  }
  stride_ = std::max(header_->storeLength(), longest);
  size_t const need = size_t(stride_) * size_t(n);
  if (row_.size() < need) row_.assign(need, 0);
  for (int32_t r = 0; r < n; ++r)
    std::memcpy(row_.data() + size_t(r) * size_t(stride_), rows[size_t(r)].data(), rows[size_t(r)].size());
  nRows_ = n;
  offsetsRow_ = -1;
  readEnd(c);
  return 0;
}

int32_t ZQLCmd::parameterIs(int32_t n, Num const& v) {
  DbConnection* c = method(7);
  if (c == nullptr) return -1;
  *c << n << int32_t(0) << v;
  return c->execute();
}

int32_t ZQLCmd::parameterIs(int32_t n, String const& v) {
  DbConnection* c = method(7);
  if (c == nullptr) return -1;
  *c << n << int32_t(2) << v;
  return c->execute();
}

int32_t ZQLCmd::parameterIs(int32_t n, bool v) {
  DbConnection* c = method(7);
  if (c == nullptr) return -1;
  *c << n << int32_t(3) << int32_t(v ? 1 : 0);
  return c->execute();
}

int32_t ZQLCmd::parameterIs(int32_t n, Date const& v) {
  DbConnection* c = method(7);
  if (c == nullptr) return -1;
  *c << n << int32_t(4) << v;
  return c->execute();
}

int32_t ZQLCmd::parameterIs(int32_t n, Time const& v) {
  DbConnection* c = method(7);
  if (c == nullptr) return -1;
  *c << n << int32_t(5) << v;
  return c->execute();
}

int32_t ZQLCmd::parameterIs(int32_t n, int32_t v) {
  DbConnection* c = method(7);
  if (c == nullptr) return -1;
  *c << n << int32_t(6) << v;
  return c->execute();
}

String ZQLCmd::errorDesc() {
  // The empty text, as the engine's answer reads it.
  if (runOwed_ && clearOwed_ && objId_ != -1) return String();
  DbConnection* c = method(8);
  if (c == nullptr) return attachError_;
  String out;
  if (c->execute() == 0) *c >> out;
  return out;
}

int32_t ZQLCmd::abortStm() {
  current_ = 0;
  nRows_ = 0;
  prefetched_ = kNoBatch;
  return call(9);
}

int32_t ZQLCmd::abortCmd() {
  current_ = 0;
  nRows_ = 0;
  prefetched_ = kNoBatch;
  return call(10);
}

int32_t ZQLCmd::rowCount() { return call(11); }
int32_t ZQLCmd::parameterNbr() { return call(12); }

String ZQLCmd::explainQuery() {
  DbConnection* c = method(13);
  if (c == nullptr) return String();
  String out;
  if (c->execute() == 0) *c >> out;
  return out;
}

// ---- column values ---------------------------------------------------------------------------

String plainNumberText(Num const& v, int32_t decimals) {
  // The number's text in `decimals` decimals as the format's %N gives it
  // (the configured decimal point in place of the '.'), without the blanks
  // a field width puts before it, the first ',' a '.'.
  char text[256];
  char const* form = toCharPtr(v, 255, decimals);
  size_t const n = strnlen(form, sizeof text - 1);
  std::memcpy(text, form, n);
  text[n] = '\0';
  char* b = text;
  while (*b == ' ') ++b;
  if (char* dot = std::strchr(b, '.')) *dot = decPoint();
  if (char* comma = std::strchr(b, ',')) *comma = '.';
  return *b == '\0' ? String() : String(long(std::strlen(b)), b);
}

char const* ZQLCmd::field(int32_t n, int32_t& type) const {
  if (header_ == nullptr || n < 0 || n >= header_->getnCols() || current_ >= nRows_) return nullptr;
  char const* row = row_.data() + size_t(current_) * size_t(stride_);
  if (offsetsRow_ != current_) {
    // The row's offsets, found once for all its values.
    offsets_.resize(size_t(header_->getnCols()));
    header_->offsetsOf(row, offsets_.data());
    offsetsRow_ = current_;
  }
  char const* p = row + offsets_[size_t(n)];
  type = header_->getColumnType(n);
  if (type != kOwnKinds) return p;
  type = ldlong(p);
  return p + 4;
}

bool ZQLCmd::otherKind(int32_t n, int32_t type, int32_t a, int32_t b) const {
  return header_->getColumnType(n) == kOwnKinds && type != a && type != b;
}

int32_t ZQLCmd::valueType(int32_t n) const {
  int32_t type = -1;
  return field(n, type) == nullptr ? -1 : type;
}

int32_t ZQLCmd::columnValue(int32_t n, Num& v) const {
  int32_t type = 0;
  char const* p = field(n, type);
  if (p == nullptr) return -1;
  v = otherKind(n, type, 0, 1) ? Num() : getNum(p);
  return 0;
}

int32_t ZQLCmd::columnValue(int32_t n, bool& v) const {
  int32_t type = 0;
  char const* p = field(n, type);
  if (p == nullptr) return -1;
  v = !otherKind(n, type, 3, 3) && ldlong(p) != 0;
  return 0;
}

int32_t ZQLCmd::columnValue(int32_t n, Date& v) const {
  int32_t type = 0;
  char const* p = field(n, type);
  if (p == nullptr) return -1;
  if (otherKind(n, type, 4, 4))
    v = Date();
  else
    v.load(p);
  return 0;
}

int32_t ZQLCmd::columnValue(int32_t n, Time& v) const {
  int32_t type = 0;
  char const* p = field(n, type);
  if (p == nullptr) return -1;
  if (otherKind(n, type, 5, 5))
    v = Time();
  else
    v.load(p);
  return 0;
}

int32_t ZQLCmd::columnValue(int32_t n, String& v) const {
  int32_t type = 0;
  char const* p = field(n, type);
  if (p == nullptr) return -1;
  // A value of its own kind that is no text: its text.
  if (otherKind(n, type, 2, 2)) return column(n, v, 0);
  int32_t len = ldlong(p);
  v = len > 0 ? String(long(len), p + 4) : String();
  return 0;
}

int32_t ZQLCmd::columnValue(int32_t n, int32_t& v) const {
  int32_t type = 0;
  char const* p = field(n, type);
  if (p == nullptr) return -1;
  v = otherKind(n, type, 3, 6) ? INT32_MIN : ldlong(p);
  return 0;
}

int32_t ZQLCmd::columnValue(int32_t n, BinaryObjId& v) const {
  int32_t type = 0;
  char const* p = field(n, type);
  if (p == nullptr) return -1;
  if (otherKind(n, type, 7, 7))
    v = BinaryObjId();
  else
    v.load(p);
  return 0;
}

int32_t ZQLCmd::columnValue(int32_t n, ObjectId& v) const {
  int32_t type = 0;
  char const* p = field(n, type);
  if (p == nullptr) return -1;
  if (otherKind(n, type, 8, 8))
    v = ObjectId();
  else
    v.load(p);
  return 0;
}

int32_t ZQLCmd::column(int32_t n, String& out, int32_t flags) const {
  int32_t type = 0;
  char const* p = field(n, type);
  if (p == nullptr) return -1;
  int32_t const length = std::min(header_->getColumnLength(n), kMaxNumWidth);
  switch (type) {
    case 2: {
      int32_t len = ldlong(p);
      out = len > 0 ? String(long(len), p + 4) : String();
      return 0;
    }
    case 3: {
      int32_t v = ldlong(p);
      // The null logical (-1) is no number: it shows as the empty text.
      if ((flags & 0x20) == 0 && v == -1)
        out = String();
      else
        out = (flags & 0x20) != 0 ? formatText("%-*.*B", length, length, v) : formatText("%d", v);
      return 0;
    }
    case 4: {
      Date d;
      d.load(p);
      if ((flags & 0x02) != 0 && !d.isNull())
        out = formatText("%ld-%ld-%ld", long(d.year()), long(d.month()), long(d.day()));
      else
        out = toString(d, 6);
      return 0;
    }
    case 5: {
      Time t;
      t.load(p);
      out = toString(t, (flags & 0x08) != 0 ? 2 : 6);
      return 0;
    }
    case 6:
    case 7: {
      // The null integer shows as the empty text.
      int32_t v = ldlong(p);
      out = type == 6 && v == INT32_MIN ? String() : formatText("%ld", long(v));
      return 0;
    }
    case 8: {
      ObjectId o;
      o.load(p);
      out = String(toCharPtr(o));
      return 0;
    }
    default: {
      Num const v = getNum(p);
      if (type == 1) {
        // The length is the precision too: the blanks that pad the value to
        // it are the output's to add (a delimited line has none).
        char buf[128];
        char const* text = FmtFloat(buf, toDouble(v), length);
        while (*text == ' ') ++text;
        out = *text == '\0' ? String() : String(text);
        return 0;
      }
      int32_t dec = header_->getColumnDec(n);
      // A number of its own kind keeps the decimals it has beyond the
      // column's.
      if (dec < 0 || header_->getColumnType(n) == kOwnKinds) {
        int32_t nint = 0, ndec = 0;
        v.totDigits(nint, ndec);
        if (dec < 0 || ndec > dec) dec = ndec;
      }
      dec = std::min(dec, kMaxNumWidth);
      // Thousands separators in printed output for a number of a field's
      // kind only: a computed number of no such kind (its decimals its
      // own) shows as an integer or a floating column does, without them.
      if ((flags & 0x10) != 0 && header_->getColumnDec(n) >= 0) {
        out = formatText("%*.*#,N", length, dec, &v);
        return 0;
      }
      out = plainNumberText(v, dec);
      return 0;
    }
  }
}
