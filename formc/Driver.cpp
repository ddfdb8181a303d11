// The command line: options, operands, the file-name rules, the order of
// the outputs of one source, and the exit status.
#include "Driver.h"

#include "Clauses.h"
#include "Java.h"
#include "Messages.h"
#include "Model.h"

#include <zfound/FileOps.h>
#include <zfound/LibraryInfo.h>
#include <zfound/Message.h>
#include <zfound/SourceText.h>
#include <zfound/String.h>
// After the foundation: the interface's TimeStamp() call hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Proc.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace formc {

namespace {

[[noreturn]] void finish(int32_t status) {
  Stop(status);
  std::exit(int(status));
}

[[noreturn]] void usage(int32_t status) {
  warning(String(catText("err", "E_USAGE")), settings().progName.c_str());
  finish(status);
}

// Help asked for (-?, --help) is an answer, not a refusal: the usage on
// standard output and status 0.
[[noreturn]] void help() {
  String text = formatText(catText("err", "E_USAGE"), settings().progName.c_str());
  std::fputs(toCharPtr(text), stdout);
  if (text.length() == 0 || text[text.length() - 1] != '\n') std::fputc('\n', stdout);
  finish(0);
}

// An option the compiler does not have: the banner, what was wrong and the
// usage, status 1.
[[noreturn]] void badOption(char const* arg) {
  if (settings().banner) DbBanner(settings().progName.c_str());
  warning(String(catText("err", "E_INVOPTION")), settings().progName.c_str(), arg);
  usage(1);
}

std::string baseOf(char const* path) {
  std::string s = path ? path : "formc";
  size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

int options(int argc, char** argv) {
  Settings& s = settings();
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    char const* arg = argv[i];
    char c = arg[1];
    if (std::strcmp(arg, "--help") == 0) help();
    if (c < '?' || c > 'w') badOption(arg);
    switch (c) {
      case '?': help();
      case 'C': std::fprintf(stderr, "%s\n", toCharPtr(LibraryInfo::libraries())); finish(0);
      case 'D': break;
      case 'W':
      case 'w': s.warnings = false; break;
      case 'b': s.banner = false; break;
      case 'f': s.javaFlag = true; break;
      case 'h': s.langBits |= 1; break;
      case 'p':
      case 's': {
        char const* value = arg + 2;
        if (!*value) {
          if (i + 1 >= argc) usage(1);
          value = argv[++i];
        }
        (c == 'p' ? s.pkg : s.super) = value;
        break;
      }
      case 't': s.stream = stdout; break;
      default: badOption(arg);
    }
  }
  return i;
}

}  // namespace

int32_t compileOperand(std::string const& operand, bool several) {
  Settings& s = settings();
  size_t slash = operand.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : operand.substr(0, slash);
  std::string file = slash == std::string::npos ? operand : operand.substr(slash + 1);
  size_t dot = file.rfind('.');
  std::string base = dot == std::string::npos ? file : file.substr(0, dot);
  std::string suffix = dot == std::string::npos ? std::string() : file.substr(dot + 1);
  for (char& ch : suffix) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  if (base.size() > 8) {
    Warning(catText("err", "E_LONG_FNAME"), s.progName.c_str(), operand.c_str());
    return -1;
  }
  if (dot != std::string::npos && suffix != "fm") {
    Warning(catText("err", "E_ILL_SUFFIX"), s.progName.c_str(), operand.c_str());
    return -1;
  }
  std::string source = (dir.empty() ? std::string() : dir + "/") + base + ".fm";
  std::string fmo = base + ".fmo", fmh = base + ".fmh";
  // Only a regular file of bounded size is a source: a directory, a device
  // or a pipe is refused before any output is made.
  std::string text;
  switch (readSourceText(source.c_str(), kMaxSourceText, text)) {
    case SourceRead::Ok: break;
    case SourceRead::TooLarge:
      Warning(catText("err", "E_TOO_BIG"), s.progName.c_str(), source.c_str(), int32_t(kMaxSourceText));
      return -1;
    case SourceRead::NotOpened:
    case SourceRead::ReadFailed: Warning(catText("err", "E_OPEN"), s.progName.c_str(), source.c_str()); return -1;
  }
  if (holdsNothing(text)) {
    Warning(catText("err", "E_EMPTY"), s.progName.c_str(), source.c_str());
    return -1;
  }
  // Each output is written under a new name beside it and put in place
  // once complete: never through a link or other file at its name (a
  // directory the run's user shares may hold one), and an interrupted run
  // leaves the earlier output as it was.
  StagedFile compiled(fmo);
  FILE* out = compiled.open();
  if (!out) {
    Warning(catText("err", "E_OPEN"), s.progName.c_str(), fmo.c_str());
    return -1;
  }
  if (several) show_file(source);
  formc_set_file(source);
  startCompile(out, base, text);
  // The final checks run after errors too, so that one run reports every
  // problem of the file.
  int parsed = parseForm();
  if (parsed == 0) finalChecks();
  int32_t bits = model().langBits | s.langBits;
  if (parsed == 0 && !formc_error_state()) {
    if (bits & 1) {
      FILE* old = std::fopen(fmh.c_str(), "r");
      bool same = old && writeHeader(old, 0) == 0;
      if (old) std::fclose(old);
      if (!same) {
        StagedFile header(fmh);
        FILE* h = header.open();
        if (!h) {
          Warning(catText("err", "E_OPEN"), s.progName.c_str(), fmh.c_str());
          formc_set_error(true);
        } else if (writeHeader(h, 1) != 0 || header.putInPlace() != 0) {
          Warning(catText("err", "E_WRITE"), s.progName.c_str(), fmh.c_str());
          formc_set_error(true);
        }
      }
    }
    if (!formc_error_state() && (bits & 2) && generateJavaInterface(s.super, s.pkg, base, s.javaFlag) != 0) {
      // The package directory was refused: nothing of this file is kept
      // and the run ends.
      clearEnums();
      compiled.discard();
      model().out = nullptr;
      std::remove(fmo.c_str());
      if (bits & 1) std::remove(fmh.c_str());
      finish(1);
    }
    if (!formc_error_state() && writeForm() != 0) {
      Warning(catText("err", "E_WRITE"), s.progName.c_str(), fmo.c_str());
      formc_set_error(true);
    }
  } else {
    formc_set_error(true);
  }
  clearEnums();
  model().out = nullptr;
  if (!formc_error_state() && compiled.putInPlace() != 0) {
    Warning(catText("err", "E_WRITE"), s.progName.c_str(), fmo.c_str());
    formc_set_error(true);
  }
  if (formc_error_state()) {
    compiled.discard();
    std::remove(fmo.c_str());
    if (bits & 1) std::remove(fmh.c_str());
    return -1;
  }
  return 0;
}

void formcMain(int argc, char** argv) {
  Start(&argc, &argv);
  Settings& s = settings();
  s.progName = baseOf(argc > 0 ? argv[0] : nullptr);
  int first = options(argc, argv);
  if (s.banner) DbBanner(s.progName.c_str());
  if (first >= argc) usage(1);
  bool failed = false;
  for (int i = first; i < argc; ++i)
    if (compileOperand(argv[i], argc - first > 1) != 0) failed = true;
  finish(failed ? 1 : 0);
}

}  // namespace formc
