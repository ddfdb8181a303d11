// Helpers of the form compiler's tests: a work directory with a catalogue
// directory of its own (a copy of the build's "forms" catalogue, so that
// enumeration entries are written there and never into the build tree),
// the compiler run as a process there, and the compiled form read back.
#pragma once

#include <gtest/gtest.h>

#include <msgcat/MsgEditor.h>
#include <zeph/Forms.h>
#include <zfound/String.h>

#include "Driver.h"
#include "Messages.h"
#include "Model.h"
#include "TestSupport.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace formctest {

inline bool has(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

class Work {
public:
  Work() {
    char const* built = std::getenv("DATADIR");
    built_ = built ? built : "";
    dir_.write("data/english/forms.msg", zftest::readFile(built_ + "/english/forms.msg"));
    dataDir_ = dir_.file("data") + ":" + built_;
  }
  std::string const& path() const { return dir_.path(); }
  std::string file(std::string const& name) const { return dir_.file(name); }
  std::string write(std::string const& name, std::string const& text) const { return dir_.write(name, text); }
  std::string const& dataDir() const { return dataDir_; }
  bool exists(std::string const& name) const { return access(file(name).c_str(), F_OK) == 0; }

  // Runs formc with `args` here (the banner off unless `banner`).
  zftest::RunResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {}, bool banner = false,
                        std::string const& prefix = "") const {
    if (!banner) args.insert(args.begin(), "-b");
    std::string cmd = "cd '" + path() + "' && " + prefix + "exec '" + zftest::binPath("formc") + "'";
    for (auto const& a : args) cmd += " '" + a + "'";
    env.emplace("DATADIR", dataDir_);
    return zftest::runProgram({"/bin/sh", "-c", cmd}, "", env, 120);
  }
  // Writes `source` as `name` and compiles it with `args`.
  zftest::RunResult compile(std::string const& name, std::string const& source,
                            std::vector<std::string> args = {}) const {
    write(name, source);
    args.push_back(name);
    return run(args);
  }
  // Loads a compiled form; fails the test when it does not load.
  FormFile load(std::string const& name) const {
    FormFile f;
    std::string error;
    EXPECT_TRUE(f.load(file(name).c_str(), error)) << name << ": " << error;
    return f;
  }

private:
  zftest::TempDir dir_;
  std::string built_, dataDir_;
};

// The text of `key` in section "enum" of the work directory's "forms".
inline std::string entry(Work const& w, char const* key) {
  zftest::ScopedEnv data("DATADIR", w.dataDir());
  MsgEditor editor{String("forms"), String("english")};
  if (!editor.read()) return "(unreadable)";
  MsgSection* s = editor.section(String("enum"));
  for (int32_t i = 0; i < s->nEntries(); ++i)
    if (MsgEntry* e = s->entry(i); e && std::strcmp(toCharPtr(e->key), key) == 0) return toCharPtr(e->text);
  return "(none)";
}

inline void setEntry(Work const& w, char const* key, char const* text) {
  zftest::ScopedEnv data("DATADIR", w.dataDir());
  MsgEditor editor{String("forms"), String("english")};
  ASSERT_TRUE(editor.read());
  MsgSection* s = editor.section(String("enum"));
  for (int32_t i = 0; i < s->nEntries(); ++i)
    if (MsgEntry* e = s->entry(i); e && std::strcmp(toCharPtr(e->key), key) == 0) e->text = String(text);
  ASSERT_TRUE(editor.write()) << toCharPtr(editor.errorText());
}

// Every member of a header as text, one per line.
inline std::string dump(FormDict const& h) {
  std::ostringstream o;
  o << "magic " << h.magic << "\nname " << h.name << "\nversion " << h.version << "\nnkeys " << h.nkeys << "\nnfields "
    << h.nfields << "\nnlines " << h.nlines << "\nwidth " << h.width << "\nnmsgs " << h.nmsgs << "\nnschemas "
    << h.nschemas << "\nnargs " << h.nargs << "\nimageLen " << h.imageLen << "\npoolLen " << h.poolLen
    << "\nnmsgtables " << h.nmsgtables << "\nlabel " << h.label << "\nmsgs " << h.msgs << "\nmsgtables " << h.msgtables
    << "\nschema " << h.schema << "\nargs " << h.args << "\nborder " << h.border << "\nbackground " << h.background
    << "\norigin " << h.originRow << " " << h.originCol << "\nfirstKeys " << h.firstKeys << "\nignored "
    << int(h.ignored) << "\nconfirm " << int(h.confirm) << "\noptions " << int(h.options) << "\n";
  return o.str();
}

// Every member of a field record as text, on one line.
inline std::string dump(FmFieldDict const& d) {
  std::ostringstream o;
  o << "type " << d.type << " itype " << d.itype << " at " << d.line << "," << d.col << " len " << d.length << "."
    << d.decimals << " disp " << d.dispLength << " rows " << d.rows << "/" << d.dispRows << " span " << d.span
    << " father " << d.father << " next " << d.next << " prev " << d.prev << " checkAfter " << d.checkAfter
    << " argDir " << int(d.argDir) << " mult " << int(d.multFlags) << " borders " << int(d.leftBorder) << ","
    << int(d.rightBorder) << " rightCol " << d.rightCol << " syms " << d.helpSym << "," << d.errorSym << ","
    << d.descrSym << " attr " << d.attr << " flags " << d.flags << " incr " << d.autoIncr << " db " << d.dbField
    << " pool";
  for (int32_t v :
       {d.dbTable, d.dbName,   d.name,     d.deflt,   d.is,           d.check,        d.mask[0],      d.mask[1],
        d.mask[2], d.help,     d.error,    d.descr,   d.displayWhen,  d.skipWhen,     d.beforeWhen,   d.afterWhen,
        d.inCheck, d.subforms, d.refFirst, d.refLast, d.callbacks[0], d.callbacks[1], d.callbacks[2], d.callbacks[3]})
    o << " " << v;
  return o.str();
}

// The working directory changed for the life of the object.
class InDirectory {
public:
  explicit InDirectory(std::string const& dir) {
    char buf[PATH_MAX];
    old_ = getcwd(buf, sizeof buf) ? buf : "/";
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~InDirectory() { EXPECT_EQ(::chdir(old_.c_str()), 0); }
  InDirectory(InDirectory const&) = delete;
  InDirectory& operator=(InDirectory const&) = delete;

private:
  std::string old_;
};

// Compiles `operand` in this process, in directory `dir` of `w` (the
// command line's language bits `langBits`, messages on `stream`): 0, or -1
// when the file failed. The model stays for inspection.
inline int32_t compileInProcess(Work const& w, std::string const& dir, std::string const& operand, int32_t langBits = 0,
                                FILE* stream = stdout) {
  zftest::ScopedEnv data("DATADIR", w.dataDir());
  formc::Settings saved = formc::settings();
  formc::settings().stream = stream;
  formc::settings().langBits = langBits;
  int32_t result;
  {
    InDirectory here(dir);
    result = formc::compileOperand(operand, false);
  }
  formc::settings() = saved;
  return result;
}

// Expects compiled form `path` to read back through the loader as the
// compiler's model holds it: the header, the image, every field record
// and the value pool.
inline void expectFileEqualsModel(std::string const& path) {
  formc::Model const& m = formc::model();
  FormFile f;
  std::string error;
  ASSERT_TRUE(f.load(path.c_str(), error)) << path << ": " << error;
  EXPECT_EQ(dump(f.header), dump(m.header));
  EXPECT_EQ(f.header.magic, kFormMagic);
  EXPECT_EQ(std::string(f.image.begin(), f.image.end()), m.image);
  ASSERT_EQ(f.fields.size(), m.fields.size());
  for (size_t i = 0; i < m.fields.size(); ++i) {
    FmFieldDict want = m.fields[i].d;
    if (want.name < 0) want.name = 0;  // an unnamed record is written with the empty name
    EXPECT_EQ(dump(f.fields[i]), dump(want)) << "field " << i << " " << m.fields[i].name;
    if (!m.fields[i].name.empty()) {
      EXPECT_EQ(f.poolString(f.fields[i].name), m.fields[i].name) << i;
    }
  }
  EXPECT_TRUE(f.pool == m.pool);
}

// The in list of an enum field: (key, text, value) of every item.
inline std::vector<std::string> items(FormFile const& f, int32_t field) {
  std::vector<std::string> out;
  int32_t at = f.fields[size_t(field)].inCheck;
  if (at < 0) return out;
  std::string pool(f.pool.begin(), f.pool.end());
  EXPECT_EQ(zftest::hexBytes(pool, size_t(at), 4), "00 FF 00 07");
  int32_t n = int32_t(uint8_t(pool[size_t(at) + 7]));
  size_t p = size_t(at) + 8;
  for (int32_t i = 0; i < n * 3; ++i) {
    std::string s = f.poolString(int32_t(p));
    out.push_back(s);
    p += s.size() + 1;
  }
  return out;
}

}  // namespace formctest
