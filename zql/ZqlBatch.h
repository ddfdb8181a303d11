// ZqlBatch: the batch runner. It runs the script text of the command
// option, then statements from standard input (each ended by a byte 0x01)
// or the script file named by the first operand, and reports every failed
// script on standard error as "Error" and its text, which names where the
// failure is: the script (the file, "--command" or standard input) and the
// line of the failed statement ("report.sql, line 5: ..."), or the script
// alone for a script that does not parse (its text gives the position).
// Each text is taken from the locale's character set into the stored one
// first (see zfound/Charset.h): a text with a character the set does not
// hold is refused whole, with the character and its line named.
//
// Exit status (execute): 1 when the script file cannot be read (named with
// the wrong extension, not found, not readable, too long), a script text is
// refused whole (more than 65,535 characters, a character the stored set
// does not hold: nothing of it ran), or standard input cannot be read to
// its end (a read error, a statement too long to run) or holds text of
// which nothing ran (no 0x01 in it); with `bail`, 1 as soon as
// a script fails, and nothing after it runs; otherwise 0, the run going on
// after a failed script.
#pragma once

#include <zfound/String.h>

#include <cstdint>
#include <cstdio>
#include <string>

class ZqlInterface;

class ZqlBatch {
public:
  // Creates the interface (which connects to the query engine). `command`
  // is the script text of the command option (empty: none).
  ZqlBatch(bool stdIn, std::string command, bool delimited, bool bail, int32_t debug);
  ~ZqlBatch();
  ZqlBatch(ZqlBatch const&) = delete;
  ZqlBatch& operator=(ZqlBatch const&) = delete;

  // The exit status.
  int32_t execute();
  // Statements from `in`, each ended by 0x01; a text after the last 0x01 is
  // reported, not run. False when a statement failed (the run stopping
  // there under bail) or the input could not be read to its end.
  bool processStdIn(FILE* in);
  // The script file named by the first operand; false when it cannot be
  // read, or failed under bail.
  bool processFiles();

  // The longest script text: a text holds at most 65,535 characters.
  static constexpr size_t kMaxScript = 65535;
  // The longest script file or statement of standard input, in bytes: a
  // character takes at most four bytes in the locale's set, so a longer
  // text holds more than kMaxScript characters.
  static constexpr size_t kMaxScriptBytes = 4 * kMaxScript;

private:
  // Runs one script text; `where` names it in the error line and
  // `firstLine` is the line of the whole input the text begins on. False
  // when it failed (reported).
  bool run(std::string const& text, int32_t output, String const& where, int32_t firstLine = 1);
  // Reports a failure that is no script's: false.
  bool fail(String const& text);
  // execute() before a refused text has its say.
  int32_t runAll();

  bool stdIn_;
  std::string command_;
  bool delimited_;
  bool bail_;
  // Standard input could not be read to its end, or nothing of it ran.
  bool inputLost_ = false;
  // A script text was refused whole.
  bool refused_ = false;
  ZqlInterface* interface_;
};
