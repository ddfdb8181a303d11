// The report model: zones and the field order refuse what they cannot take,
// expressions bind to fields and variables, and the compiled report reads
// back into an equal model, while damaged bytes are refused with where
// they lie and never reach past the input.
#include <zeph/Report.h>

#include <zfound/AnyValue.h>
#include <zfound/Portable.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "TestSupport.h"

namespace {

// A report with every kind of part: two zones (one grouped with the other),
// labels and values with formats, fields in an order, a condition, page
// settings, an output command and schemas.
std::unique_ptr<ReportRep> sample() {
  auto r = std::make_unique<ReportRep>(String("pay"));
  r->addSchema(String("staff"));
  r->addSchema(String("money"));
  auto* head = new RpZoneRep(r.get(), String("head"));
  r->add(head);
  head->flags = RpZoneRep::kBefore | RpZoneRep::kOnPage;
  head->lineCount = 2;
  auto* page = new RpZoneExpr(head, String("PAGE"));
  head->add(page);
  head->insert(page, new RpZoneLabel(String("Page ")));
  page->marked = true;
  page->markKind = kRpNum;
  page->length = 3;
  head->add(new RpZoneLabel(String(" 100%%\n\n")));
  auto* line = new RpZoneRep(r.get(), String("line"));
  r->add(line);
  auto* name = new RpZoneExpr(line, String("name"));
  auto* pay = new RpZoneExpr(line, String("salary * 12"));
  line->add(name);
  line->add(pay);
  pay->alias = String("yearly");
  pay->marked = true;
  pay->markKind = kRpNum;
  pay->length = 9;
  pay->decimals = 2;
  pay->flags = RpZoneExpr::kThousands | RpZoneExpr::kNullZeros;
  pay->checkDigit = 2;
  pay->checkText = String("-");
  name->mask = String("\"XXX\"");
  auto* salary = new RpFieldRep(r.get(), String("salary"));
  r->add(salary);
  salary->type = kRpNum;
  salary->length = 8;
  salary->decimals = 2;
  salary->dbField = (1 << 24) | 0x10203;
  line->condition(std::make_unique<ReportExpr>(String("salary > 0"), r.get(), line));
  line->addCondField(salary);
  line->groupWith = head->number;
  head->addGrouped(line);
  line->startExpr(std::make_unique<ReportExpr>(String("5"), r.get(), line));
  line->startLine = 5;
  line->startLineKnown = true;
  r->nextField(r->field(String("name")));
  r->nextField(salary);
  r->flength.expr = std::make_unique<ReportExpr>(String("$LINES"), r.get());
  r->flength.known = false;
  r->destination = ReportRep::kToStdout;
  r->destPipe = true;
  r->destExpr = std::make_unique<ReportExpr>(String("\"lp -s\""), r.get());
  r->naturalWidth = 40;
  r->reservedLines = 3;
  r->noFormFeed = true;
  for (long i = 0; i < r->nZones(); ++i) {
    RpZoneRep* z = r->zone(i);
    if (!z->condition().isNull()) {
      EXPECT_TRUE(z->condition().resolveFields());
    }
    for (long k = 0; k < z->nExprs(); ++k) EXPECT_TRUE(z->findExpr(k)->expr().resolveFields());
  }
  return r;
}

TEST(ReportModel, ZonesAndFieldsAreNumberedAndFound) {
  zftest::startUpOnce("zephtest-1.0");
  auto r = sample();
  ASSERT_EQ(r->nZones(), 2);
  EXPECT_EQ(r->zone(String("line"))->number, 1);
  EXPECT_EQ(r->zone(String("none")), nullptr);
  EXPECT_EQ(r->zone(5L), nullptr);
  // A plain name that is not a variable made its field; PAGE did not.
  ASSERT_EQ(r->nFields(), 2);
  EXPECT_EQ(r->field(String("name"))->number, 0);
  EXPECT_EQ(r->zone(0L)->findExpr(0)->field(), nullptr);
  EXPECT_EQ(r->zone(1L)->findExpr(0)->field(), r->field(String("name")));
  EXPECT_EQ(r->indOfSchema(String("money")), 1);
  EXPECT_EQ(r->indOfSchema(String("other")), -1);
  EXPECT_EQ(r->zone(1L)->nExprs(), 2);
  EXPECT_EQ(r->zone(1L)->findExpr(2), nullptr);
}

TEST(ReportModel, NextFieldAndInsertRefuseWithoutChange) {
  zftest::startUpOnce("zephtest-1.0");
  auto r = sample();
  ASSERT_EQ(r->nOrderFlds(), 2);
  EXPECT_EQ(r->nextField(r->field(String("salary"))), -1);
  EXPECT_EQ(r->nOrderFlds(), 2);
  EXPECT_EQ(r->orderFld(1), r->field(String("salary")));

  RpZoneRep* z = r->zone(1L);
  long before = z->nObjs();
  RpZoneLabel stranger(String("x"));
  auto* label = new RpZoneLabel(String("y"));
  EXPECT_EQ(z->insert(&stranger, label), -1);
  EXPECT_EQ(z->nObjs(), before);
  delete label;  // refused: still the caller's
  auto* good = new RpZoneLabel(String("z"));
  EXPECT_EQ(z->insert(z->findExpr(1), good), 1);
  EXPECT_EQ(z->object(1), good);
}

TEST(ReportModel, VariablesAndTypeNames) {
  zftest::startUpOnce("zephtest-1.0");
  EXPECT_EQ(ReportRep::variableNo(String("FIELD")), 0);
  EXPECT_EQ(ReportRep::variableNo(String("PAGE")), 18);
  EXPECT_EQ(ReportRep::variableNo(String("CONST")), 28);
  EXPECT_EQ(ReportRep::variableNo(String("page")), -1);
  EXPECT_EQ(ReportRep::variableNo(String()), -1);
  EXPECT_STREQ(typeName(kRpNum), "num");
  EXPECT_STREQ(typeName(kRpBool), "bool");
  EXPECT_STREQ(typeName(kRpNoType), "undef");
  EXPECT_STREQ(typeName(6), "undef");
}

TEST(ReportExpr, BindsFieldsAndVariablesAndKnowsConstants) {
  zftest::startUpOnce("zephtest-1.0");
  ReportRep r(String("t"));
  r.add(new RpFieldRep(&r, String("a")));
  ReportExpr constant(String("(2 + 3) * 4"), &r);
  EXPECT_TRUE(constant.isConstant());
  EXPECT_EQ(toInt(constant.eval()), 20);
  ReportExpr named(String("a + PAGE"), &r);
  EXPECT_FALSE(named.isConstant());
  EXPECT_TRUE(named.resolveFields());
  ReportExpr unknown(String("b + 1"), &r);
  EXPECT_FALSE(unknown.resolveFields());
  ReportExpr total(String("SUM(a)"), &r);
  EXPECT_FALSE(total.isConstant());
  EXPECT_TRUE(total.resolveFields());
  ReportExpr env(String("$COLUMNS"), &r);
  EXPECT_FALSE(env.isConstant());
  ReportExpr broken(String("a +"), &r);
  EXPECT_FALSE(broken.compiled());
}

TEST(CompiledReport, ReadsBackIntoAnEqualModel) {
  zftest::startUpOnce("zephtest-1.0");
  auto r = sample();
  std::string bytes = r->storeBytes();
  std::string why;
  auto back = ReportRep::load(bytes.data(), bytes.size(), why);
  ASSERT_NE(back, nullptr) << why;
  EXPECT_TRUE(r->equals(*back, &why)) << why;
  EXPECT_EQ(back->storeBytes(), bytes);
  EXPECT_EQ(back->zone(1L)->condField(0), back->field(String("salary")));
  EXPECT_EQ(back->zone(0L)->grouped(0), back->zone(1L));
  EXPECT_EQ(back->zone(1L)->findExpr(1)->field(), nullptr);
  EXPECT_EQ(zftest::str(back->zone(1L)->findExpr(1)->alias), "yearly");

  // The same through a file.
  zftest::TempDir dir;
  std::string path = dir.file("pay.rpo");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(r->store(f));
  std::fclose(f);
  f = std::fopen(path.c_str(), "rb");
  auto fromFile = ReportRep::load(f, why);
  std::fclose(f);
  ASSERT_NE(fromFile, nullptr) << why;
  EXPECT_TRUE(r->equals(*fromFile, &why)) << why;

  // A difference is found and named, in each kind of part.
  struct Change {
    std::function<void(ReportRep&)> make;
    char const* named;
  } const changes[] = {
      {[](ReportRep& m) { m.zone(1L)->findExpr(1)->length = 10; }, "format"},
      {[](ReportRep& m) { m.zone(0L)->lineCount = 3; }, "zone head: settings"},
      {[](ReportRep& m) { m.noFormFeed = false; }, "page layout"},
      {[](ReportRep& m) { m.reservedLines = 4; }, "page layout"},
  };
  for (Change const& c : changes) {
    auto other = ReportRep::load(bytes.data(), bytes.size(), why);
    ASSERT_NE(other, nullptr) << why;
    c.make(*other);
    EXPECT_FALSE(r->equals(*other, &why)) << c.named;
    EXPECT_NE(why.find(c.named), std::string::npos) << c.named << ": " << why;
  }
}

TEST(CompiledReport, AStoreThatCannotWriteFails) {
  zftest::startUpOnce("zephtest-1.0");
  auto r = sample();
  FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  EXPECT_FALSE(r->store(full));
  std::fclose(full);
}

// Every shortened file and every single damaged word is refused or read
// into a model; never a crash or a read past the input (the sanitizer
// build checks the latter).
TEST(CompiledReport, DamagedBytesAreRefused) {
  zftest::startUpOnce("zephtest-1.0");
  std::string bytes = sample()->storeBytes();
  std::string why;
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::string cut = bytes.substr(0, n);
    EXPECT_EQ(ReportRep::load(cut.data(), cut.size(), why), nullptr) << "length " << n;
    EXPECT_NE(why.find("damaged"), std::string::npos) << why;
  }
  std::string extra = bytes + "x";
  EXPECT_EQ(ReportRep::load(extra.data(), extra.size(), why), nullptr);
  EXPECT_NE(why.find("after the end"), std::string::npos) << why;

  // Named words that lie: the magic, the version, the schema count, a
  // field type, an order entry, a zone's group number.
  struct Case {
    char const* what;
    size_t at;
    int32_t value;
    char const* reason;
  };
  // Offsets: magic 0, version 4, name 8 ("pay": 4 + 3), schemas 15.
  Case const cases[] = {
      {"magic", 0, 0x52504f32, "not a compiled report"},
      {"version", 4, 2, "version"},
      {"schema count", 15, 0x7fffffff, "count"},
      {"schema count", 15, -1, "count"},
  };
  for (Case const& c : cases) {
    std::string bad = bytes;
    stlong(c.value, bad.data() + c.at);
    EXPECT_EQ(ReportRep::load(bad.data(), bad.size(), why), nullptr) << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
  // A field type at each end of its range reads back; one past either end
  // is refused. The type follows the field's name ("salary", 4 + 6 bytes).
  size_t typeAt = bytes.find(std::string("\0\0\0\6salary", 10));
  ASSERT_NE(typeAt, std::string::npos);
  typeAt += 10;
  for (int32_t type : {int32_t(kRpNoType) - 1, int32_t(kRpNoType), int32_t(kRpBool), int32_t(kRpBool) + 1}) {
    std::string bad = bytes;
    stlong(type, bad.data() + typeAt);
    auto r = ReportRep::load(bad.data(), bad.size(), why);
    if (type < kRpNoType || type > kRpBool) {
      EXPECT_EQ(r, nullptr) << type;
      EXPECT_NE(why.find("field type"), std::string::npos) << type << ": " << why;
    } else {
      ASSERT_NE(r, nullptr) << type << ": " << why;
      EXPECT_EQ(r->field(String("salary"))->type, type);
    }
  }
  // Words that point at other parts: a zone's group zone (after zone
  // "line"'s name, its flags and line count) outside the zones, and an
  // order entry naming a field the order has already (the entries follow
  // the last field's dbField word and the count).
  size_t const groupAt = bytes.find(std::string("\0\0\0\4line", 8));
  ASSERT_NE(groupAt, std::string::npos);
  char salaryField[4];
  stlong((1 << 24) | 0x10203, salaryField);
  size_t const orderAt = bytes.find(std::string(salaryField, 4));
  ASSERT_NE(orderAt, std::string::npos);
  ASSERT_EQ(ldlong(bytes.data() + orderAt + 4), 2);  // the order's count
  struct Pointer {
    char const* what;
    size_t at;
    int32_t value;
    char const* reason;
  } const pointers[] = {
      {"group zone past the last", groupAt + 8 + 8, 2, "group zone"},
      {"group zone below -1", groupAt + 8 + 8, -2, "group zone"},
      {"order entry twice", orderAt + 12, ldlong(bytes.data() + orderAt + 8), "order field twice"},
  };
  for (Pointer const& c : pointers) {
    std::string bad = bytes;
    stlong(c.value, bad.data() + c.at);
    EXPECT_EQ(ReportRep::load(bad.data(), bad.size(), why), nullptr) << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
  // A NUL inside a text (the report's name, "pay" at 12) is refused.
  std::string nul = bytes;
  nul[13] = '\0';
  EXPECT_EQ(ReportRep::load(nul.data(), nul.size(), why), nullptr);
  EXPECT_NE(why.find("text"), std::string::npos) << why;

  // Every 4-byte word replaced by values that are out of every range.
  for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
    for (int32_t v : {int32_t(-2), int32_t(0x10000), int32_t(0x7fffffff)}) {
      std::string bad = bytes;
      stlong(v, bad.data() + at);
      auto r = ReportRep::load(bad.data(), bad.size(), why);
      if (r) {
        EXPECT_LE(r->nZones(), 2);
      }
    }
  }
}

}  // namespace
