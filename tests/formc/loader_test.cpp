// The compiled-form loader against damaged files: each lie in a named byte
// is refused with its reason, and the untouched file loads.
#include "FormcSupport.h"

#include <fstream>

namespace formctest {
namespace {

void put16(std::string& b, size_t at, uint16_t v) {
  b[at] = char(v >> 8);
  b[at + 1] = char(v);
}
void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (24 - 8 * i));
}

TEST(Loader, RefusesDamagedFiles) {
  Work w;
  ASSERT_EQ(w.compile("d.fm", "Name: ____ Age: ___.\n%form\nwindow label \"L\";\n%fields\nn;\na: > 1;\n").status, 0);
  std::string good = zftest::readFile(w.file("d.fmo"));
  FormFile f = w.load("d.fmo");
  ASSERT_EQ(good.size(),
            FormDict::kStoredSize + f.header.imageLen + f.fields.size() * FmFieldDict::kStoredSize + f.header.poolLen);
  struct Case {
    char const* what;
    std::string bytes;
    char const* error;
  };
  std::string magic0 = good, label = good, pool = good, fields = good, image = good, fieldRef = good;
  put16(magic0, 0, 0);
  put32(label, 54, f.header.poolLen);  // the label past the pool
  put16(pool, 50, uint16_t(f.header.poolLen + 1));
  put16(fields, 36, 300);
  put16(image, 48, 0xFFFF);
  put32(fieldRef, FormDict::kStoredSize + f.header.imageLen + 64, 0x7FFFFFF0);  // first field's name
  std::vector<Case> const cases = {
      {"short header", good.substr(0, 60), "short header"},
      {"magic 0", magic0, "not a completed form"},
      {"label outside", label, "pool reference outside the pool"},
      {"pool longer than the file", pool, "short pool"},
      {"field count", fields, "short field records"},
      {"image length", image, "short"},
      {"field name outside", fieldRef, "pool reference outside the pool"},
      {"cut pool", good.substr(0, good.size() - 1), "short pool"},
  };
  for (Case const& c : cases) {
    std::ofstream(w.file("bad.fmo"), std::ios::binary | std::ios::trunc) << c.bytes;
    FormFile b;
    std::string error;
    EXPECT_FALSE(b.load(w.file("bad.fmo").c_str(), error)) << c.what;
    EXPECT_TRUE(has(error, c.error)) << c.what << ": " << error;
  }
  std::string error;
  EXPECT_FALSE(FormFile().load(w.file("missing.fmo").c_str(), error));
}

// Every reference a field record holds is checked: each of its 24 pool
// references past the pool, each of its field numbers past the table and
// each message symbol past the symbols; and the formal arguments' list
// must lie inside the pool.
TEST(Loader, EveryReferenceOfAFieldRecordIsChecked) {
  Work w;
  ASSERT_EQ(w.compile("d.fm", "N: __\n%form\n(in n)\nautowrite;\n%fields\nn;\n").status, 0);
  std::string good = zftest::readFile(w.file("d.fmo"));
  FormFile f = w.load("d.fmo");
  ASSERT_GE(f.fields.size(), 1u);
  size_t rec = FormDict::kStoredSize + f.header.imageLen;
  auto refused = [&](std::string const& bytes, std::string const& what, char const* reason) {
    std::ofstream(w.file("bad.fmo"), std::ios::binary | std::ios::trunc) << bytes;
    FormFile b;
    std::string error;
    EXPECT_FALSE(b.load(w.file("bad.fmo").c_str(), error)) << what;
    EXPECT_TRUE(has(error, reason)) << what << ": " << error;
  };
  for (size_t k = 0; k < 24; ++k) {
    std::string b = good;
    put32(b, rec + 56 + 4 * k, f.header.poolLen);
    refused(b, "pool reference " + std::to_string(k), "pool reference outside the pool");
  }
  for (size_t at : {20, 22, 24, 26}) {
    std::string b = good;
    put16(b, rec + at, f.header.nfields);
    refused(b, "field number at " + std::to_string(at), "field number outside the table");
  }
  for (size_t at : {34, 36, 38}) {
    std::string b = good;
    put16(b, rec + at, uint16_t(f.header.nmsgs));
    refused(b, "message symbol at " + std::to_string(at), "message symbol outside the symbols");
  }
  ASSERT_EQ(f.header.nargs, 1);
  ASSERT_GE(f.header.args, 0);
  std::string args = good;
  put32(args, 70, f.header.poolLen - 2);  // the argument's 4 bytes run past the pool
  refused(args, "formal arguments", "pool reference outside the pool");
  std::string argField = good;
  put32(argField,
        FormDict::kStoredSize + f.header.imageLen + f.fields.size() * FmFieldDict::kStoredSize + size_t(f.header.args),
        f.header.nfields);
  refused(argField, "formal argument's field", "field number outside the table");
}

}  // namespace
}  // namespace formctest
