// The declarations and the regenerated source of a schema made on a live
// server: the C, C++ and COBOL declarations of the schema "shop" (every
// kind of object) equal their golden files and build with the compilers
// their users have; ddlc -t writes the source once and refuses to write it
// again; the source compiled into a fresh schema gives the same
// dictionary.
#include "LiveServer.h"

#include <zfound/AnyValue.h>
#include <zfound/Expr.h>
#include <zfound/InCheck.h>
// After the foundation: the interface's TimeStamp() call hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Records.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ddlctest {
namespace {

std::string golden(std::string const& name) { return zftest::readFile(std::string(DDLC_GOLDEN_DIR) + "/" + name); }

// With DDLC_UPDATE_GOLDEN set in the environment, a golden file is
// replaced by what the test made (to review with git diff).
void updateGolden(std::string const& name, std::string const& text) {
  if (!std::getenv("DDLC_UPDATE_GOLDEN")) return;
  FILE* f = std::fopen((std::string(DDLC_GOLDEN_DIR) + "/" + name).c_str(), "w");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Runs a shell command line in `dir`; its status and output.
zftest::RunResult shell(std::string const& dir, std::string const& command) {
  return zftest::runProgram({"/bin/sh", "-c", "cd '" + dir + "' && " + command}, "", {}, 120);
}

// The mask of field fh as defined, a variable's name shown with '$'.
std::string maskText(int32_t fh) {
  char const* m = _FldMaskText(fh);
  if (!m) return "(bad handle)";
  return m[0] == 1 ? std::string("$") + (m + 1) : std::string(m);
}

// Everything the dictionary holds of an open schema, as text: what a
// regenerated source must give again.
std::string dictionary(int32_t s) {
  std::ostringstream o;
  s_schema* sp = _GetSchPtr(s);
  o << "schema " << sp->d.name << " [" << (sp->d.descr ? sp->d.descr : "") << "]\n";
  for (int32_t e = 0; e < sp->d.nenums; ++e) {
    o << "enum " << sp->enums[e].name;
    for (int32_t i = 0; i < sp->enums[e].nitems; ++i)
      o << " " << sp->enums[e].items[i].text << "=" << sp->enums[e].items[i].value;
    o << "\n";
  }
  std::vector<std::string> privs;
  for (int32_t i = 0; i < sp->d.nprivs; ++i) privs.push_back(std::to_string(sp->d.privs[i]));
  std::sort(privs.begin(), privs.end());
  for (auto const& p : privs) o << "schema priv " << p << "\n";
  for (int32_t slot = 1; slot <= kDbMaxTables; ++slot) {
    if (!sp->tables[slot].tab) continue;
    int32_t th = dbTableHandle(s, slot);
    s_table* t = _GetTabPtr(th);
    o << "table " << slot << " " << t->d.name << " [" << (t->d.descr ? t->d.descr : "") << "] size " << t->d.size
      << " flags " << t->d.flags << " len " << t->d.len << "\n";
    for (int32_t i = 0; i < t->d.nfields; ++i) {
      s_field const& f = t->fields[i];
      int32_t fh = th | (i + 1);
      o << "  field " << f.d.name << " type " << f.d.type << " kind " << f.d.attr << " itype " << f.d.f_itype << " len "
        << f.d.len << " dec " << int(f.d.dec) << " dim " << f.d.dim << " flags " << f.d.flags << " descr ["
        << (f.d.descr ? f.d.descr : "") << "] mask [" << (f.d.mask ? f.d.mask : "") << "] as [" << maskText(fh)
        << "] default [" << (f.deflt ? toCharPtr(f.deflt->getExpr()) : "") << "] check ["
        << (f.check ? toCharPtr(f.check->getExpr()) : "") << "] enum [" << _FldEnumName(fh) << "] collate ["
        << _FldCollateName(fh) << "] ref " << _FldObjReference(fh) << "\n";
      if (InCheck const* c = f.incheck) {
        o << "    in " << InCheckIsInList(c) << " not " << InCheckIsNegated(c) << " index " << IntegrityIndex(c);
        for (int32_t k = 0; k < InCheckNKeyVal(c); ++k) {
          AnyValue const* v = InCheckGetKeyVal(c, k);
          o << " key " << (v ? toCharPtr(toString(*v)) : "-") << "/" << IntegrityGetKeyFld(c, k);
        }
        for (int32_t k = 0; k < InCheckNDspFld(c); ++k) {
          AnyValue const* v = InCheckGetDspVal(c, k);
          o << " dsp " << (v ? toCharPtr(toString(*v)) : "-") << "/" << IntegrityGetDspFld(c, k);
        }
        o << "\n";
      }
    }
    for (int32_t n = 0; n < t->nindexes; ++n) {
      s_index const& ix = t->indexes[n];
      o << "  index " << n << " " << (ix.d.name ? ix.d.name : "-") << " flags " << ix.d.flags << " klen " << ix.d.klen
        << " node " << ix.d.node;
      for (int32_t p = 0; p < ix.d.nparts; ++p)
        o << " (" << dbLowByte(ix.parts[p].field) << " " << ix.parts[p].flags << " " << ix.parts[p].offset << " "
          << int(ix.parts[p].len) << ")";
      o << "\n";
    }
    std::vector<std::string> tp;
    for (int32_t i = 0; i < t->d.nprivs; ++i) tp.push_back(std::to_string(t->d.privs[i]));
    std::sort(tp.begin(), tp.end());
    for (auto const& p : tp) o << "  priv " << p << "\n";
  }
  return o.str();
}

// A source without its first line (the date and time it was written).
std::string unstamped(std::string const& source) {
  size_t nl = source.find('\n');
  return nl == std::string::npos ? source : source.substr(nl + 1);
}

class Declarations : public Live {
protected:
  // The server reads collating sets from its data directory: it runs on
  // one that holds the set "fr" beside the built catalogues. The mask of
  // the source's field m is taken from the variable SHOPMASK.
  void SetUp() override {
    Live::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    char const* built = std::getenv("DATADIR");
    ASSERT_NE(built, nullptr);
    work_.write("sets/fr/fr.cs", "a\tA\nb\tB\nc\tC\nd\tD\ne\tE\n");
    ASSERT_EQ(symlink((std::string(built) + "/english").c_str(), work_.file("sets/english").c_str()), 0);
    ASSERT_EQ(server_->stop(), 0);
    zftest::ScopedEnv sets("DATADIR", work_.file("sets"));
    ASSERT_TRUE(server_->start()) << server_->log();
    mask_ = std::make_unique<zftest::ScopedEnv>("SHOPMASK", "XX-XXX");
  }
  // Starts `server` on the data directory of SetUp.
  bool startWithSets(zftest::TestServer& server) {
    zftest::ScopedEnv sets("DATADIR", work_.file("sets"));
    return server.start();
  }
  std::unique_ptr<zftest::ScopedEnv> mask_;
  // Runs ddlc with `args` in `dir` against the test's server.
  zftest::RunResult ddlc(std::vector<std::string> args, std::string const& dir) {
    args.insert(args.begin(), "-b");
    return runDdlc(args, dir, ddlcEnv());
  }
  // Compiles the golden source of shop with the declarations in every
  // language; the directory holding them.
  std::string compileShop() {
    zftest::RunResult r = compile("shop.sc", golden("shop.sc"), {"-h", "-H", "-c", "-k"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(listed("shop"));
    return work_.path();
  }
};

TEST_F(Declarations, ShopDeclarationsEqualTheirGoldensAndBuild) {
  std::string dir = compileShop();
  for (char const* name : {"shop.sch", "shop.hxx", "shop.cpy"}) {
    updateGolden(name, zftest::readFile(dir + "/" + name));
    EXPECT_EQ(zftest::readFile(dir + "/" + name), golden(name)) << name;
  }

  std::string sch = zftest::readFile(dir + "/shop.sch");
  EXPECT_TRUE(has(sch, "# define CUSTOMERS       (dbtable) 0x0100\n")) << sch;
  EXPECT_TRUE(has(sch, "# define CUSTOMERS_CODE (dbfield) 0x0101\t/* Long */\n")) << sch;
  EXPECT_TRUE(has(sch, "# define IO_SHOP_CHKSUM (Int) 0x")) << sch;

  // The programs that use them, built by the compilers their users have.
  std::string include = std::string(ZF_SOURCE_DIR) + "/include";
  work_.write(
      "use.c",
      "#include <stdio.h>\n#include <zeph/SchemaDecl.h>\n#include \"shop.sch\"\n"
      "int main(void) {\n"
      "  printf(\"%x %x %x %x %d\\n\", (unsigned)CUSTOMERS, (unsigned)ARTICLE_TINT, (unsigned)ARTICLEbyBYNAME,\n"
      "         (unsigned)IO_SHOP_CHKSUM, (int)colour_blue);\n"
      "  return 0;\n}\n");
  zftest::RunResult c = shell(dir, "cc -Wall -Werror -I'" + include + "' -o use use.c && ./use");
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  size_t at = sch.find("IO_SHOP_CHKSUM (Int) 0x");
  ASSERT_NE(at, std::string::npos);
  std::string sum = sch.substr(at + 23, 4);
  while (sum.size() > 1 && sum[0] == '0') sum.erase(0, 1);
  EXPECT_EQ(c.out, "100 206 201 " + sum + " 5\n");

  work_.write("use.cpp",
              "#include <zeph/SchemaDecl.h>\n#include \"shop.hxx\"\n"
              "int main() {\n  Article a;\n  a.code = colour::blue;\n  Orders o;\n  o.total = 1.5;\n"
              "  return a.code == 5 ? 0 : 1;\n}\n");
  zftest::RunResult cpp =
      shell(dir, "g++ -std=c++20 -Wall -Werror -I'" + include + "' -I'" + ZF_BINARY_DIR + "/generated' -c use.cpp");
  EXPECT_EQ(cpp.status, 0) << cpp.out << cpp.err;

  work_.write("use.cob",
              "       IDENTIFICATION DIVISION.\n"
              "       PROGRAM-ID. USESHOP.\n"
              "       DATA DIVISION.\n"
              "       WORKING-STORAGE SECTION.\n"
              "       COPY \"shop.cpy\".\n"
              "       PROCEDURE DIVISION.\n"
              "           MOVE 12 TO CODE-ITEM OF ARTICLE-DATA\n"
              "           DISPLAY TAB-ID OF ARTICLE \" \" CODE-ITEM OF ARTICLE-DATA\n"
              "           STOP RUN.\n");
  zftest::RunResult cob = shell(dir, "cobc -x -o usecob use.cob && ./usecob");
  ASSERT_EQ(cob.status, 0) << cob.out << cob.err;
  EXPECT_EQ(cob.out, "00512 +000000012\n");
}

TEST_F(Declarations, LanguagesAndTheChecksumName) {
  zftest::RunResult r = compile("mydb.sc", "schema \"my-db\" language \"c\", \"pascal\";\ntable t (a int);\n", {"-k"});
  EXPECT_EQ(r.status, 255);  // the refused run's -1
  // "c" is taken in any case; "pascal" is no language.
  EXPECT_TRUE(has(r.out, "Language C\nLanguage PASCAL\n")) << r.out;
  EXPECT_TRUE(has(r.err, "Declarations in pascal are not supported.")) << r.err;
  std::string sch = zftest::readFile(work_.file("my-db.sch"));
  EXPECT_TRUE(has(sch, "\n# define IO_MY_DB_CHKSUM (Int) 0x")) << sch;
  EXPECT_TRUE(has(sch, "# define T               (dbtable) 0x0100\n")) << sch;
}

TEST_F(Declarations, RegeneratedSourceGivesTheSameDictionary) {
  std::string dir = compileShop();
  work_.write("regen/.keep", "");
  std::string regen = work_.file("regen");
  zftest::RunResult t = ddlc({"-tshop", "-h", "-H", "-c"}, regen);
  ASSERT_EQ(t.status, 0) << t.err;
  std::string source = zftest::readFile(regen + "/shop.sc");
  ASSERT_FALSE(source.empty());
  updateGolden("shop.regen.sc", source);
  EXPECT_EQ(unstamped(source), unstamped(golden("shop.regen.sc"))) << source;
  // The declarations after -t are those after the compilation.
  for (char const* name : {"shop.sch", "shop.hxx", "shop.cpy"})
    EXPECT_EQ(zftest::readFile(regen + "/" + name), zftest::readFile(dir + "/" + name)) << name;

  // A second run refuses, and leaves the file as it was.
  struct stat before {};
  ASSERT_EQ(stat((regen + "/shop.sc").c_str(), &before), 0);
  zftest::RunResult again = ddlc({"-tshop"}, regen);
  EXPECT_EQ(again.status, 255);
  EXPECT_TRUE(has(again.err, "option -t\", line 0, Runtime error: The file shop.sc exists already.")) << again.err;
  struct stat after {};
  ASSERT_EQ(stat((regen + "/shop.sc").c_str(), &after), 0);
  EXPECT_EQ(zftest::readFile(regen + "/shop.sc"), source);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // A schema that does not exist; -c2 puts the schema's own level around
  // the COBOL records.
  zftest::RunResult none = ddlc({"-tnosuch"}, regen);
  EXPECT_EQ(none.status, 255);
  EXPECT_TRUE(has(none.err, "\"option -t\", line 0, Runtime error: Schema nosuch not found.")) << none.err;
  work_.write("c2/.keep", "");
  ASSERT_EQ(ddlc({"-tshop", "-c2"}, work_.file("c2")).status, 0);
  EXPECT_TRUE(has(zftest::readFile(work_.file("c2/shop.cpy")), "\n       01\tSHOP.\n            10\tCUSTOMERS.\n"));

  int32_t s = reopen("shop");
  ASSERT_GT(s, 0);
  std::string first = dictionary(s);
  CloseAllSchemas();

  // The regenerated source compiled into a fresh schema of another server.
  zftest::TestServer fresh("ddlcsrv2");
  ASSERT_TRUE(startWithSets(fresh)) << fresh.log();
  work_.write("fresh/shop.sc", source);
  zftest::RunResult r = runDdlc({"-b", "-m", "-k", "shop.sc"}, work_.file("fresh"),
                                {{"OMBREL", fresh.dir().path()}, {"SERVERS", fresh.name()}, {"DATADIR", dataDir_}});
  ASSERT_EQ(r.status, 0) << r.err;
  zftest::ScopedEnv servers("SERVERS", fresh.name());
  zftest::ScopedEnv ombrel("OMBREL", fresh.dir().path());
  int32_t s2 = OpenSchema((fresh.name() + "/shop").c_str(), 16);
  ASSERT_GT(s2, 0);
  EXPECT_EQ(dictionary(s2), first);
  CloseAllSchemas();
  fresh.stop();
}

}  // namespace
}  // namespace ddlctest
