// The program zql against a database server and a query engine started on
// a temporary server directory: the command option, delimited and remote
// output, script files with their variables, macros, arguments and exit
// code, standard input, errors, output settings, writes, and the
// differential suite of the engine run through the program and compared
// with the SQLite shell on the native file.
#include "DiffData.h"

#include "ChildRun.h"
#include "ZqlLines.h"
#include "ZqlShop.h"

#include <algorithm>
#include <sstream>
#include <thread>

using namespace qetest;
using namespace zqltest;

namespace {

// The lines of `text` that are not empty.
std::vector<std::string> filled(std::string const& text) {
  std::vector<std::string> out;
  for (std::string const& l : lines(text))
    if (!l.empty()) out.push_back(l);
  return out;
}

using Zql = ZqlShop;

TEST_F(Zql, CommandPrintsRowsAlignedUnderTheirNames) {
  zftest::RunResult r =
      zql({"-command", "database shop; select custno, name, city from customer where custno <= 3 order by custno;"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(errors(r.err), "");
  std::vector<std::string> got = filled(r.out);
  // The heading (with the date on the right), the names over a rule, the
  // rows, the footing with the page number.
  ASSERT_EQ(got.size(), 7u) << r.out;
  EXPECT_EQ(got[0].rfind("zql", 0), 0u) << got[0];
  // A number of 6 digits takes 8 places: its sign and a separator.
  EXPECT_EQ(got[1], "custno   name                 city");
  EXPECT_EQ(got[2], "-------- -------------------- --------------------");
  EXPECT_EQ(got[3], "       1 cust1                Lyon");
  EXPECT_EQ(got[4], "       2 cust2                Nantes");
  EXPECT_EQ(got[5], "       3 cust3                Lille");
  EXPECT_NE(got[6].find("-1-"), std::string::npos) << got[6];
}

// One character set for stored text: under a UTF-8 locale a script's
// characters are taken into it and the rows given out in the locale's, so a
// row written in a UTF-8 terminal is stored as Latin-1 (what the windowed
// tool shows and stores) and printed back whole, padded by characters. A
// character the set does not hold is refused by name, and nothing of that
// text runs; under another locale the bytes pass as they are.
TEST_F(Zql, TextIsStoredInTheSystemsSetAndGivenOutInTheLocales) {
  std::map<std::string, std::string> const utf8 = {{"LC_ALL", "C.UTF-8"}};
  zftest::RunResult r =
      zql({"-command", "database shop; update customer set name = \"Gr\u00f6\u00dfe\" where custno = 1;"}, "", utf8);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(errors(r.err), "");
  r = zql({"-command", "database shop; select name, city from customer where custno = 1;"}, "", utf8);
  std::vector<std::string> got = filled(r.out);
  ASSERT_GE(got.size(), 4u) << r.out;
  EXPECT_EQ(got[3], "Gr\u00f6\u00dfe                Lyon") << r.out;
  // Stored as Latin-1: what a tool without the UTF-8 locale reads is the
  // one byte of each character.
  r = zql({"-delimited", "-command", "database shop; select name, length(name) from customer where custno = 1;"}, "",
          {{"LC_ALL", "C"}});
  EXPECT_EQ(filled(r.out), std::vector<std::string>{"Gr\xf6\xdf"
                                                    "e|5"})
      << r.out;
  // Taken apart and matched one stored byte a character: 'ö' is code 246,
  // 'ü' does not match it, and only ASCII letters change case.
  r = zql({"-delimited", "-command",
           "database shop; select upper(name), unicode(substr(name, 3)), name like \"GR_\u00dfE\", "
           "name like \"%\u00fc%\", name glob \"*[\u00e0-\u00f6]\u00dfe\" from customer where custno = 1;"},
          "", utf8);
  EXPECT_EQ(errors(r.err), "");
  EXPECT_EQ(filled(r.out), std::vector<std::string>{"GR\u00f6\u00dfE|246|1|0|1"}) << r.out;
  // A character beyond the set: nothing of the text runs.
  r = zql({"-command",
           "database shop;\nupdate customer set city = \"Paris\" where custno = 1;\n"
           "update customer set name = \"\u4e2d\" where custno = 1;"},
          "", utf8);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(errors(r.err),
            "Error Line 3: the character U+4E2D is not in the character set of stored text (Latin-1): nothing of "
            "the text was run.\n");
  r = zql({"-delimited", "-command", "database shop; select name, city from customer where custno = 1;"}, "", utf8);
  EXPECT_EQ(filled(r.out), std::vector<std::string>{"Gr\u00f6\u00dfe|Lyon"}) << r.out;
}

TEST_F(Zql, DelimitedPrintsOneLinePerRow) {
  zftest::RunResult r = zql({"-delimited", "-command",
                             "database shop; select custno, name from customer where custno < 3 order by custno;"
                             " select count(*) from orders;"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1|cust1\n2|cust2\n10\n");
  // The long option names work with two dashes as well.
  r = zql({"--delimited", "--command", "database shop; select name from customer where custno = 4;"});
  EXPECT_EQ(r.out, "cust4\n");
  // Rows past several batches, texts of every length in each, and a row
  // wider than a batch between two narrow ones: every line whole, once.
  r = zql({"-delimited", "-command",
           "with recursive k(n) as (select 1 union all select n + 1 from k where n < 3000) "
           "select n, substr(\"abcdefghijklmnopqrstuvwxyz\", 1, 1 + n % 26) from k;"
           "select 1, \"a\" union all select 2, printf(\"%09000d\", 2) union all select 3, \"c\";"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(errors(r.err), "");
  std::string want;
  for (int n = 1; n <= 3000; ++n)
    want += std::to_string(n) + "|" + std::string("abcdefghijklmnopqrstuvwxyz", size_t(1 + n % 26)) + "\n";
  want += "1|a\n2|" + std::string(8999, '0') + "2\n3|c\n";
  EXPECT_TRUE(r.out == want) << "the first line that differs: " << [&] {
    std::vector<std::string> got = lines(r.out), expected = lines(want);
    for (size_t i = 0; i < std::max(got.size(), expected.size()); ++i)
      if (i >= got.size() || i >= expected.size() || got[i] != expected[i])
        return std::to_string(i + 1) + ": " + (i < got.size() ? got[i].substr(0, 80) : "(none)");
    return std::string("(none)");
  }();
}

TEST_F(Zql, AScriptFileWithVariablesMacrosArgumentsAndExit) {
  zftest::TempDir dir;
  dir.write("report.sql",
            "/* a report of one city */\n"
            "DEFINE cust AS \"customer\";\n"
            "SET n = 3;\n"
            "SET fwidth = 40;\n"
            "database shop;\n"
            "select custno, name from cust where city = STRING($1) order by custno;\n"
            "EXIT $n + 0;\n");
  // Only the first operand is run: the others are arguments ($1...).
  zftest::RunResult r = zql({"-delimited", dir.file("report.sql"), "Paris", dir.file("report.sql")});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "4|cust4\n5|cust5\n") << r.err;
  EXPECT_EQ(errors(r.err), "");
  // Without an extension ".sql" is added; a file is found in the current
  // directory by its name.
  r = zftest::runProgram({"/bin/sh", "-c", "cd " + dir.path() + " && " + zftest::binPath("zql") + " report Lyon"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.out.find("      1 cust1"), std::string::npos) << r.out;
  // Another extension, or no file: reported, nothing runs, status 1.
  dir.write("report.txt", "EXIT 9;");
  r = zql({dir.file("report.txt")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(errors(r.err).find("Error " + dir.file("report.txt") + ": a script file must have the extension sql."),
            std::string::npos)
      << r.err;
  // A script of 65,535 characters runs; a longer one, which a text could
  // not hold, is refused whole, and the run fails. So is the text of the
  // command option.
  for (size_t size : {size_t(65535), size_t(65536), size_t(70000)}) {
    SCOPED_TRACE(size);
    std::string const refused = size > 65535 ? "Error The script has " + std::to_string(size) +
                                                   " characters; at most 65535 can be run. Nothing of it was run.\n"
                                             : "";
    dir.write("long.sql", "EXIT 4;\n" + std::string(size - 9, ' ') + "\n");
    r = zql({dir.file("long.sql")});
    EXPECT_EQ(r.status, size > 65535 ? 1 : 4);
    EXPECT_EQ(errors(r.err), refused);
    r = zql({"-delimited", "-command", "select 1;" + std::string(size - 9, ' ')});
    EXPECT_EQ(r.status, size > 65535 ? 1 : 0);
    EXPECT_EQ(r.out, size > 65535 ? "" : "1\n");
    EXPECT_EQ(errors(r.err), refused);
  }
  r = zftest::runProgram({"/bin/sh", "-c", "cd " + dir.path() + " && " + zftest::binPath("zql") + " missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(errors(r.err).find("Error missing.sql: the script file cannot be found"), std::string::npos) << r.err;
}

// A script file is a regular file: a directory or a link to an endless
// device or to the program's own input is refused as a file that cannot be
// read, a file too long to be run is not read. Standard input that never
// ends a statement is read no further than a statement can be long, and
// standard input that cannot be read is said to be so. Each fails the run.
TEST_F(Zql, ScriptsAndStandardInputAreReadWithinBounds) {
  zftest::TempDir dir;
  zftest::makeRefusedSources(dir.path(), "sql", 4 * 65535 + 1);
  for (char const* name : {"dir", "zero", "stdin"}) {
    std::string const path = dir.file(std::string(name) + ".sql");
    zftest::RunResult r = zql({path}, "EXIT 7;\n");
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(errors(r.err), "Error " + path + ": the script file cannot be found or read.\n") << name;
  }
  zftest::RunResult r = zql({dir.file("big.sql")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(errors(r.err),
            "Error " + dir.file("big.sql") + ": the script file is larger than 262140 bytes; nothing of it was run.\n");

  std::string const prog = "'" + zftest::binPath("zql") + "'";
  r = zftest::runProgram({"/bin/sh", "-c", "yes 'select 1;' 2>/dev/null | exec " + prog + " -stdin"}, "", {}, 120);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(errors(r.err),
            "Error The statement of standard input that begins on line 1 is longer than 262140 bytes; it and the "
            "rest of standard input were not run.\n");
  EXPECT_EQ(r.out, "");
  r = zftest::runProgram({"/bin/sh", "-c", "exec " + prog + " -stdin <'" + dir.file("dir.sql") + "'"}, "", {}, 120);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(errors(r.err), "Error Standard input could not be read.\n");
}

// An option's argument in the next word is no option: the options after
// it are taken as they stand (one dash and the whole name too), and a
// message names what is wrong with the option given.
TEST_F(Zql, OptionsAfterAnOptionsArgumentAreTakenAsGiven) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } const cases[] = {
      {{"-D", "5", "-delimited", "-command", "select 1;"}, 0, "1\n", ""},
      {{"--Debug", "5", "-command", "select 2;", "-delimited"}, 0, "2\n", ""},
      {{"-c", "select 3;", "-delimited"}, 0, "3\n", ""},
      {{"-D", "x", "-delimited", "-command", "select 4;"},
       1,
       "",
       "x argument not valid for Debug option.\nTry 'zql --help' for the usage and the options.\n"},
      {{"-delimited", "-command"},
       1,
       "",
       "Option --command expects an argument.\nTry 'zql --help' for the usage and the options.\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    zftest::RunResult r = zql(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(errors(r.err), c.err);
  }
}

TEST_F(Zql, StandardInputRunsEachStatementInTheRemoteForm) {
  zftest::RunResult r = zql({"-stdin"},
                            "database shop; select custno, name from customer where custno = 1;\x01"
                            "\x01"
                            "database shop; select custno from customer where custno > 4 order by custno;\x01"
                            "select 'never run';");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "custno|name\n1|cust1\ncustno\n5\n6\n");
  // The text after the last 0x01 is reported, not run.
  EXPECT_EQ(errors(r.err),
            "Error Standard input ended inside a statement (no 0x01 after it); it was not run: "
            "select 'never run';\n");

  // A chunk that begins with a NUL is an empty script; one whose macro
  // names itself further on is refused; the chunks after them run, and an
  // argument reference past the arguments is the empty text.
  std::string const input = std::string("\0select 1;\x01", 11) + "DEFINE m AS \"m;m\";\nm\x01" +
                            "database shop; select custno from customer where custno = 2;\x01" +
                            "EXIT $2147483647;\x01";
  r = zql({"-stdin"}, input);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "custno\n2\n");
  std::vector<std::string> e = lines(errors(r.err));
  ASSERT_EQ(e.size(), 2u) << r.err;
  EXPECT_EQ(e[0].rfind("Error standard input: parse error ( line = ", 0), 0u) << e[0];
  EXPECT_NE(e[0].find("Macros expand too far"), std::string::npos) << e[0];
  EXPECT_EQ(e[1], "Error EXIT: the value  is not a number.");
}

// Statements on standard input without a 0x01 after them (ended by
// newlines, as a script file is): nothing of the input runs, the run ends
// with status 1 whatever -bail says, and the message says how to send
// statements. When some statements ran, only the rest is reported.
TEST_F(Zql, StandardInputOfWhichNothingRanFailsTheRunAndSaysHow) {
  std::string const input = "database shop;\nselect custno from customer where custno = 1;\nselect 2;\n";
  zftest::RunResult r = zql({"-stdin", "-delimited"}, input);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  // One line: the message and the beginning of what was not run (the
  // input may be a whole script).
  EXPECT_EQ(errors(r.err),
            "Error Nothing of standard input was run: with -stdin each statement ends with the byte 0x01; give a "
            "script whose statements end with ';' as a file (zql script.sql). Not run: database shop; ...\n");
  r = zql({"-stdin"}, "\n\n" + std::string(5000, 'x') + "\n");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(errors(r.err),
            "Error Nothing of standard input was run: with -stdin each statement ends with the byte "
            "0x01; give a script whose statements end with ';' as a file (zql script.sql). Not run: " +
                std::string(60, 'x') + " ...\n");
  r = zql({"-stdin"}, "select 1;\x01select 2;");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n1\n");
  EXPECT_EQ(errors(r.err),
            "Error Standard input ended inside a statement (no 0x01 after it); it was not run: select 2;\n");
  r = zql({"-stdin"}, "select 1;\x01select 2;\nselect 3;\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(errors(r.err),
            "Error Standard input ended inside a statement (no 0x01 after it); it was not run: select 2; ...\n");
  // Blank input, or none, is no statement left out.
  for (char const* blank : {"", "\n \n"}) {
    r = zql({"-stdin"}, blank);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(errors(r.err), "");
  }
}

TEST_F(Zql, ErrorsAreReportedAndTheRunGoesOn) {
  zftest::RunResult r = zql({"-delimited", "-command", "database shop; select name from nosuchtable;", "-stdin"},
                            "select 1;\nset x = y;\x01"
                            "database shop; select 2;\x01");
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> e = lines(errors(r.err));
  ASSERT_EQ(e.size(), 2u) << r.err;
  EXPECT_EQ(e[0].rfind("Error --command, line 1: ", 0), 0u) << e[0];
  EXPECT_NE(e[0].find("nosuchtable"), std::string::npos) << e[0];
  EXPECT_EQ(e[1].rfind("Error standard input: A single name is not a value here; write $name for a variable. ( line = "
                       "2, column = ",
                       0),
            0u)
      << e[1];
  EXPECT_EQ(r.out, "2\n2\n");
}

// A failed statement is named by its script and the line it begins on, in
// a file, in the command option and on standard input (lines counted over
// the whole input); the status stays 0 and the statements after it in the
// script do not run.
TEST_F(Zql, AFailedStatementIsNamedByItsScriptAndLine) {
  zftest::TempDir dir;
  std::string const script = dir.write("bad.sql",
                                       "database shop;\n"
                                       "select count(*) from customer;\n"
                                       "/* a comment\n"
                                       "   of two lines */\n"
                                       "select name\n"
                                       "  from nosuchtable;\n"
                                       "select 'not reached';\n");
  zftest::RunResult r = zql({"-delimited", script});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "6\n");
  std::vector<std::string> e = lines(errors(r.err));
  ASSERT_EQ(e.size(), 1u) << r.err;
  EXPECT_EQ(e[0].rfind("Error " + script + ", line 5: ", 0), 0u) << e[0];
  EXPECT_NE(e[0].find("nosuchtable"), std::string::npos) << e[0];

  r = zql({"-delimited", "-command", "database shop;\nSET n = 2;\n\n{ select nothing\n from nowhere; }"});
  e = lines(errors(r.err));
  ASSERT_EQ(e.size(), 1u) << r.err;
  EXPECT_EQ(e[0].rfind("Error --command, line 4: ", 0), 0u) << e[0];

  r = zql({"-stdin"}, "database shop;\x01\nselect 2;\nselect x from nosuch;\x01\n\nselect y from nosuch;\x01");
  e = lines(errors(r.err));
  ASSERT_EQ(e.size(), 2u) << r.err;
  EXPECT_EQ(e[0].rfind("Error standard input, line 3: ", 0), 0u) << e[0];
  EXPECT_EQ(e[1].rfind("Error standard input, line 5: ", 0), 0u) << e[1];
}

TEST_F(Zql, WithoutAnEngineTheProgramStops) {
  // SERVERS names no engine: the message says what to add.
  zftest::RunResult r = zql({"-command", "select 1;"}, "", {{"SERVERS", "omsrv"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("The query engine cannot be found: no server of SERVERS (omsrv) has \"Schemas Environ\" in "
                       "its configuration"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
  // The engine is named but not running: the message names it and how to
  // start it.
  engine_->terminate();
  r = zql({"-command", "select 1;"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("The query engine cannot be found: the engine qeng does not answer; start it (qengine qeng, "
                       "as root)."),
            std::string::npos)
      << r.err;
  // With no option and no operand the windowed mode starts, which needs a
  // terminal: without one (a script given on standard input) the message
  // names the ways to run statements without one.
  r = zql({"-b"}, "select 1;\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(errors(r.err),
            "Window mode needs a terminal: standard input or output is not one. Without one, name a script file (zql "
            "script.sql), give a script with -command, or use -stdin with the byte 0x01 after each statement.\n");
}

// The engine gone while a statement runs: the connection's failure is said
// and ends the program with status 1.
TEST_F(Zql, AnEngineThatEndsMidStatementEndsTheProgramWithStatus1) {
  std::string const program = zftest::binPath("zql");
  std::vector<pid_t> const before = childrenOf(engine_->pid());
  zftest::ChildRun run = zftest::startChild([&program] {
    char const* av[] = {program.c_str(), "-delimited", "-command",
                        "select 1; WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k "
                        "WHERE n < 2000000000) SELECT count(*) FROM k;",
                        nullptr};
    execv(av[0], const_cast<char**>(av));
    return 127;
  });
  // The first statement's rows are written when its output closes; then the
  // engine's worker for the tool works at the second, long statement.
  ASSERT_EQ(run.readLine(), "1");
  pid_t worker = 0;
  for (pid_t w : childrenOf(engine_->pid()))
    if (std::find(before.begin(), before.end(), w) == before.end()) worker = w;
  ASSERT_NE(worker, 0);
  int64_t const start = zftest::processorTicks(worker);
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (zftest::processorTicks(worker) < start + 10 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(zftest::processorTicks(worker), start + 10) << "the long statement never ran";
  engine_->terminate();
  zftest::RunResult r = run.wait(30);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "");  // after the line read above
  EXPECT_NE(errors(r.err).find("is not running any more"), std::string::npos) << r.err;
}

TEST_F(Zql, OutputSettingsComeFromTheVariables) {
  std::string query = "database shop; select printf('%0100d', custno) as long from customer where custno = 2;";
  zftest::RunResult r = zql({"-command", "SET fwidth = 30; SET heading; SET footing; SET topmarg = 0; " + query});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> got = lines(r.out);
  ASSERT_GE(got.size(), 3u) << r.out;
  EXPECT_EQ(got[0], "long");
  for (std::string const& l : got) EXPECT_LE(l.size(), 30u) << l;
  // The value wider than the page goes on over the next lines, whole.
  std::string const value = std::string(99, '0') + "2";
  std::string all;
  for (std::string const& l : got) all += l;
  EXPECT_NE(all.find(value), std::string::npos) << r.out;
  // Without the variable the stream output's own width is 80.
  r = zql({"-command", "UNSET fwidth; SET heading; SET footing; SET topmarg = 0; " + query});
  got = lines(r.out);
  ASSERT_GE(got.size(), 5u) << r.out;
  EXPECT_EQ(got[1], std::string(80, '-'));
  EXPECT_EQ(got[3] + got[4], value);
  // A left margin shifts every line.
  r = zql({"-command", "SET leftmarg = 4; SET heading; SET footing; SET topmarg = 0; " + query});
  EXPECT_EQ(lines(r.out)[0], "    long");
}

TEST_F(Zql, ARefusedRowFailsTheStatement) {
  std::string cmd =
      zftest::binPath("zql") + " -delimited -command 'database shop; select name from orders, customer;' > /dev/full";
  zftest::RunResult r = zftest::runProgram({"/bin/sh", "-c", cmd});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(errors(r.err).find("Error --command, line 1: The output refused a row: the result is incomplete."),
            std::string::npos)
      << r.err;
}

// A computed number prints as a column of its kind: an aggregate of a
// number field keeps the field's decimals and, in aligned output, its
// thousands separators; any other computed number its own decimals and no
// separators, as an integer column shows it.
TEST_F(Zql, AComputedNumberPrintsAsAColumnOfItsKind) {
  std::string const change =
      "database shop; update orders set total = 60000.25 where orderno = 1; "
      "update orders set total = 105.25 where orderno = 2;";
  ASSERT_EQ(zql({"-command", change}).status, 0);
  std::string const query =
      "database shop; select sum(total), max(o.total) as top, total * 2, 1234567 * 1 "
      "from orders o where orderno <= 2;";
  zftest::RunResult r = zql({"-delimited", "-command", query});
  EXPECT_EQ(errors(r.err), "");
  EXPECT_EQ(r.out, "60105.50|60000.25|120000.5|1234567\n");
  r = zql({"-command", "SET heading; SET footing; SET topmarg = 0; " + query});
  EXPECT_EQ(errors(r.err), "");
  std::vector<std::string> got = filled(r.out);
  ASSERT_EQ(got.size(), 3u) << r.out;
  std::istringstream row(got[2]);
  std::vector<std::string> words;
  for (std::string w; row >> w;) words.push_back(w);
  EXPECT_EQ(words, (std::vector<std::string>{"60,105.50", "60,000.25", "120000.5", "1234567"})) << r.out;
  // A field without decimals, and its sum, are of the field's kind too.
  ASSERT_EQ(zql({"-command", "database shop; update orders set custno = 1234 where orderno = 1;"}).status, 0);
  r = zql({"-command",
           "SET heading; SET footing; SET topmarg = 0; database shop; "
           "select custno, sum(custno) from orders where orderno = 1;"});
  EXPECT_EQ(errors(r.err), "");
  got = filled(r.out);
  ASSERT_EQ(got.size(), 3u) << r.out;
  row = std::istringstream(got[2]);
  words.clear();
  for (std::string w; row >> w;) words.push_back(w);
  EXPECT_EQ(words, (std::vector<std::string>{"1,234", "1,234"})) << r.out;
}

// Rows for the printer go to the command PRINTER names, which prints them;
// without one the statement fails saying what to set (with -bail the run
// ends with status 1).
TEST_F(Zql, RowsForThePrinterNeedACommandInPrinter) {
  std::string const query = "database shop; select custno from customer where custno = 2 output stream to printer;";
  zftest::TempDir dir;
  zftest::RunResult r = zql({"-command", query}, "", {{"PRINTER", "cat > " + dir.file("printed")}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(errors(r.err), "");
  EXPECT_NE(zftest::readFile(dir.file("printed")).find("custno"), std::string::npos);
  for (bool bail : {false, true}) {
    std::vector<std::string> args = {"-command", query};
    if (bail) args.insert(args.begin(), "-bail");
    r = zql(args, "", {{"PRINTER", ""}});
    EXPECT_EQ(r.status, bail ? 1 : 0) << r.err;
    EXPECT_EQ(errors(r.err),
              "Error --command, line 1: The rows go to the printer, and PRINTER names no command to print them with: "
              "set it to one that prints its standard input (export PRINTER=lp), or send the rows to a file "
              "(output ... to file \"name\").\n")
        << r.err;
  }
}

TEST_F(Zql, InjectionAttemptsReachTheEngineAsPlainStrings) {
  char const* const attempts[] = {
      "x\" or \"1\"=\"1", "x\"; select 1; --", "\" || (select count(*) from customer) || \"",
      "x' or '1'='1",     "$1 $HOME cust",     "a\"\"b",
  };
  zftest::TempDir dir;
  dir.write("inj.sql",
            "database shop; SET v = $ZQLINJ;\nselect STRING($v) as v;\nselect STRING($1) as w;\n"
            "select count(*) from customer where name = STRING($v);\nselect $\"v\" as x;\n");
  for (char const* a : attempts) {
    SCOPED_TRACE(a);
    // As the value of a variable and as a process argument.
    zftest::RunResult r = zql({"-delimited", dir.file("inj.sql"), a}, "", {{"ZQLINJ", a}});
    EXPECT_EQ(errors(r.err), "");
    EXPECT_EQ(r.out, std::string(a) + "\n" + a + "\n0\n" + a + "\n");
  }
}

TEST_F(Zql, WritesCommitOrRollBackThroughTheEngine) {
  // Rolled back first: a second zql and a direct reader see the data as it
  // was; then committed: both see the new values.
  for (char const* end : {"rollback", "commit"}) {
    SCOPED_TRACE(end);
    std::string script = std::string(
                             "database shop;\nbegin;\ninsert into customer values (99, \"new\", \"Metz\");\n"
                             "update customer set city = \"Brest\" where custno = 1;\n") +
                         end + ";\n";
    zftest::TempDir dir;
    dir.write("tx.sql", script);
    zftest::RunResult r = zql({"-delimited", dir.file("tx.sql")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(errors(r.err), "") << r.err;
    bool const committed = std::string(end) == "commit";
    r = zql({"-delimited", "-command",
             "database shop; select count(*), min(city) from customer where custno = 1 "
             "or custno = 99;"});
    EXPECT_EQ(r.out, committed ? "2|Brest\n" : "1|Lyon\n") << r.err;
    EXPECT_EQ(TabNRecords(shop_.customer), committed ? 7 : 6);
  }
}

// The engine's differential suite through the program: every query's
// delimited lines compared with the SQLite shell's on the native file.
class ZqlDifferential : public EngineFixture {};

TEST_F(ZqlDifferential, EveryQueryPrintsTheLinesOfTheSqliteShell) {
  if (::access("/usr/bin/sqlite3", X_OK) != 0) GTEST_SKIP() << "no sqlite3 shell";
  zftest::TempDir nat;
  sqlite3* native = nullptr;
  ASSERT_EQ(sqlite3_open(nat.file("diff.db").c_str(), &native), SQLITE_OK);
  int32_t s = makeSchema("diff");
  Data data;
  ASSERT_TRUE(data.make(s, native));
  publish(s);
  sqlite3_close(native);
  int compared = 0;
  for (char const* q : kQueries) {
    SCOPED_TRACE(q);
    zftest::RunResult want = zftest::runProgram({"/usr/bin/sqlite3", "-separator", "|", nat.file("diff.db"), q});
    zftest::RunResult got =
        zftest::runProgram({zftest::binPath("zql"), "-delimited", "-command", "database diff; " + toolText(q)});
    if (want.status != 0) {
      EXPECT_NE(errors(got.err), "");
      continue;
    }
    ASSERT_EQ(errors(got.err), "");
    std::vector<std::string> a = lines(got.out), b = lines(want.out);
    bool ordered =
        std::string(q).find("ORDER BY") != std::string::npos && std::string(q).find("OVER (") == std::string::npos;
    if (!ordered) {
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
    }
    ASSERT_EQ(a.size(), b.size()) << "zql:\n" << got.out << "sqlite3:\n" << want.out;
    size_t bad = 0;
    for (size_t i = 0; i < a.size(); ++i)
      if (!sameLine(a[i], b[i])) {
        if (bad++ == 0) ADD_FAILURE() << "zql: " << a[i] << "\nsqlite3: " << b[i];
      }
    ++compared;
  }
  EXPECT_GE(compared, 95);
}

// Against a database server without a journal nothing can be taken back:
// a rollback the server cannot carry out fails with the reason, in the
// client's transaction and in a statement's own.
class ZqlNoJournal : public EngineFixture {
protected:
  std::string dbServerConfig() const override { return ""; }
};

TEST_F(ZqlNoJournal, ARollbackTheServerCannotCarryOutIsAnError) {
  int32_t s = makeSchema("shop");
  Shop shop;
  ASSERT_TRUE(shop.make(s, 3, 0, nullptr));
  publish(s);
  zftest::RunResult r =
      zftest::runProgram({zftest::binPath("zql"), "-delimited", "-command",
                          "database shop; begin work; insert into customer values (10, \"x\", \"y\"); rollback work;"},
                         "", {}, 120);
  EXPECT_NE(errors(r.err).find("could not roll the transaction back"), std::string::npos) << r.err;
  r = zftest::runProgram({zftest::binPath("zql"), "-delimited", "-command",
                          "database shop; insert into customer values (11, \"x\", \"y\"), (1, \"z\", \"z\");"},
                         "", {}, 120);
  EXPECT_NE(errors(r.err).find("the statement's changes could not be rolled back"), std::string::npos) << r.err;
}

}  // namespace

// The statements of a script each run in one round of requests on a
// command the script's statements share: what each prints, changes or
// refuses is what it would on a command of its own. Texts short and long
// (a text of several request parts is set on its own), blocks of many
// statements, multi-row INSERTs, queries with no rows, one row and more
// rows than a batch holds, and a failure in the middle, whose statement is
// named and after which nothing more runs.
TEST_F(Zql, ScriptStatementsShareACommandAndKeepTheirAnswers) {
  std::string block = "{\n", multi = "insert into customer values\n";
  for (int k = 100; k < 160; ++k) {
    block += "insert into customer values (" + std::to_string(k) + ", \"block" + std::to_string(k) + "\", \"Metz\");\n";
    multi += "(" + std::to_string(k + 100) + ", \"multi" + std::to_string(k) + "\", \"Brest\")" +
             (k + 1 < 160 ? ",\n" : ";\n");
  }
  block += "}\n";
  ASSERT_GT(block.size(), 2000u);
  std::string script =
      "database shop;\nselect name from customer where custno = 1;\n"
      "select name from customer where custno = 0;\nbegin;\n" +
      block + multi +
      "commit;\n"
      "select count(*) from customer where city = \"Metz\" or city = \"Brest\";\n"
      "select name from customer where custno = 2;\n";
  std::string expected = "cust1\n120\ncust2\n";
  // 960 rows: more than one batch.
  script +=
      "select a.custno, b.custno from customer a, customer b where a.custno >= 100 and b.custno < 110 "
      "and a.custno < 200 order by 1, 2;\n";
  for (int a = 100; a < 160; ++a)
    for (int b : {1, 2, 3, 4, 5, 6, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109})
      expected += std::to_string(a) + "|" + std::to_string(b) + "\n";
  zftest::TempDir dir;
  dir.write("ok.sql", script);
  zftest::RunResult r = zql({"-delimited", dir.file("ok.sql")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(errors(r.err), "") << r.err;
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(TabNRecords(shop_.customer), 126);

  // A statement failing in the middle: named, and the next ones not run.
  dir.write("bad.sql",
            "database shop;\nselect name from customer where custno = 3;\n"
            "insert into customer values (1, \"again\", \"Metz\");\n"
            "select name from customer where custno = 4;\n");
  r = zql({"-delimited", dir.file("bad.sql")});
  EXPECT_EQ(r.out, "cust3\n");
  EXPECT_NE(r.err.find("line 3"), std::string::npos) << r.err;
  EXPECT_NE(errors(r.err), "");
  EXPECT_EQ(TabNRecords(shop_.customer), 126);
  // A query failing on its first row: its rows are never handed out, and
  // the failure is no end without rows.
  dir.write("overflow.sql",
            "database shop;\nselect abs(custno - 9223372036854775807 - 2) from customer;\n"
            "select name from customer where custno = 4;\n");
  r = zql({"-delimited", dir.file("overflow.sql")});
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("overflow"), std::string::npos) << r.err;
}
