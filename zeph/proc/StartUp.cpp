// Start-up with declared options and the search for a program's files (see
// StartUp.h).
#include <zeph/StartUp.h>

#include <zfound/EnvVar.h>
#include <zfound/OptionParser.h>
#include <zfound/Process.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

// With a parser, the plain startUp runs first and the parser then reads the argument list through
// argRefCnt() and argRefVal(). Afterwards the caller's argc and argv are reset to what argCnt()
// and argRefVal() give, so the caller sees the list as the parser left it.
void startUp(String const& name, int& argc, char**& argv, OptionParser* parser) {
  ::startUp(name, argc, argv);
  if (parser == nullptr) return;
  parser->parse(argRefCnt(), argRefVal());
  argc = argCnt();
  argv = argRefVal();
}

// Searches a colon-separated directory list for base followed by ext, putting the file's name in
// `found` and returning 0, or returning -1 when the name is empty or no entry holds a readable
// file. A null path means ":" + $ZEPHRA + "/sql": with ZEPHRA=/opt/z, "f" is tried as "f" and then
// as "/opt/z/sql/f".
int32_t findInPath(String& found, String const& base, String const& ext, char const* path) {
  std::string list;
  if (path != nullptr) {
    list = path;
  } else {
    char const* product = readEnvVar("ZEPHRA");
    list = std::string(":") + (product ? product : "") + "/sql";
  }
  std::string file = std::string(base.isNull() ? "" : toCharPtr(base)) + (ext.isNull() ? "" : toCharPtr(ext));
  if (file.empty()) return -1;
  size_t start = 0;
  for (;;) {
    size_t colon = list.find(':', start);
    std::string dir = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty entry (a leading colon or "::") means the current directory, and a directory ending
    // in '/' gets no second slash.
    std::string full = dir.empty() ? file : (dir.back() == '/' ? dir : dir + "/") + file;
    if (::access(full.c_str(), R_OK) == 0) {
      if (dir.empty()) {
        // The current directory: the full name of the file.
        char cwd[4096];
        // If getcwd fails, `found` keeps the relative name.
        if (::getcwd(cwd, sizeof cwd) != nullptr) full = std::string(cwd) + "/" + file;
      }
      found = String(full.c_str());
      return 0;
    }
    if (colon == std::string::npos) return -1;
    start = colon + 1;
  }
}

FILE* FopenPath(char const* name, char const* mode, char const* dir) {
  if (!name || !*name || !mode) {
    errno = ENOENT;
    return nullptr;
  }
  // A name holding a slash is opened as given, with no search.
  if (std::strchr(name, '/')) return std::fopen(name, mode);
  if (dir && *dir) {
    std::string full = std::string(dir) + (dir[std::strlen(dir) - 1] == '/' ? "" : "/") + name;
    // When the file cannot be opened in `dir`, the search path is tried next.
    if (FILE* f = std::fopen(full.c_str(), mode)) return f;
  }
  String found;
  if (findInPath(found, String(name), String(), nullptr) != 0) {
    errno = ENOENT;
    return nullptr;
  }
  return std::fopen(toCharPtr(found), mode);
}
