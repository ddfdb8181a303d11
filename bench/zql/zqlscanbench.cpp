// zqlscanbench [kilobytes]: the query tool's script scanner and grammar
// beside SQLite's statement scanner (sqlite3_complete) on the same texts in
// the same run (default 64 KB).
//
// Texts:
//   lines    "select 1;" statements, one a line, up to the size;
//   oneline  the same statements on one line;
//   quoted   "select $'a';" statements on one line (each $ before a quoted
//            string is converted before the scan);
//   macro    a macro of 10,000 statements used twenty times on one line
//            (20 KB of script, 400 KB once expanded); SQLite scans the
//            expanded text.
// Ours is ZQLScriptCmd set and parse (every statement built); each text runs
// in five rounds, the two sides one after the other, and a figure is the
// middle of its rounds. One line per text:
//   <text> <bytes> zql <MB/s> sqlite <MB/s> ratio <x.xx> seconds <zql's>
//     statements/s <zql's>
// with ratio = zql / sqlite, then one line per goal. The scan is linear in
// the text when a statement on a long line costs what one on a short line
// does: the goals set the one-line, quoted and macro texts' statements per
// second against the lines text's,
//   goal oneline|quoted|macro ratio <x.xx> >= 0.5 met|short
#include "BenchTiming.h"
#include "BenchUsage.h"

#include "MacTable.h"
#include "Source.h"
#include "VarTable.h"
#include "ZQLScriptCmd.h"

#include <zfound/Process.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 5;

// Seconds to parse `script`; the count of statements in `statements`.
double parseTime(std::string const& script, size_t& statements) {
  double t0 = benchNow();
  ZQLScriptCmd cmd;
  cmd.set(String(long(script.size()), script.data()));
  releaseTokens();
  if (cmd.parse() != 0) {
    std::fprintf(stderr, "zqlscanbench: the script does not parse: %s\n", toCharPtr(cmd.errorDesc()));
    std::exit(1);
  }
  statements = cmd.exe().size();
  return benchNow() - t0;
}

double completeTime(std::string const& text) {
  double t0 = benchNow();
  if (!sqlite3_complete(text.c_str())) {
    std::fprintf(stderr, "zqlscanbench: SQLite finds the text incomplete\n");
    std::exit(1);
  }
  return benchNow() - t0;
}

struct Figure {
  double ours, peer;  // MB/s
  double seconds;
  double statements;  // ours, per second
};

// `script` for us, `plain` (the same statements without macros) for SQLite.
Figure measure(char const* name, std::string const& script, std::string const& plain, size_t want) {
  std::vector<double> ours, peer, ratio;
  for (int r = 0; r < kRounds; ++r) {
    size_t n = 0;
    double a = parseTime(script, n);
    if (n != want) {
      std::fprintf(stderr, "zqlscanbench: %s gave %zu statements, not %zu\n", name, n, want);
      std::exit(1);
    }
    double b = completeTime(plain);
    ours.push_back(a);
    peer.push_back(b);
  }
  double mb = double(plain.size()) / 1e6;
  Figure f{mb / benchMiddle(ours), mb / benchMiddle(peer), benchMiddle(ours), double(want) / benchMiddle(ours)};
  std::printf("%s %zu zql %.1f MB/s sqlite %.1f MB/s ratio %.2f seconds %.4f statements/s %.0f\n", name, script.size(),
              f.ours, f.peer, f.ours / f.peer, f.seconds, f.statements);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  char const* usage = "usage: zqlscanbench [kilobytes]   (from 1 to 1000; default 64)";
  benchHelp(argc, argv, usage,
            "Parses scripts of short lines, of one long line and of a macro used twenty times with the query\n"
            "tool's scanner and grammar, and scans the same statements with sqlite3_complete beside it. Prints\n"
            "<text> <bytes> zql <MB/s> sqlite <MB/s> ratio <x.xx> seconds <s>, then one line per goal.\n");
  long kb = 64;
  if (argc > 2 || (argc == 2 && !benchNumber(argv[1], 1, 1000, kb))) benchRefuse("zqlscanbench", "bad size", usage);
  int one = 1;
  char* noArgs[] = {argv[0], nullptr};
  char** av = noArgs;
  startUp("zqlscanbench-1.0", one, av);
  createMacrosTab();
  setZqlVarTable(new ZqlVarTable);

  std::string const stmt = "select 1;";
  size_t count = size_t(kb) * 1024 / (stmt.size() + 1);
  std::string lines, oneline, quoted;
  for (size_t i = 0; i < count; ++i) {
    lines += stmt + "\n";
    oneline += stmt + " ";
  }
  std::string const cast = "select $'a';";
  size_t casts = size_t(kb) * 1024 / (cast.size() + 1);
  for (size_t i = 0; i < casts; ++i) quoted += cast + " ";
  std::string body, expanded;
  for (int i = 0; i < 10000; ++i) body += "a;";
  std::string macro = "DEFINE m AS \"" + body + "\";";
  for (int i = 0; i < 20; ++i) {
    macro += " m";
    expanded += body;
  }

  Figure l = measure("lines", lines, lines, count);
  Figure o = measure("oneline", oneline, oneline, count);
  Figure q = measure("quoted", quoted, quoted, casts);
  Figure m = measure("macro", macro, expanded, 200000);
  struct Goal {
    char const* what;
    double ratio;
  } const goals[] = {{"oneline", o.statements / l.statements},
                     {"quoted", q.statements / l.statements},
                     {"macro", m.statements / l.statements}};
  for (Goal const& g : goals)
    std::printf("goal %s ratio %.2f >= 0.5 %s\n", g.what, g.ratio, g.ratio >= 0.5 ? "met" : "short");
  delete zqlVarTable();
  setZqlVarTable(nullptr);
  deleteMacrosTab();
  return 0;
}
