// The command line: options, operands and their names, the per-file loop
// and the exit status.
#include "Driver.h"

#include "Lexer.h"
#include "Messages.h"
#include "Nodes.h"
#include "Parser.h"
#include "Run.h"
#include "Source.h"

#include <zfound/LibraryInfo.h>
#include <zfound/Message.h>
#include <zfound/String.h>
// After the foundation: the interface's TimeStamp() call hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Proc.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ddlc {

namespace {

[[noreturn]] void finish(int32_t status) {
  Stop(status);
  std::exit(int(status));
}

[[noreturn]] void usage(int32_t status) {
  warning(String(catText("msg", "M_ZQL_USAGE")), settings().progName.c_str());
  finish(status);
}

// Help asked for (-?, --help) is an answer, not a refusal: the usage on
// standard output and status 0.
[[noreturn]] void help() {
  String text = formatText(catText("msg", "M_ZQL_USAGE"), settings().progName.c_str());
  std::fputs(toCharPtr(text), stdout);
  if (text.length() == 0 || text[text.length() - 1] != '\n') std::fputc('\n', stdout);
  finish(0);
}

// The program name: the base name of argv[0] in lower case.
std::string programName(char const* argv0) {
  std::string s = argv0 ? argv0 : "ddlc";
  size_t slash = s.rfind('/');
  if (slash != std::string::npos) s.erase(0, slash + 1);
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s.empty() ? std::string("ddlc") : s;
}

// The source file of an operand: ".sc" appended when its base name has no
// '.'; empty when it has another extension.
std::string sourceName(std::string const& operand) {
  size_t slash = operand.rfind('/');
  std::string base = slash == std::string::npos ? operand : operand.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) return operand + ".sc";
  return base.substr(dot) == ".sc" ? operand : std::string();
}

// Reads the options; the index of the first operand.
int options(int argc, char** argv) {
  Settings& s = settings();
  bool c = false, cpp = false, cobol = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    char const* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0) help();
    switch (arg[1]) {
      case 'b':
      case 'B': s.banner = false; break;
      case 'C': std::fprintf(stderr, "%s\n", toCharPtr(LibraryInfo::libraries())); finish(0);
      case 'D': {
        char const* digits = arg + 2;
        if (!*digits) {
          if (i + 1 >= argc) usage(1);
          digits = argv[++i];
        }
        s.debug = int32_t(std::strtol(digits, nullptr, 10));
        break;
      }
      case 'H': cpp = true; break;
      case 'c':
        cobol = true;
        if (arg[2] == '2') s.cobolSchSpecif = true;
        break;
      case 'f':
        s.forceModify = true;
        s.modifySchema = true;
        break;
      case 'm': s.modifySchema = true; break;
      case 'h': c = true; break;
      case 'k': s.TryCP = true; break;
      case 'l': displayError(formatText(catText("msg", "M_OBS_OPTION"), "-l")); usage(0);
      case '?': help();
      case 'p': s.PublicPvg = true; break;
      case 't':
        if (!arg[2]) usage(1);
        s.store = true;
        s.storeSchema = arg + 2;
        break;
      case 'v': s.verbose = true; break;
      case 'w': {
        char const* digits = arg + 2;
        if (!*digits) {
          if (i + 1 >= argc) usage(1);
          digits = argv[++i];
        }
        char* end = nullptr;
        long const seconds = std::strtol(digits, &end, 10);
        if (end == digits || *end != '\0' || seconds < 0 || seconds > 86400) usage(1);
        s.lockWait = int32_t(seconds);
        break;
      }
      default:
        // A mistyped option is refused rather than passed over: the run it
        // was meant to change (-m, -f, -D3) would go ahead without it.
        displayError(formatText(catText("msg", "M_INVOPTION"), s.progName.c_str(), arg));
        usage(1);
    }
  }
  if (c) s.optionHeaders.push_back("c");
  if (cpp) s.optionHeaders.push_back("c++");
  if (cobol) s.optionHeaders.push_back("cobol");
  return i;
}

}  // namespace

int32_t compileFile(std::string const& name) {
  reset_src_stack();
  fileErrors = 0;
  // Schemas of an earlier file are let go: the interface holds only two.
  CloseAllSchemas();
  // A file with nothing to compile fails as a compile error does (status
  // 1), as with the other compilers.
  int const pushed = push_file(name);
  if (pushed == kEmptySource) return 1;
  if (pushed < 0) return -1;
  std::string file = top_name();
  int32_t result = 0;
  do {
    batchError = false;
    resetLexer();
    Node* program = nullptr;
    int parsed = parseBatch(program);
    int32_t r = parsed == 0 ? run(program) : int32_t(parsed);
    // An error reported while the batch ran (a default or check that does
    // not compile) fails the file even where the run went on.
    if (r == 0 && batchError) r = 1;
    if (r != 0 || result == 0) result = r;
    pool().clear();
  } while (top_pos() >= 0 && top_name() == file);
  return result;
}

void ddlcMain(int argc, char** argv) {
  Start(&argc, &argv);
  Settings& s = settings();
  s.progName = programName(argc > 0 ? argv[0] : nullptr);
  int first = options(argc, argv);
  if (s.banner) DbBanner(s.progName.c_str());
  int32_t last = 0;
  if (s.store) {
    s.gen_header = s.optionHeaders;
    last = StoreSchema(s.storeSchema, s.gen_header);
  } else if (first >= argc) {
    usage(1);
  }
  for (int i = first; i < argc; ++i) {
    std::string file = sourceName(argv[i]);
    if (file.empty()) {
      warning(String(catText("msg", "M_INVEXTENSION")), s.progName.c_str());
      finish(1);
    }
    s.gen_header = s.optionHeaders;
    VMsgMsg("VM_EXEC", file.c_str());
    last = compileFile(file);
    if (last < 0) continue;
    if (s.TryCP && CurrentSchema() != -1) DbCheckPoint(CurrentSchema());
    // A file whose run reported an error is not done, even where what it
    // made stays.
    if (last == 0) VMsgMsg("VM_DONE", file.c_str());
  }
  // The last file's own result is the exit status: -1 (a file that cannot
  // be opened, a refused run) leaves the process as 255. A negative status
  // ends the process as an abnormal stop, which sends a server nothing
  // more: the schemas are let go first, so that no server keeps them held
  // for a process that has ended.
  CloseAllSchemas();
  finish(last);
}

}  // namespace ddlc
