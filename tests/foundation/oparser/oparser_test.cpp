// The command-line option parser: declared options, bundled short options,
// attached and separate arguments, long names and their abbreviations, the
// "--no-" form, the built-in options, the banner and every command-line
// error (a fatal report and a non-zero exit).
#include <gtest/gtest.h>

#include <zfound/LibraryInfo.h>
#include <zfound/Message.h>
#include <zfound/OptionParser.h>
#include <zfound/Process.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "MsgBytes.h"
#include "TestSupport.h"

namespace {

using zftest::str;

// The process starts as "optprog" version 2.5 with its own catalogue in a
// private directory placed before the build's catalogues on DATADIR. The
// directory is removed by the parent only (children of death tests exit
// without reaching TearDownTestSuite).
class OptionParserTest : public ::testing::Test {
protected:
  // Runs once, before any test in the suite, and its DATADIR change stays in effect for the whole
  // process.
  static void SetUpTestSuite() {
    dir = new zftest::TempDir;
    dir->write("english/optprog.msg",
               zftest::msgFileBytes(
                   {{"main", {{"USAGE", "Usage: optprog [options] file..."}, {"LEVELHELP", "Trace level"}}}}));
    char const* built = std::getenv("DATADIR");
    // The private directory comes first, so optprog.msg is found there, while lib texts still come
    // from the build's directories after the colon.
    setenv("DATADIR", (dir->path() + ":" + (built ? built : "")).c_str(), 1);
    // The start name gives the program name optprog and version 2.5 that the banner, help and
    // version texts show.
    zftest::startUpOnce("optprog-2.5");
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  // The program's options, bound to these variables.
  OptionParser* makeParser(bool showBanner = false) {
    // A bracketed help text is looked up as a catalogue key (LEVELHELP shows "Trace level"); after
    // a tab, the text is used when the key is missing, and without one the not-found text is
    // shown, as the help test expects.
    auto* p = new OptionParser(showBanner);
    *p << new BoolOption(verbose, "verbose", "Be verbose") << new BoolOption(all, "all", 'a', "All of them")
       << new NumOption(num, "num", 'n', "A number", 1, 0, 100)
       << new NumOption(level, "level", 'l', "[LEVELHELP]", 3, 0, 10)
       << new StrOption(mode, modeIndex, "mode", 'm', "[NOKEY\tHow to work]", "fast", "fast\tcareful")
       << new StrOption(out, "output", 'o', "[NOKEY]", String());
    return p;
  }

  // Parses `words` (the program name first); returns what stays in argv.
  std::vector<std::string> parse(std::vector<std::string> words, bool showBanner = false) {
    // A new parser on each call: the option constructors write the defaults again, so values from
    // an earlier parse in the same test are reset first.
    OptionParser* p = makeParser(showBanner);
    std::vector<char*> argv;
    // The words own their characters, and parse may rewrite argv in place, so the words are passed
    // as writable pointers.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = int(words.size());
    // parse changes argc through its reference, and the loop below reads the changed count.
    EXPECT_EQ(p->parse(argc, argv.data()), 0);
    // The closing null must sit right after the words that remain.
    EXPECT_EQ(argv[size_t(argc)], nullptr);
    std::vector<std::string> rest;
    for (int i = 0; i < argc; ++i) rest.push_back(argv[size_t(i)]);
    delete p;
    return rest;
  }

  // Parses with standard error captured.
  std::string parseErr(std::vector<std::string> words, bool showBanner = false) {
    testing::internal::CaptureStderr();
    parse(std::move(words), showBanner);
    return testing::internal::GetCapturedStderr();
  }

  static zftest::TempDir* dir;
  // Start values that no default equals, so the constructor test shows that the constructors
  // themselves stored the defaults.
  bool verbose = true, all = true;
  int32_t num = -5, level = -5, modeIndex = -5;
  String mode, out;
};
zftest::TempDir* OptionParserTest::dir = nullptr;

using Words = std::vector<std::string>;

TEST_F(OptionParserTest, DefaultsAreStoredByTheConstructors) {
  // Building the parser is enough; the parser is deleted at once and its options are never parsed.
  delete makeParser();
  EXPECT_FALSE(verbose);
  EXPECT_FALSE(all);
  EXPECT_EQ(num, 1);
  EXPECT_EQ(level, 3);
  EXPECT_EQ(str(mode), "fast");
  EXPECT_EQ(modeIndex, 0);
  EXPECT_TRUE(out.isNull());
}

TEST_F(OptionParserTest, SwitchesLongNamesAbbreviationsAndNegation) {
  struct Case {
    Words words;
    bool verbose;
  } cases[] = {
      {{"p", "-v"}, true},
      {{"p", "--verbose"}, true},
      {{"p", "--verb"}, true},
      {{"p", "-v", "--no-verbose"}, false},
      {{"p", "-v", "--no-verb"}, false},
      {{"p", "-v", "-no-v"}, false},
      {{"p"}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    // Every form is taken off argv, so only the program name remains.
    EXPECT_EQ(parse(c.words), Words{"p"});
    EXPECT_EQ(verbose, c.verbose);
  }
}

TEST_F(OptionParserTest, ScanStopsAtTheFirstWordThatIsNoOption) {
  // Scanning stops at file, so the later -x stays as an argument and is not an error.
  EXPECT_EQ(parse({"prog", "-v", "file", "-x"}), (Words{"prog", "file", "-x"}));
  EXPECT_TRUE(verbose);
  // A word made of two dashes and a space ends the options and is removed; a bare -- counts as an
  // invalid option among the error cases.
  EXPECT_EQ(parse({"prog", "-v", "-- ", "-x"}), (Words{"prog", "-x"}));
  EXPECT_EQ(parse({"prog", "-n", "7", "-a", "x", "y"}), (Words{"prog", "x", "y"}));
  EXPECT_EQ(num, 7);
  EXPECT_TRUE(all);
}

TEST_F(OptionParserTest, ArgumentsAttachedSeparateAndBundled) {
  EXPECT_EQ(parseErr({"p", "-n", "8"}), "");
  EXPECT_EQ(num, 8);
  EXPECT_EQ(parseErr({"p", "--num", "9"}), "");
  EXPECT_EQ(num, 9);
  EXPECT_EQ(parseErr({"p", "-va"}), "");
  EXPECT_TRUE(verbose && all);
  // A bundled option that takes an argument brings a warning, but both it and its argument are
  // still applied.
  EXPECT_EQ(parseErr({"p", "-an", "5"}), "options with arguments can not be combined with other options\n");
  EXPECT_TRUE(all);
  EXPECT_EQ(num, 5);
  // An attached argument brings a warning but is still used, so num becomes 6.
  EXPECT_EQ(parseErr({"p", "-n6"}), "option arguments should be separated by white space\n");
  EXPECT_EQ(num, 6);
  // A leading plus sign and leading zeros are accepted, so +012 gives 12; -0 gives 0.
  EXPECT_EQ(parseErr({"p", "-n", "+012"}), "");
  EXPECT_EQ(num, 12);
  EXPECT_EQ(parseErr({"p", "-n", "-0"}), "");
  EXPECT_EQ(num, 0);
}

TEST_F(OptionParserTest, NumberOutOfRangeKeepsTheValueWithAWarning) {
  // Out of range, the option keeps its default, 3, and a warning is written; the check for 10
  // shows the upper bound itself is allowed.
  EXPECT_EQ(parseErr({"p", "--level", "20"}),
            "Option 'level' not between allowed range (0 - 10),\nassuming default (3)\n");
  EXPECT_EQ(level, 3);
  EXPECT_EQ(parseErr({"p", "-l", "-1"}), "Option 'level' not between allowed range (0 - 10),\nassuming default (3)\n");
  EXPECT_EQ(parseErr({"p", "-l", "10"}), "");
  EXPECT_EQ(level, 10);
}

TEST_F(OptionParserTest, TextAlternativesExpandAbbreviations) {
  // car is a prefix of careful only, so it expands to careful, alternative 1 of fast and careful.
  parse({"p", "--mode", "car"});
  EXPECT_EQ(str(mode), "careful");
  EXPECT_EQ(modeIndex, 1);
  parse({"p", "-m", "fast"});
  EXPECT_EQ(str(mode), "fast");
  EXPECT_EQ(modeIndex, 0);
  parse({"p", "-o", "any text"});
  EXPECT_EQ(str(out), "any text");

  String v;
  int32_t idx = 0;
  // The default careful is alternative 1, and the constructor stores that index.
  StrOption o(v, idx, "x", "", "careful", "ca\tcareful\tcar");
  EXPECT_EQ(idx, 1);
  // An exact match wins even though car is also a prefix of careful: index 2.
  EXPECT_EQ(o.findVal("car"), 2);
  // c is a prefix of all three alternatives; the result is 0, the index of ca.
  EXPECT_EQ(o.findVal("c"), 0);
  // No match and the null String both give -1.
  EXPECT_EQ(o.findVal("z"), -1);
  EXPECT_EQ(o.findVal(String()), -1);
}

// Each command-line error is a fatal report with its text, a line that
// says where the usage is, and status 1.
TEST_F(OptionParserTest, CommandLineErrorsEndTheProgram) {
  struct Case {
    Words words;
    char const* text;
  } cases[] = {
      {{"p", "-x"}, "^Invalid option: -x\n$"},
      {{"p", "-vx"}, "^Invalid option: -vx\n$"},
      {{"p", "--nosuch"}, "^Invalid option: --nosuch\n$"},
      {{"p", "--"}, "^Invalid option: --\n$"},
      {{"p", "-"}, "^Invalid option: -\n$"},
      {{"p", "--o"}, "^Option --o expects an argument\\.\n$"},  // abbreviates "output"
      {{"p", "-n"}, "^Option -n expects an argument\\.\n$"},
      {{"p", "--num"}, "^Option --num expects an argument\\.\n$"},
      {{"p", "-vn"}, "expects an argument"},
      {{"p", "--no-num", "5"}, "^Negation only applies to bool values\\.\n$"},
      {{"p", "-no-n", "5"}, "^Negation only applies to bool values\\.\n$"},
      {{"p", "--level", "abc"}, "^abc argument not valid for level option\\.\n$"},
      {{"p", "-l", "12x"}, "^12x argument not valid for level option\\.\n$"},
      {{"p", "-l", ""}, "^ argument not valid for level option\\.\n$"},
      {{"p", "-n", "99999999999"}, "^99999999999 argument not valid for num option\\.\n$"},
      {{"p", "-n", "0x1f"}, "^0x1f argument not valid for num option\\.\n$"},
      {{"p", "-n", "-"}, "^- argument not valid for num option\\.\n$"},
      {{"p", "--mode", "text"}, "^text argument not valid for mode option\\.\n$"},
      {{"p", "--h"}, "^Invalid option: --h\n$"},  // help or hide-banner
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    std::string text = c.text;
    // An expectation anchored with a newline before $ gets the usage hint inserted just before the
    // $. For example, ^Invalid option: -x\n$ becomes the message line followed by the Try line.
    // Unanchored texts such as "expects an argument" are left as plain substrings.
    if (text.size() > 2 && text.compare(text.size() - 2, 2, "\n$") == 0)
      text.insert(text.size() - 1, "Try 'optprog --help' for the usage and the options\\.\n");
    // EXPECT_EXIT matches the regex against the child's standard error.
    EXPECT_EXIT(parse(c.words), testing::ExitedWithCode(1), text);
  }
}

TEST_F(OptionParserTest, HelpListsBuiltInsThenDeclaredOptions) {
  std::string const expected =
      "Usage: optprog [options] file...\n"
      "-H, --help : Show this help text (-? too)\n"
      "-V, --version : Show the program's version\n"
      "-b, --hide-banner : Do not show the banner line\n"
      "-v, --verbose : Be verbose\n"
      "-a, --all : All of them\n"
      "-n, --num num : A number\n"
      "-l, --level num : Trace level\n"
      "-m, --mode str : How to work\n"
      "-o, --output str : optprog.main.NOKEY: Message not found.\n";
  // Help is an answer: on standard output, with status 0, whatever follows
  // the request.
  for (std::vector<std::string> words : std::vector<std::vector<std::string>>{
           {"p", "--help"}, {"p", "-H"}, {"p", "-Hxyz"}, {"p", "--he"}, {"p", "-?"}, {"p", "-?", "-x"}}) {
    SCOPED_TRACE(words[1]);
    // The lambda would return 3, so status 0 shows that help ends the process inside parse before
    // it returns.
    zftest::RunResult r = zftest::runInChild([&] {
      parse(words);
      return 3;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
  }

  // An option with neither a long name nor a letter still gets a help line, with nothing before
  // its colon.
  OptionParser bare(false);
  bool b = false;
  bare << new BoolOption(b, "", '\0', "no names");
  EXPECT_NE(str(bare.help()).find("\n : no names\n"), std::string::npos) << str(bare.help());
}

TEST_F(OptionParserTest, VersionAndCompileInfo) {
  // Version and compile info are written to standard error and end the process with status 1.
  EXPECT_EXIT(parse({"p", "--version"}), testing::ExitedWithCode(1), "^optprog version 2\\.5\n$");
  EXPECT_EXIT(parse({"p", "-V"}), testing::ExitedWithCode(1), "^optprog version 2\\.5\n$");
  EXPECT_EXIT(parse({"p", "--compile-info"}), testing::ExitedWithCode(1), "^No compile-info available\\.\n$");
  auto withData = [this] {
    OptionParser* p = makeParser();
    p->compileData("User: me\n");
    char a0[] = "p", a1[] = "--compile-info";
    char* argv[] = {a0, a1, nullptr};
    int argc = 2;
    p->parse(argc, argv);
  };
  // The program's own compile data comes first, then the library's block marked libzeph with its
  // own User: line.
  EXPECT_EXIT(withData(), testing::ExitedWithCode(1), "^User: me\n.*\n> libzeph <\nUser: ");
}

TEST_F(OptionParserTest, BannerWindowAndTheirSwitches) {
  // The banner is the program name and version from the start name, written to standard error when
  // the parser is built to show it.
  std::string banner = "optprog: 2.5 (Linux 1.3.X)\n";
  EXPECT_EQ(parseErr({"p"}, true), banner);
  EXPECT_EQ(parseErr({"p", "file"}, true), banner);
  EXPECT_EQ(parseErr({"p", "--hide-banner"}, true), "");
  EXPECT_EQ(parseErr({"p", "-b"}, true), "");
  EXPECT_EQ(parseErr({"p"}, false), "");
  // --window and -W are refused with a notice, but parsing continues and does not exit.
  EXPECT_EQ(parseErr({"p", "--window"}), "Can't edit options on non-GUI application.\n");
  EXPECT_EQ(parseErr({"p", "-W"}), "Can't edit options on non-GUI application.\n");
  testing::internal::CaptureStderr();
  {
    // A parser built from a String shows the banner, and the text "ignored" does not show up in
    // the output.
    OptionParser p(String("ignored"));
    char a0[] = "p";
    char* argv[] = {a0, nullptr};
    int argc = 1;
    p.parse(argc, argv);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), banner);
}

}  // namespace
