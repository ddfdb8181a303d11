// The compiler's command line run as a process: usage, options, the
// file-name rules, several operands, the message stream and the exit
// status.
#include "FormcSupport.h"

#include <zfound/SourceText.h>

#include <sys/stat.h>

namespace formctest {
namespace {

char const kSmall[] = "Code: ____\n%fields\ncode;\n";

struct CommandCase {
  std::vector<std::string> args;
  int status;
  char const* err;  // a part of the standard error output ("" none)
  char const* out;  // an output file expected ("" none)
};

TEST(Driver, OptionsAndFileNames) {
  Work w;
  w.write("shop.fm", kSmall);
  w.write("UPPER.fm", kSmall);
  w.write("sub/inner.fm", kSmall);
  w.write("customers.fm", kSmall);
  w.write("bad.txt", kSmall);
  std::vector<CommandCase> const cases = {
      {{}, 1, "usage: formc", ""},
      {{"-?"}, 0, "", ""},  // on standard output: below
      {{"-z", "shop"}, 1, "usage: formc", ""},
      {{"-!", "shop"}, 1, "usage: formc", ""},
      {{"-C"}, 0, "libomdb_s", ""},
      {{"-D", "shop"}, 0, "", "shop.fmo"},
      {{"shop"}, 0, "", "shop.fmo"},
      {{"UPPER.FM"}, 0, "", "UPPER.fmo"},
      {{"sub/inner.fm"}, 0, "", "inner.fmo"},
      {{"customers.fm"}, 1, "formc: customers.fm: the base name has more than 8 characters.", ""},
      {{"bad.txt"}, 1, "formc: bad.txt: a form source ends in .fm.", ""},
      {{"none"}, 1, "formc: cannot open none.fm.", ""},
      {{"-h", "shop"}, 0, "", "shop.fmh"},
  };
  for (CommandCase const& c : cases) {
    std::string what;
    for (auto const& a : c.args) what += a + " ";
    zftest::RunResult r = w.run(c.args);
    EXPECT_EQ(r.status, c.status) << what << r.err;
    EXPECT_TRUE(has(r.err, c.err)) << what << "\n" << r.err;
    if (*c.out) {
      EXPECT_TRUE(w.exists(c.out)) << what;
    }
  }
  // Help is an answer on standard output that says what each letter does.
  for (char const* ask : {"-?", "--help"}) {
    zftest::RunResult r = w.run({ask});
    EXPECT_EQ(r.status, 0) << ask << r.err;
    EXPECT_EQ(r.out.rfind("usage: formc ", 0), 0u) << ask << r.out;
    for (char const* line :
         {"\n  -h         write the C header (.fmh) of every form\n", "\n  -p dir     put the Java classes under dir",
          "\n  -t         messages on standard output"})
      EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
  }
  // The nine-character name and the other suffix leave nothing behind; the
  // directory's source is compiled into the current directory.
  EXPECT_FALSE(w.exists("customers.fmo"));
  EXPECT_FALSE(w.exists("bad.fmo"));
  EXPECT_FALSE(w.exists("sub/inner.fmo"));
  // The banner unless -b.
  EXPECT_TRUE(has(w.run({"shop"}, {}, true).err, "formc: "));
}

TEST(Driver, SeveralOperandsAndTheMessageStream) {
  Work w;
  w.write("good.fm", kSmall);
  w.write("broken.fm", "Code: ____\n%fields\ncode: ;; ;\n");
  w.write("warned.fm", "X: __\n%form\nmessages a: \"A\";\n%fields\nx;\n");
  // A failure in the first file does not stop the second; each file's
  // messages follow its name line.
  zftest::RunResult r = w.run({"broken", "good"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "broken.fm :\n\"broken.fm\", line 3, (E_SYNTAX): Syntax error.")) << r.err;
  EXPECT_TRUE(has(r.err, "good.fm :\n")) << r.err;
  EXPECT_TRUE(w.exists("good.fmo"));
  EXPECT_FALSE(w.exists("broken.fmo"));
  // -t: every message on standard output.
  r = w.run({"-t", "broken"});
  EXPECT_TRUE(has(r.out, "(E_SYNTAX)")) << r.out;
  EXPECT_FALSE(has(r.err, "(E_SYNTAX)")) << r.err;
  // -w silences warnings, not errors.
  r = w.run({"warned"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.err, "(W_MSGSDEPRECATED)")) << r.err;
  r = w.run({"-w", "warned", "broken"});
  EXPECT_FALSE(has(r.err, "(W_MSGSDEPRECATED)")) << r.err;
  EXPECT_TRUE(has(r.err, "(E_SYNTAX)")) << r.err;
}

// Only a regular file of at most 16 MiB is a source: a directory, a link
// to an endless device or to the program's own input, and a larger file are
// refused before any output is made.
TEST(Driver, ASourceIsARegularFileOfBoundedSize) {
  Work w;
  zftest::makeRefusedSources(w.path(), "fm", int64_t(kMaxSourceText) + 1);
  struct Case {
    char const* name;
    char const* err;
  };
  for (Case const& c :
       std::vector<Case>{{"dir", "formc: cannot open dir.fm.\n"},
                         {"zero", "formc: cannot open zero.fm.\n"},
                         {"stdin", "formc: cannot open stdin.fm.\n"},
                         {"big", "formc: big.fm is larger than 16777216 bytes: it is not compiled.\n"}}) {
    zftest::RunResult r = w.run({c.name});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_FALSE(w.exists(std::string(c.name) + ".fmo")) << c.name;
  }
}

// A source that holds nothing (or white space alone) is refused as every
// compiler refuses it, and nothing is written.
TEST(Driver, ASourceHoldingNothingIsRefused) {
  Work w;
  w.write("empty.fm", "");
  w.write("blank.fm", " \n\t\n\n");
  for (char const* name : {"empty", "blank"}) {
    zftest::RunResult r = w.run({name});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err, std::string("formc: ") + name + ".fm holds nothing to compile: it is not compiled.\n") << name;
    EXPECT_FALSE(w.exists(std::string(name) + ".fmo")) << name;
  }
}

// Every output (the compiled form, the C header, the Java classes) is
// written under a new name and put in place whole: a link at an output's
// name, to another user's file or to no file, is replaced by the output;
// the file it names is neither written nor made.
TEST(Driver, AnOutputIsNeverWrittenThroughALinkAtItsName) {
  char const* const outputs[] = {"note.fmo", "note.fmh", "corvane/forms/note/NoteFormBase.java",
                                 "corvane/forms/note/NoteForm.java"};
  for (bool const dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "a dangling link" : "a link to a file");
    Work w;
    w.write("note.fm", "Name: ______\n%form\nlanguage \"C\", \"Java\";\n%fields\nname;\n");
    for (char const* d : {"corvane", "corvane/forms", "corvane/forms/note"})
      ASSERT_EQ(mkdir(w.file(d).c_str(), 0755), 0);
    std::string const target = w.file("kept/precious");
    if (!dangling) w.write("kept/precious", "precious\n");
    for (char const* out : outputs) ASSERT_EQ(symlink(target.c_str(), w.file(out).c_str()), 0) << out;
    zftest::RunResult r = w.run({"note"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (char const* out : outputs) {
      // A form class already there is kept (not written) unless -f: a
      // link to a file there stays as it was.
      if (!dangling && std::string(out).find("NoteForm.java") != std::string::npos) continue;
      struct stat st {};
      ASSERT_EQ(lstat(w.file(out).c_str(), &st), 0) << out;
      EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_size > 0) << out << " is not the output";
    }
    if (dangling) {
      EXPECT_FALSE(w.exists("kept/precious")) << "a file was made where the link pointed";
    } else {
      EXPECT_EQ(zftest::readFile(target), "precious\n");
    }
    w.load("note.fmo");
  }
}

}  // namespace
}  // namespace formctest
