// The compiler's catalogue: every key its sources print is in the section
// of catalogs/ddlc that its channel reads, and the texts reach the error
// stream as they stand, accented letters included.
#include "DdlcSupport.h"

#include <msgcat/MsgEditor.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace ddlctest {
namespace {

namespace fs = std::filesystem;

// An unset variable gives an empty root, so the paths built from it become relative to the test's
// working directory.
std::string sourceDir() {
  char const* s = std::getenv("ZF_SOURCE_DIR");
  return s ? s : "";
}

// A file that cannot be opened reads as an empty string, so a missing section file makes every key
// of that section count as missing.
std::string slurp(fs::path const& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The keys of one section source (the text exchange form: a separator
// line, the key, the text).
std::set<std::string> sectionKeys(std::string const& section) {
  std::set<std::string> keys;
  std::istringstream in(slurp(fs::path(sourceDir()) / "catalogs" / "ddlc" / (section + ".txt")));
  std::string line;
  // A key is the line right after a separator: for "@(#)@", "E_SYNTAX", "Syntax error." only
  // E_SYNTAX is taken.
  bool next = false;
  while (std::getline(in, line)) {
    if (next) keys.insert(line);
    next = line == "@(#)@";
  }
  return keys;
}

TEST(Catalogue, EveryKeyPrintedIsInItsSection) {
  std::map<std::string, std::string> const channel = {
      {"ErrMsg", "comp_err"}, {"RunMsg", "runt_err"}, {"WarnMsg", "warn"}, {"MsgMsg", "msg"}, {"VMsgMsg", "vmsg"}};
  // Only a literal key as the first argument is matched; the name captured is always one of the
  // map's keys, so channel.at cannot throw.
  std::regex call("\\b(ErrMsg|RunMsg|WarnMsg|MsgMsg|VMsgMsg)\\(\"([A-Z0-9_]+)\"");
  std::regex text("\\bcatText\\(\"(\\w+)\",([^;]*)\\)");
  // Every capitalised literal in a catText call counts, so cond ? "M_A" : "M_B" records both M_A
  // and M_B.
  std::regex literal("\"([A-Z][A-Z0-9_]+)\"");
  std::map<std::string, std::set<std::string>> used;
  int files = 0;
  for (auto const& e : fs::directory_iterator(fs::path(sourceDir()) / "ddlc")) {
    std::string ext = e.path().extension();
    if (ext != ".cpp" && ext != ".y") continue;
    ++files;
    std::string src = slurp(e.path());
    for (std::sregex_iterator m(src.begin(), src.end(), call), end; m != end; ++m)
      used[channel.at((*m)[1])].insert((*m)[2]);
    for (std::sregex_iterator m(src.begin(), src.end(), text), end; m != end; ++m) {
      std::string args = (*m)[2];
      for (std::sregex_iterator k(args.begin(), args.end(), literal), kend; k != kend; ++k)
        used[(*m)[1]].insert((*k)[1]);
    }
  }
  // Without this, a wrong source directory would find no calls and pass with nothing checked.
  ASSERT_GT(files, 5);
  ASSERT_TRUE(used["comp_err"].count("E_SYNTAX"));
  ASSERT_TRUE(used["msg"].count("M_TXT_EOF")) << "keys chosen by a condition are found too";
  // Missing keys are gathered, one line each, so a single failure lists them all.
  std::string missing;
  for (auto const& [section, keys] : used) {
    std::set<std::string> have = sectionKeys(section);
    for (std::string const& k : keys)
      if (!have.count(k)) missing += "catalogs/ddlc/" + section + ".txt: " + k + "\n";
  }
  EXPECT_EQ(missing, "");
}

// A catalogue text reaches the error stream byte for byte.
TEST(Catalogue, TextsKeepTheirAccentedLetters) {
  zftest::startUpOnce("ddlctest-1.0");
  zftest::TempDir d;
  d.write("data/english/.keep", "");
  d.write("bad.sc", "schema s;\ntable t (a int b);\n");
  std::string built = std::getenv("DATADIR") ? std::getenv("DATADIR") : "";
  std::string accented = "Erreur de syntaxe : \xe9l\xe9ment inattendu \xe0 cet endroit.";
  {
    zftest::ScopedEnv data("DATADIR", d.file("data"));
    MsgEditor cat("ddlc", "english");
    cat.section(String("comp_err"))->add(String("E_SYNTAX"), String(accented.c_str()));
    // The line word is replaced too, so the expected place reads "ligne 2" and proves the
    // catalogue written here is the one ddlc read.
    cat.section(String("msg"))->add(String("M_TXT_LINE"), String("ligne"));
    ASSERT_TRUE(cat.path() == String(d.file("data/english").c_str()));
    ASSERT_TRUE(cat.write()) << toCharPtr(cat.errorText());
  }
  zftest::RunResult r = runDdlc({"-b", "-D3", "bad"}, d.path(), {{"DATADIR", d.file("data")}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\"bad.sc\", ligne 2, Error: " + accented + "\n"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace ddlctest
