// Output of query results (see Output.h).
#include <zeph/Output.h>

#include <zeph/IoPipe.h>
#include <zeph/Wi.h>

#include <zfound/Charset.h>
#include <zfound/Date.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A null String gives an empty text; otherwise exactly `length()` bytes are copied, so the result
// does not stop at an embedded NUL.
std::string str(String const& s) { return s.isNull() ? std::string() : std::string(toCharPtr(s), size_t(s.length())); }

// The columns a text of `length` bytes takes on a line.
int32_t textWidth(size_t length) { return int32_t(std::min<size_t>(length, INT32_MAX)); }

// `text` cut or padded with blanks to `width` characters.
std::string fit(std::string text, int32_t width, bool right) {
  // A negative width counts as 0. Widths here are byte counts: fit("ab", 5, true) gives "   ab",
  // and fit("abcdef", 4, false) gives "abcd".
  size_t w = size_t(std::max(width, 0));
  if (textWidth(text.size()) > int32_t(w)) return text.substr(0, w);
  std::string pad(w - text.size(), ' ');
  return right ? pad + text : text + pad;
}

// "#P" and "#D" of a heading or footing replaced.
std::string expand(std::string text, int32_t page) {
  // Each search starts again from the front, so every "#P" and every "#D" is replaced. For
  // example, "Page #P" on page 3 becomes "Page 3".
  for (size_t at; (at = text.find("#P")) != std::string::npos;) text.replace(at, 2, std::to_string(page));
  for (size_t at; (at = text.find("#D")) != std::string::npos;) text.replace(at, 2, str(toString(Date("NOW"))));
  return text;
}

}  // namespace

// ---- OutputSink ------------------------------------------------------------------------

OutputSink::~OutputSink() { close(); }

// Destination 0 is a named file and 2 is a pipe to the command in PRINTER. Any other number gives
// the screen when an earlier toScreen() set `pageRows_`, and unowned standard output otherwise.
// `failed_` is reset on each open.
bool OutputSink::open(int32_t dest, String const& name) {
  failed_ = false;
  if (dest == 0) {
    // Records the failure and returns false in one expression.
    if (name.isNull() || name.length() == 0) return !(failed_ = true);
    file_ = std::fopen(toCharPtr(name), "w");
    ownsFile_ = true;
  } else if (dest == 2) {
    String cmd = String("PRINTER").getEnv();
    if (cmd.isNull() || cmd.length() == 0) return !(failed_ = true);
    int fd = -1;
    pid_ = ioPipe(toCharPtr(cmd), nullptr, &fd, false, true);
    if (pid_ < 0) return !(failed_ = true);
    file_ = ::fdopen(fd, "w");
    if (file_ == nullptr) ::close(fd);
    ownsFile_ = true;
  } else if (pageRows_ > 0) {
    screen_ = true;
    return true;
  } else {
    file_ = stdout;
    ownsFile_ = false;
  }
  if (file_ == nullptr) failed_ = true;
  return !failed_;
}

// Keeps the page-size and line-writer callbacks so showLine can use them later. The page size is
// read once now.
void OutputSink::toScreen(int32_t (*pageRows)(), int (*keyReader)(), void (*lineWriter)(std::string const&)) {
  pageReader_ = pageRows;
  lineWriter_ = lineWriter;
  toScreen(pageRows ? pageRows() : 1, keyReader);
}

// The page size is clamped to at least 1 row. When the sink is already writing to unowned standard
// output, it flushes what it holds and switches to screen paging mid-stream.
void OutputSink::toScreen(int32_t pageRows, int (*keyReader)()) {
  pageRows_ = pageRows > 0 ? pageRows : 1;
  keyReader_ = keyReader;
  if (file_ == stdout && !ownsFile_) {
    flushPending();
    std::fflush(stdout);
    file_ = nullptr;
    screen_ = true;
  }
}

bool OutputSink::showLine(std::string const& text) {
  if (quit_) return false;
  if (onPage_ >= pageRows_) {
    WiPrintf("%s", "-- more --");
    int key = keyReader_ ? keyReader_() : -1;
    // The ten blanks between carriage returns cover the ten-character prompt.
    WiPrintf("%s", "\r          \r");
    // The layer's escape key is 129; 27 is the byte.
    if (key == 'q' || key == 'Q' || key == 129 || key == 27 || key < 0) {
      quit_ = true;
      return false;
    }
    onPage_ = 0;
    // The window may have changed size while the key was awaited.
    if (pageReader_) pageRows_ = std::max<int32_t>(1, pageReader_());
  }
  ++onPage_;
  if (lineWriter_ != nullptr)
    lineWriter_(text);
  else
    WiPrintf("%s\n", text.c_str());
  return true;
}

// In screen mode, text is split at newlines. Bytes after the last newline wait in `partial_` until
// a later write or close(). A false result after the user quits tells the caller to stop
// producing. Other destinations buffer in `pending_` and flush once it holds `kPendingBytes`.
bool OutputSink::write(char const* text, size_t length) {
  if (screen_) {
    if (failed_) return false;
    // Whole lines go out as they end; the rest waits for its end.
    for (size_t i = 0; i < length; ++i) {
      if (text[i] != '\n') {
        partial_ += text[i];
        continue;
      }
      bool shown = showLine(partial_);
      partial_.clear();
      if (!shown) return false;
    }
    return true;
  }
  if (failed_ || file_ == nullptr) return false;
  if (file_ == stdout && !ownsFile_) {
    // A negative value means not yet known; the locale is asked once and the answer kept.
    if (utf8Stdout_ < 0) utf8Stdout_ = zfcharset::localeUtf8() ? 1 : 0;
    // Standard output is read in the locale's characters; a text of
    // ASCII alone reads the same in both.
    if (utf8Stdout_ == 1 && !std::all_of(text, text + length, [](char ch) { return (unsigned char)ch < 0x80; })) {
      // The whole chunk is converted when any byte has its high bit set.
      pending_ += zfcharset::latin1ToUtf8(std::string(text, length));
      // True while the buffer is under the threshold; otherwise the flush's result.
      return pending_.size() < kPendingBytes || flushPending();
    }
  }
  pending_.append(text, length);
  return pending_.size() < kPendingBytes || flushPending();
}

// The buffer is cleared even after a short fwrite, so bytes that failed are dropped, not retried.
// `failed_` is never cleared here, so one failure makes every later call return false.
bool OutputSink::flushPending() {
  if (!pending_.empty() && file_ != nullptr &&
      std::fwrite(pending_.data(), 1, pending_.size(), file_) != pending_.size())
    failed_ = true;
  pending_.clear();
  return !failed_;
}

bool OutputSink::close() {
  if (screen_) {
    if (!partial_.empty() && !quit_) showLine(partial_);
    partial_.clear();
    screen_ = false;
    WiRefresh();
    return !failed_;
  }
  if (file_ == nullptr && pid_ < 0) return !failed_;
  if (file_ != nullptr) {
    flushPending();
    if (std::fflush(file_) != 0 || std::ferror(file_)) failed_ = true;
    if (ownsFile_ && std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
  }
  if (pid_ >= 0) {
    int status = 0;
    // waitpid is repeated only when a signal interrupted it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed_ = true;
    pid_ = -1;
  }
  return !failed_;
}

// ---- BaseOutput ------------------------------------------------------------------------

BaseOutput::~BaseOutput() = default;

// The order of calls fixes the column order, and operator<< expects values in that order.
void BaseOutput::setColumn(String const& name, int32_t length, int32_t type, int32_t width, int32_t decimals) {
  cols_.push_back(Column{name, length, type, width, decimals});
}

// Collects one value per call and writes the row when it holds one value per column. It returns 0
// both for a partial row and for a written row, and -1 before any column is set or once a write
// has failed.
int32_t BaseOutput::operator<<(String const& text) {
  if (!ok_ || failed_ || cols_.empty()) return -1;
  row_.push_back(text);
  if (row_.size() < cols_.size()) return 0;
  // A value wider than its column is never cut: the column widens, for
  // this row and the ones after it.
  for (size_t k = 0; k < cols_.size(); ++k)
    cols_[k].length = std::max(cols_[k].length, row_[k].isNull() ? 0 : textWidth(row_[k].length()));
  bool written = writeRow(row_);
  row_.clear();
  if (!written) failed_ = true;
  return written ? 0 : -1;
}

// A failed write is not counted when stoppedByUser() is true. The sink must also have opened and
// closed without error.
int32_t BaseOutput::close() {
  bool closed = sink_.close();
  return ok_ && (!failed_ || stoppedByUser()) && closed ? 0 : -1;
}

// For example, a column of length 3 named "Amount" is 6 wide; an empty column is still 1 wide.
int32_t BaseOutput::displayWidth(size_t k) const {
  Column const& c = cols_[k];
  int32_t nameLength = c.name.isNull() ? 0 : int32_t(c.name.length());
  return std::max({c.length, nameLength, int32_t(1)});
}

// Only data cells use this; headings are always left-aligned.
bool BaseOutput::rightAligned(size_t k) const {
  int32_t t = cols_[k].type;
  return t == 0 || t == 1 || t == 6;
}

// With `values` null the cells are the column names. A left-aligned last cell is fitted to its own
// length, capped at the column width.
std::vector<std::string> BaseOutput::alignedCells(std::vector<String> const* values) const {
  std::vector<std::string> out;
  for (size_t k = 0; k < cols_.size(); ++k) {
    bool last = k + 1 == cols_.size();
    std::string text = str(values ? (*values)[k] : cols_[k].name);
    bool right = values != nullptr && rightAligned(k);
    // Trailing blanks of the last column are not written.
    out.push_back(last && !right ? fit(text, std::min<int32_t>(displayWidth(k), int32_t(text.size())), false)
                                 : fit(text, displayWidth(k), right));
  }
  return out;
}

// Cells are joined by single blanks.
std::string BaseOutput::alignedLine(std::vector<String> const* values) const {
  std::string out;
  std::vector<std::string> const cells = alignedCells(values);
  for (size_t k = 0; k < cells.size(); ++k) out += (k ? " " : "") + cells[k];
  return out;
}

// ---- StreamOutput ----------------------------------------------------------------------

StreamOutput::StreamOutput(int32_t dest, String const& destName, String const& heading, String const& footing,
                           int32_t width, int32_t length, int32_t topMargin, int32_t bottomMargin, int32_t leftMargin,
                           int32_t copies)
    : heading_(heading),
      footing_(footing),
      width_(width),
      length_(length),
      top_(std::max(topMargin, 0)),
      bottom_(std::max(bottomMargin, 0)),
      left_(std::max(leftMargin, 0)),
      copies_(copies) {
  // Destinations 1 and 3 both reach open()'s last two branches.
  ok_ = dest >= 0 && dest <= 3 && sink_.open(dest, destName);
}

// The title splits at its first two tabs into left, centre and right parts; later tabs stay in the
// right part. With w 80, "A\tSales\tp 3" puts "Sales" at column (80-5)/2 = 37 and ends "p 3" at
// column 80. Each part keeps at least one blank before it.
std::string StreamOutput::titleLine(String const& text) const {
  std::string t = expand(str(text), page_);
  std::string parts[3];
  int part = 0;
  for (char c : t) {
    if (c == '\t' && part < 2)
      ++part;
    else
      parts[part] += c;
  }
  // The room after the left margin, or 80 when no page width is set.
  int32_t w = width_ > 0 ? width_ - left_ : 80;
  std::string out = parts[0];
  if (!parts[1].empty()) {
    size_t at = std::max<size_t>(out.size() + 1, (size_t(std::max(w, 0)) - parts[1].size()) / 2);
    out.resize(std::max(out.size(), at), ' ');
    out += parts[1];
  }
  if (!parts[2].empty()) {
    size_t at = std::max<size_t>(out.size() + 1, size_t(std::max(w, 0)) - std::min(size_t(w), parts[2].size()));
    out.resize(std::max(out.size(), at), ' ');
    out += parts[2];
  }
  return out;
}

bool StreamOutput::line(std::string const& text) {
  // The characters a line holds after the left margin (at least one).
  size_t const room = width_ > 0 ? size_t(std::max(width_ - left_, 1)) : text.size() + 1;
  // A text longer than `room` is written in pieces, and each piece counts as a page line. With
  // width 20 and left margin 5, `room` is 15, so a 40-byte text gives lines of 15, 15 and 10. An
  // empty text still gives one blank line.
  size_t at = 0;
  do {
    std::string out(size_t(left_), ' ');
    out += text.substr(at, room);
    at += room;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += '\n';
    ++lineOnPage_;
    if (!sink_.write(out)) return false;
  } while (at < text.size());
  return true;
}

// Cells are packed onto lines no wider than the page, each taking at least its column width. With
// room 20 and three 8-wide cells, the first two use 8+1+8 = 17, and the third would reach 26, so
// it starts a new line.
std::vector<std::string> StreamOutput::pageLines(std::vector<std::string> const& cells) const {
  size_t const room = width_ > 0 ? size_t(std::max(width_ - left_, 1)) : SIZE_MAX;
  std::vector<std::string> out;
  std::string cur;
  size_t used = 0;  // the display widths of the cells on `cur`
  for (size_t k = 0; k < cells.size(); ++k) {
    size_t const w = std::max(cells[k].size(), size_t(displayWidth(k)));
    if (used > 0 && used + 1 + w > room) {
      out.push_back(cur);
      cur.clear();
      used = 0;
    }
    if (used > 0) {
      cur += ' ';
      ++used;
    }
    // A cell wider than the page: line() writes it in pieces.
    cur += cells[k];
    used += w;
  }
  out.push_back(cur);
  return out;
}

// The top margin, heading with a blank line, column names and dash rule are wrapped just as rows
// are. Because of `good &&`, nothing more is written after the first failure.
bool StreamOutput::beginPage() {
  ++page_;
  lineOnPage_ = 0;
  inPage_ = true;
  bool good = true;
  for (int32_t i = 0; i < top_; ++i) good = good && line(std::string());
  if (!heading_.isNull() && heading_.length() > 0) good = good && line(titleLine(heading_)) && line(std::string());
  for (std::string const& l : pageLines(alignedCells(nullptr))) good = good && line(l);
  std::vector<std::string> rule;
  for (size_t k = 0; k < cols_.size(); ++k) rule.push_back(std::string(size_t(displayWidth(k)), '-'));
  for (std::string const& l : pageLines(rule)) good = good && line(l);
  rowsOnPage_ = 0;
  return good;
}

// Blank lines pad every page but the last to the body length, so the footing sits at the bottom.
// With length 66, bottom 3 and a footing, the body is 61: padding reaches 61, the blank line and
// footing make 63, and the margin makes 66.
bool StreamOutput::endPage(bool last) {
  bool good = true;
  bool hasFooting = !footing_.isNull() && footing_.length() > 0;
  if (length_ > 0 && !last) {
    int32_t body = length_ - bottom_ - (hasFooting ? 2 : 0);
    while (good && lineOnPage_ < body) good = line(std::string());
  }
  if (hasFooting) good = good && line(std::string()) && line(titleLine(footing_));
  for (int32_t i = 0; i < bottom_; ++i) good = good && line(std::string());
  inPage_ = false;
  return good;
}

// With `length_` 0 a page is never ended here. Pages start only when a row arrives, so nothing is
// written until then.
bool StreamOutput::writeRow(std::vector<String> const& values) {
  bool hasFooting = !footing_.isNull() && footing_.length() > 0;
  int32_t body = length_ - bottom_ - (hasFooting ? 2 : 0);
  std::vector<std::string> const lines = pageLines(alignedCells(&values));
  // A row of several lines that would overrun the page starts the next one
  // (unless it is the page's first: it may be longer than a page).
  int32_t const n = int32_t(lines.size());
  if (inPage_ && length_ > 0 && (lineOnPage_ >= body || (lineOnPage_ + n > body && rowsOnPage_ > 0)) && !endPage(false))
    return false;
  if (!inPage_ && !beginPage()) return false;
  ++rowsOnPage_;
  for (std::string const& l : lines)
    if (!line(l)) return false;
  return true;
}

// Output with no rows still gets one page with its column names. The last page is not padded.
int32_t StreamOutput::close() {
  if (ok_ && !failed_) {
    if (!inPage_ && page_ == 0 && !beginPage()) failed_ = true;
    if (inPage_ && !endPage(true)) failed_ = true;
  }
  return BaseOutput::close();
}

// ---- DelimitedOutput and RemoteOutput ------------------------------------------------------

DelimitedOutput::DelimitedOutput(int32_t dest, String const& destName, String const& delimiter, int32_t)
    : delimiter_(delimiter.isNull() || delimiter.length() == 0 ? std::string("|") : str(delimiter)) {
  // Only file, standard output or printer are accepted here.
  ok_ = dest >= 0 && dest <= 2 && sink_.open(dest, destName);
}

bool DelimitedOutput::writeRow(std::vector<String> const& values) {
  // One line, built in a buffer kept from row to row.
  line_.clear();
  // A null value leaves its field empty between the delimiters.
  for (size_t k = 0; k < values.size(); ++k) {
    if (k) line_ += delimiter_;
    if (!values[k].isNull()) line_.append(toCharPtr(values[k]), size_t(values[k].length()));
  }
  line_ += '\n';
  return sink_.write(line_);
}

RemoteOutput::RemoteOutput(int32_t dest, String const& destName, String const& delimiter)
    : DelimitedOutput(dest, destName, delimiter, 1) {}

// The first row written is preceded by one line of column names.
bool RemoteOutput::writeRow(std::vector<String> const& values) {
  if (!named_) {
    std::vector<String> names;
    for (Column const& c : cols_) names.push_back(c.name);
    if (!DelimitedOutput::writeRow(names)) return false;
    named_ = true;
  }
  return DelimitedOutput::writeRow(values);
}

// ---- ReportOutput ------------------------------------------------------------------------

ReportOutput::ReportOutput(String const& name, int32_t, String const&) : name_(name) {}

// Any number other than 0 or 2 goes to the sink's standard-output branch.
void ReportOutput::setDest(int32_t dest, String const& destName) {
  // The report's numbers: 0 printer, 1 standard output, 2 file, 3 terminal.
  int32_t sinkDest = dest == 0 ? 2 : dest == 2 ? 0 : 1;
  ok_ = sink_.open(sinkDest, destName);
  destSet_ = true;
}

// Called at the first row or at close. Without setDest it opens standard output. `begun_` is set
// even when opening failed, so begin is not tried twice.
bool ReportOutput::begin() {
  if (!destSet_) setDest(1, String());
  begun_ = true;
  if (!ok_) return false;
  std::string title = str(name_);
  std::string rule;
  for (size_t k = 0; k < cols_.size(); ++k) {
    if (k) rule += ' ';
    rule += std::string(size_t(displayWidth(k)), '-');
  }
  return sink_.write(title + "\n\n" + alignedLine(nullptr) + "\n" + rule + "\n");
}

bool ReportOutput::writeRow(std::vector<String> const& values) {
  if (!begun_ && !begin()) return false;
  ++rows_;
  return sink_.write(alignedLine(&values) + "\n");
}

// Writes the header even when no row came, then the row count.
int32_t ReportOutput::close() {
  if (ok_ && !failed_) {
    if (!begun_ && !begin()) failed_ = true;
    if (!failed_ && !sink_.write("\n" + std::to_string(rows_) + " rows\n")) failed_ = true;
  }
  return BaseOutput::close();
}

// ---- GraphOutput ---------------------------------------------------------------------------

GraphOutput::GraphOutput(int32_t, String const& title, String const& subtitle, String const& labelX,
                         String const& labelY, bool, bool toPrinter, int32_t graphWidth, int32_t graphLength,
                         int32_t width, int32_t length, int32_t)
    : title_(title), subtitle_(subtitle), labelX_(labelX), labelY_(labelY) {
  // `maxBars_` -1 means the number of bars is not limited.
  width_ = graphWidth > 0 ? graphWidth : width > 0 ? width : 80;
  maxBars_ = graphLength > 0 ? graphLength : length > 0 ? length : -1;
  ok_ = sink_.open(toPrinter ? 2 : 1, String());
}

// Bars past `maxBars_` are dropped but still reported as written. The label is the first value and
// the length is the last; text strtod cannot read gives 0, and an infinite or NaN result is also
// taken as 0.
bool GraphOutput::writeRow(std::vector<String> const& values) {
  if (maxBars_ >= 0 && int32_t(bars_.size()) >= maxBars_) return true;
  std::string label = str(values.front());
  double v = std::strtod(str(values.back()).c_str(), nullptr);
  bars_.emplace_back(label, std::isfinite(v) ? v : 0.0);
  return true;
}

// Bars are scaled so that the largest absolute value fills the room left after the label, " |",
// the blank and the number. With width 80, labels 10 wide and "250", room is 64; a value of 125
// against a top of 250 draws 32 marks. Negative values are drawn with '-'.
int32_t GraphOutput::close() {
  if (ok_ && !failed_) {
    std::string out;
    auto centred = [&](String const& s) {
      std::string t = str(s);
      if (t.empty()) return;
      size_t at = t.size() < size_t(width_) ? (size_t(width_) - t.size()) / 2 : 0;
      out += std::string(at, ' ') + t + "\n";
    };
    centred(title_);
    centred(subtitle_);
    if (!str(labelY_).empty()) out += str(labelY_) + "\n";
    size_t labelWidth = 0;
    double top = 0;
    for (auto const& b : bars_) {
      labelWidth = std::max(labelWidth, b.first.size());
      top = std::max(top, std::fabs(b.second));
    }
    // Labels are cut to a third of the width, but at least one column.
    labelWidth = std::min<size_t>(labelWidth, size_t(std::max(width_ / 3, 1)));
    for (auto const& b : bars_) {
      char num[64];
      std::snprintf(num, sizeof num, "%g", b.second);
      int32_t room = width_ - int32_t(labelWidth) - 3 - int32_t(std::strlen(num));
      int32_t n = top > 0 && room > 0 ? int32_t(std::lround(std::fabs(b.second) / top * room)) : 0;
      out += fit(b.first, int32_t(labelWidth), false) + " |" + std::string(size_t(n), b.second < 0 ? '-' : '#') + " " +
             num + "\n";
    }
    if (!str(labelX_).empty()) out += std::string(labelWidth + 2, ' ') + str(labelX_) + "\n";
    if (!sink_.write(out)) failed_ = true;
  }
  return BaseOutput::close();
}

// ---- TerminalOutput -----------------------------------------------------------------------

TerminalOutput::TerminalOutput(int32_t, int32_t, int32_t pageRows, int32_t, int32_t, int (*keyReader)()) {
  // Called before open: the clamp in toScreen makes `pageRows_` at least 1, so open(3) takes the
  // screen branch.
  sink_.toScreen(pageRows, keyReader);
  ok_ = sink_.open(3, String());
}

// The column names are written once, before the first row, not on each screen page.
bool TerminalOutput::writeRow(std::vector<String> const& values) {
  if (!named_) {
    named_ = true;
    if (!sink_.write(alignedLine(nullptr) + "\n")) return false;
  }
  return sink_.write(alignedLine(&values) + "\n");
}

// With columns but no rows, only the names line is written.
int32_t TerminalOutput::close() {
  if (ok_ && !failed_ && !named_ && !cols_.empty()) {
    named_ = true;
    if (!sink_.write(alignedLine(nullptr) + "\n")) failed_ = true;
  }
  return BaseOutput::close();
}
