// The command line, the checks of the source names, and the compilation of
// one file with its outputs: each output is written to a new file beside
// it and renamed into place when complete (StagedFile), so an interrupted
// run never leaves a partial compiled report or header under the real
// name, and no output is written through a link at its name.
#include "Driver.h"

#include "Compiler.h"
#include "Header.h"
#include "Messages.h"

#include <zfound/FileOps.h>
#include <zfound/Message.h>
#include <zfound/SourceText.h>
#include <zfound/String.h>
// After the foundation: the interface's TimeStamp() call hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Proc.h>
#include <zeph/Report.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace rptc {

namespace {

// Longest argument (and source name) taken, in characters.
constexpr size_t kMaxArg = 127;

[[noreturn]] void finish(int32_t status) {
  Stop(status);
  std::exit(int(status));
}

[[noreturn]] void usage() {
  error(String(catText("err", "USAGE")), settings().progName.c_str());
  finish(1);
}

// Help asked for (-?, --help) is an answer, not a refusal: the usage on
// standard output and status 0.
[[noreturn]] void help() {
  String text = formatText(catText("err", "USAGE"), settings().progName.c_str());
  std::fputs(toCharPtr(text), stdout);
  if (text.length() == 0 || text[text.length() - 1] != '\n') std::fputc('\n', stdout);
  finish(0);
}

void progWarning(char const* key, std::string const& a) { warning(String(catText("err", key)), a.c_str()); }
void progWarning(char const* key, std::string const& a, std::string const& b) {
  warning(String(catText("err", key)), a.c_str(), b.c_str());
}

std::string baseOf(std::string const& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The header: compared with an existing one and written only when it
// differs. False (error state set) when it could not be written; `written`
// tells whether this run wrote it.
bool putHeader(ReportRep const& rep, std::string const& name, bool& written) {
  written = false;
  if (FILE* old = std::fopen(name.c_str(), "r")) {
    bool same = writeHeader(rep, old, true);
    std::fclose(old);
    if (same) return true;
  }
  StagedFile header(name);
  FILE* out = header.open();
  if (out == nullptr) {
    progWarning("OPEN", settings().progName, name);
    errorState = true;
    return false;
  }
  if (writeHeader(rep, out, false) && header.putInPlace() == 0) {
    written = true;
    return true;
  }
  progWarning("WRITE", name);
  errorState = true;
  return false;
}

}  // namespace

int32_t compileFile(std::string const& source, bool several) {
  Settings const& s = settings();
  // Only a regular file of bounded size is a source: a directory, a device
  // or a pipe is refused before anything is compiled or made.
  std::string text;
  switch (readSourceText(source.c_str(), kMaxSourceText, text)) {
    case SourceRead::Ok: break;
    case SourceRead::TooLarge:
      warning(String(catText("err", "TOO_BIG")), s.progName.c_str(), source.c_str(), int32_t(kMaxSourceText));
      return 1;
    case SourceRead::NotOpened:
    case SourceRead::ReadFailed: progWarning("OPEN", s.progName, source); return 1;
  }
  if (holdsNothing(text)) {
    progWarning("EMPTY", s.progName, source);
    return 1;
  }
  std::string base = baseOf(source);
  std::string rpo = base + "o", rph = base + "h";
  StagedFile compiled(rpo);
  FILE* out = compiled.open();
  if (out == nullptr) {
    progWarning("OPEN", s.progName, rpo);
    return 1;
  }
  if (several) put(source + ":\n");
  currentSource = source;
  CompileResult r = compileReport(toCharPtr(String(source.c_str()).baseName()), text);
  bool headerWritten = false;
  if (!errorState) {
    if (s.header || r.language) putHeader(*r.report, rph, headerWritten);
    std::rewind(out);
    if (!r.report->store(out)) {
      progWarning("WRITE", rpo);
      errorState = true;
    }
  }
  if (!errorState && compiled.putInPlace() != 0) {
    progWarning("WRITE", rpo);
    errorState = true;
  }
  if (!errorState) return 0;
  compiled.discard();
  // Outputs of an earlier run no longer match the source: the compiled
  // report goes, and the header with it when one was asked for (-h) or
  // this run wrote it.
  unlink(rpo.c_str());
  if (s.header || headerWritten) unlink(rph.c_str());
  return 1;
}

void rptcMain(int argc, char** argv) {
  Start(&argc, &argv);
  Settings& s = settings();
  s.progName = baseOf(argc > 0 && argv[0] ? argv[0] : "rptc");
  if (s.progName.empty()) s.progName = "rptc";
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) help();
    switch (argv[i][1]) {
      case '?': help();
      case 'b': s.banner = false; break;
      case 'f': s.undeclared = true; break;
      case 'h': s.header = true; break;
      case 'w': s.warnings = true; break;
      case 'D': break;
      default:
        // What was wrong, then the usage.
        if (s.banner) DbBanner(s.progName.c_str());
        warning(String(catText("err", "INVOPTION")), s.progName.c_str(), argv[i]);
        usage();
    }
  }
  if (s.banner) DbBanner(s.progName.c_str());
  if (i >= argc) usage();
  bool several = argc - i > 1;
  bool failed = false;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() > kMaxArg) {
      progWarning("LONG_ARG", s.progName, arg.substr(0, kMaxArg));
      failed = true;
      continue;
    }
    std::string base = baseOf(arg);
    size_t dot = base.rfind('.');
    std::string source = arg;
    if (dot != std::string::npos) {
      if (dot > 8) {
        progWarning("LONG_FNAME", s.progName, arg);
        continue;
      }
      std::string suffix = base.substr(dot);
      if (suffix != ".rp" && suffix != ".RP") {
        progWarning("ILL_SUFFIX", s.progName, arg);
        continue;
      }
    } else {
      if (base.size() > 8) {
        progWarning("LONG_FNAME", s.progName, arg);
        continue;
      }
      source += ".rp";
      if (source.size() > kMaxArg) {
        progWarning("LONG_ARG", s.progName, arg);
        failed = true;
        continue;
      }
    }
    if (compileFile(source, several) != 0) failed = true;
  }
  finish(failed ? 1 : 0);
}

}  // namespace rptc
