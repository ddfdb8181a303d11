// Output of query results: the run-time layer's classes that the query tool
// writes result rows into, one column text at a time.
//
// A caller declares the columns (setColumn), then writes every column of a
// row in order (operator<<); the row is written when its last column
// arrives. close() finishes the output (the last page, the chart, the
// printer's child) and deletion releases it.
//
// Destinations (the query tool's numbers): 0 a file by name, 1 standard
// output, 2 the printer (the command named by "PRINTER", fed through a
// pipe; with "PRINTER" unset the output cannot be made), 3 the terminal.
// Texts are in the stored character set (Latin-1, zfound/Charset.h), so
// columns are padded by characters; standard output gives them out in the
// locale's characters.
//
// States: an output that could not be made (ok() false) or whose writing
// failed refuses every further row (operator<< answers -1) and close()
// answers -1. A refused row is never half written.
#pragma once

#include <zfound/String.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#define ZEPH_OUTPUT_EXPORT __attribute__((visibility("default")))

// Where the lines of an output go: a file, standard output, the printer,
// or the screen of the window layer.
//
// The screen: while a program shows its windows, standard output is not
// where its user reads (bytes written there would break the picture), so
// such a program makes "standard output" mean the screen (toScreen): the
// lines are written through the window layer into its current window,
// `pageRows` at a time; after each page the key reader gives a key, and q,
// Q or escape (the layer's or the byte), or no key, stops the output: the
// rest is refused as stopped by the user, which is no failure.
class ZEPH_OUTPUT_EXPORT OutputSink {
public:
  OutputSink() = default;
  ~OutputSink();
  OutputSink(OutputSink const&) = delete;
  OutputSink& operator=(OutputSink const&) = delete;

  // Opens destination `dest` (0 file `name`, 1 and 3 standard output, 2
  // printer). False when it cannot be opened.
  bool open(int32_t dest, String const& name);
  // Makes standard output the screen, paged by `pageRows` and `keyReader`:
  // at once when the sink is open on standard output, else when it is
  // opened on it.
  void toScreen(int32_t pageRows, int (*keyReader)());
  // The same with a page that follows the window: `pageRows` is asked at
  // the start of every page. With `lineWriter`, the lines go to it (one
  // line, without its end) instead of the window layer's current window.
  void toScreen(int32_t (*pageRows)(), int (*keyReader)(), void (*lineWriter)(std::string const&) = nullptr);
  // Writes the bytes; false (and the sink failed from then on) when the
  // destination refused them.
  bool write(char const* text, size_t length);
  bool write(std::string const& text) { return write(text.data(), text.size()); }
  // Flushes and closes; false when anything written was lost (a write or
  // flush error, a printer command that failed).
  bool close();
  bool failed() const { return failed_; }
  // True when the user stopped the paging on the screen.
  bool stoppedByUser() const { return quit_; }

private:
  // Shows one line on the screen, after the page's key when the page is
  // full; false once the user stopped.
  bool showLine(std::string const& text);
  // Hands the bytes gathered in pending_ to the file; false when it
  // refused them.
  bool flushPending();

  // Bytes for the file are gathered up to this many and handed on in one
  // write: rows are small, and a write each few kilobytes would cost a
  // system call each.
  static constexpr size_t kPendingBytes = 64 * 1024;
  std::string pending_;
  FILE* file_ = nullptr;
  bool ownsFile_ = false;
  // Standard output is read in UTF-8 (the locale's character set, looked
  // at on the first write there): -1 not looked at yet, 0 no, 1 yes.
  int8_t utf8Stdout_ = -1;
  int pid_ = -1;  // the printer's child
  bool failed_ = false;
  // The screen: asked for (pageRows_ > 0), in use, the line not yet ended,
  // the lines of the page shown.
  int32_t pageRows_ = 0;
  int32_t (*pageReader_)() = nullptr;
  int (*keyReader_)() = nullptr;
  void (*lineWriter_)(std::string const&) = nullptr;
  bool screen_ = false;
  std::string partial_;
  int32_t onPage_ = 0;
  bool quit_ = false;
};

class ZEPH_OUTPUT_EXPORT BaseOutput {
public:
  BaseOutput() = default;
  virtual ~BaseOutput();
  BaseOutput(BaseOutput const&) = delete;
  BaseOutput& operator=(BaseOutput const&) = delete;

  // Declares the next column: its name, display length, column type (0..8
  // as in the query tool's row header), width and decimals.
  void setColumn(String const& name, int32_t length, int32_t type, int32_t width, int32_t decimals);
  // The next column text of the current row; the row is written after its
  // last column. -1 when the output refuses it (the row is lost), else 0.
  // A value longer than its column's length widens the column from its row
  // on: no value is cut.
  int32_t operator<<(String const& text);

  // The three kind questions that choose how values are formatted: an
  // output on the terminal (times in their short form); a printed page
  // (numbers with separators, logical values as texts, short times); an
  // output that shows logical values as texts.
  virtual bool kindTerminal() const { return false; }
  virtual bool kindPrinted() const { return false; }
  virtual bool kindLogical() const { return false; }
  // True when the rows were refused because the user asked to stop (not
  // because they could not be written).
  virtual bool stoppedByUser() const { return sink_.stoppedByUser(); }
  // Makes the output's standard output the screen of the window layer (see
  // OutputSink); for a program that shows its windows.
  void toScreen(int32_t pageRows, int (*keyReader)()) { sink_.toScreen(pageRows, keyReader); }
  void toScreen(int32_t (*pageRows)(), int (*keyReader)(), void (*lineWriter)(std::string const&) = nullptr) {
    sink_.toScreen(pageRows, keyReader, lineWriter);
  }

  // Finishes the output; -1 when something written was lost (rows the user
  // stopped are not lost: he asked not to see them).
  virtual int32_t close();
  // False when the output could not be made.
  bool ok() const { return ok_; }

protected:
  struct Column {
    String name;
    int32_t length;
    int32_t type;
    int32_t width;
    int32_t decimals;
  };
  // Writes one complete row; false when it was refused.
  virtual bool writeRow(std::vector<String> const& values) = 0;
  // Display width of column k (at least its name's length, at least 1).
  int32_t displayWidth(size_t k) const;
  // True for columns whose values are aligned on the right (numbers).
  bool rightAligned(size_t k) const;
  // The columns' values (names when `values` is null), each padded to its
  // display width (the last one, aligned on the left, without its trailing
  // blanks).
  std::vector<std::string> alignedCells(std::vector<String> const* values) const;
  // One line of the aligned cells, separated by one blank.
  std::string alignedLine(std::vector<String> const* values) const;

  std::vector<Column> cols_;
  std::vector<String> row_;
  bool ok_ = true;
  bool failed_ = false;
  OutputSink sink_;
};

// Aligned columns on pages: a heading line (tab-separated left, centre and
// right parts; "#P" is the page number, "#D" today's date), the column names
// over a rule, the rows, and a footing line. A page length of 0 or less
// makes one page without end; the last page ends after its rows. No line is
// wider than the page and nothing is cut: a row wider than the page goes on
// over the next lines, broken between its values (the names and the rule
// break where the rows do), a value wider than the page alone is broken in
// pieces of the page's width, and so is a longer heading or footing.
class ZEPH_OUTPUT_EXPORT StreamOutput : public BaseOutput {
public:
  StreamOutput(int32_t dest, String const& destName, String const& heading, String const& footing, int32_t width,
               int32_t length, int32_t topMargin, int32_t bottomMargin, int32_t leftMargin, int32_t copies);
  bool kindPrinted() const override { return true; }
  int32_t close() override;

protected:
  bool writeRow(std::vector<String> const& values) override;

private:
  // Writes `text` as one line of the page, or as lines of the page's width
  // when it is wider.
  bool line(std::string const& text);
  // The lines of a row of aligned cells on the page: as many cells on a
  // line as fit its width (the columns' display widths decide).
  std::vector<std::string> pageLines(std::vector<std::string> const& cells) const;
  bool beginPage();
  bool endPage(bool last);
  std::string titleLine(String const& text) const;

  String heading_, footing_;
  int32_t width_, length_, top_, bottom_, left_, copies_;
  int32_t page_ = 0;
  int32_t lineOnPage_ = 0;  // lines written on the current page
  int32_t rowsOnPage_ = 0;  // rows written on the current page
  bool inPage_ = false;
};

// One line per row, the delimiter between values, no padding, no heading.
class ZEPH_OUTPUT_EXPORT DelimitedOutput : public BaseOutput {
public:
  // An empty delimiter is "|".
  DelimitedOutput(int32_t dest, String const& destName, String const& delimiter, int32_t copies);

protected:
  bool writeRow(std::vector<String> const& values) override;
  std::string delimiter_;

private:
  std::string line_;  // the line being written
};

// The form of results for a program that feeds statements on standard
// input: a line of the column names, then one line per row, the delimiter
// between values.
class ZEPH_OUTPUT_EXPORT RemoteOutput : public DelimitedOutput {
public:
  RemoteOutput(int32_t dest, String const& destName, String const& delimiter);

protected:
  bool writeRow(std::vector<String> const& values) override;

private:
  bool named_ = false;
};

// A named report: its name over the aligned rows, and the count of rows.
// setDest chooses the destination in the report's own numbers (0 printer,
// 1 standard output, 2 file, 3 terminal); standard output until then.
class ZEPH_OUTPUT_EXPORT ReportOutput : public BaseOutput {
public:
  ReportOutput(String const& name, int32_t copies, String const& text);
  void setDest(int32_t dest, String const& destName);
  bool kindPrinted() const override { return true; }
  int32_t close() override;

protected:
  bool writeRow(std::vector<String> const& values) override;

private:
  bool begin();
  String name_;
  int32_t rows_ = 0;
  bool begun_ = false;
  bool destSet_ = false;
};

// A chart drawn in text: one horizontal bar per row, labelled with the
// row's first column and scaled so that the largest value of its last
// column fills the width.
class ZEPH_OUTPUT_EXPORT GraphOutput : public BaseOutput {
public:
  GraphOutput(int32_t type, String const& title, String const& subtitle, String const& labelX, String const& labelY,
              bool direction, bool toPrinter, int32_t graphWidth, int32_t graphLength, int32_t width, int32_t length,
              int32_t copies);
  int32_t close() override;

protected:
  bool writeRow(std::vector<String> const& values) override;

private:
  String title_, subtitle_, labelX_, labelY_;
  int32_t width_;
  int32_t maxBars_;
  std::vector<std::pair<std::string, double>> bars_;
};

// Rows paged on the terminal through the window layer (the screen of
// OutputSink): after each page the key reader is asked for a key; q, Q or
// escape quits, and every row after that is refused.
class ZEPH_OUTPUT_EXPORT TerminalOutput : public BaseOutput {
public:
  TerminalOutput(int32_t kind, int32_t dest, int32_t pageRows, int32_t row, int32_t col, int (*keyReader)());
  bool kindTerminal() const override { return true; }
  // A result without rows still shows its column names.
  int32_t close() override;

protected:
  bool writeRow(std::vector<String> const& values) override;

private:
  bool named_ = false;
};
