// A form compiled in process and read back through the run time's loader:
// the header, the screen image, every field record and the value pool the
// loader gives equal what the compiler held when it wrote the file.
#include "FormcSupport.h"

#include "Driver.h"
#include "Messages.h"
#include "Model.h"

#include <unistd.h>

#include <climits>
#include <sstream>

namespace formctest {
namespace {

// Every member of a header as text, one per line.
std::string dump(FormDict const& h) {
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
std::string dump(FmFieldDict const& d) {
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

TEST(RoundTrip, TheLoaderReadsBackTheCompiledModel) {
  zftest::startUpOnce("formctest-1.0");
  Work w;
  // Every kind of field, a group, a multi-line field, a subform, checks,
  // messages, formal arguments, a window and two enumerations.
  w.write("orders.fm", zftest::readFile(std::string(FORMC_GOLDEN_DIR) + "/orders.fm"));
  zftest::ScopedEnv data("DATADIR", w.dataDir());
  formc::Settings saved = formc::settings();
  formc::settings().stream = stdout;
  int32_t result;
  {
    InDirectory here(w.path());
    result = formc::compileOperand("orders.fm", false);
  }
  formc::settings() = saved;
  ASSERT_EQ(result, 0);
  formc::Model const& m = formc::model();
  FormFile f = w.load("orders.fmo");

  EXPECT_EQ(dump(f.header), dump(m.header));
  EXPECT_EQ(f.header.magic, kFormMagic);
  EXPECT_EQ(std::string(f.image.begin(), f.image.end()), m.image);
  ASSERT_EQ(f.fields.size(), m.fields.size());
  for (size_t i = 0; i < m.fields.size(); ++i) {
    FmFieldDict want = m.fields[i].d;
    if (want.name < 0) want.name = 0;  // an unnamed record is written with the empty name
    EXPECT_EQ(dump(f.fields[i]), dump(want)) << "field " << i << " " << m.fields[i].name;
  }
  EXPECT_TRUE(f.pool == m.pool);
  // What the model holds beside the records is reachable through them.
  for (size_t i = 0; i < m.fields.size(); ++i) {
    if (!m.fields[i].name.empty()) {
      EXPECT_EQ(f.poolString(f.fields[i].name), m.fields[i].name) << i;
    }
  }
  EXPECT_EQ(f.poolString(f.header.label), "Orders");
}

}  // namespace
}  // namespace formctest
