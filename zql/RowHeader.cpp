// The row header: its wire form, its columns and the row layout.
#include "RowHeader.h"

#include <zeph/BinaryObjId.h>
#include <zfound/Assert.h>
#include <zfound/DbConnection.h>
#include <zfound/Portable.h>

namespace {

// Columns a header may announce: more cannot be in a row of one reply.
constexpr int32_t kMaxColumns = 4096;

}  // namespace

RowHeader::~RowHeader() { clear(); }

// Deletes the owned definitions and keeps nCols_ in step with cols_, which every reader of a
// column relies on.
void RowHeader::clear() {
  for (ColumnDef* d : cols_) delete d;
  cols_.clear();
  nCols_ = 0;
}

int32_t RowHeader::convert(int32_t sqlType) {
  switch (sqlType) {
    case 0: return 0;
    case 1: return 2;
    case 2: return 4;
    case 3: return 5;
    case 4: return 1;
    case 5: return 3;
    case 8: return 8;
    case 9: return 7;
    case 10: return 6;
    default: return -1;
  }
}

// The SQL type is kept beside the column type, because a kOwnKinds column takes its kind from it.
void RowHeader::addColumn(int32_t type, int32_t width, int32_t decimals, String const& name, int32_t length,
                          int16_t sqlType) {
  auto* d = new ColumnDef;
  d->type = type;
  d->sqlType = sqlType;
  d->width = width;
  d->decimals = decimals;
  d->name = name;
  d->length = length;
  cols_.push_back(d);
  ++nCols_;
}

void RowHeader::addColumn(int16_t sqlType, int32_t width, int32_t decimals, String const& name, int32_t length) {
  addColumn(convert(sqlType), width, decimals, name, length, sqlType);
}

bool RowHeader::receive(DbConnection* c) {
  // The columns are dropped first, so a read that fails leaves no columns.
  clear();
  if (c == nullptr) return false;
  int32_t dir = 0, n = 0;
  *c >> outputType_ >> graphType_ >> dir >> graphWidth_ >> graphLength_ >> outputName_ >> delimiter_ >> destType_ >>
      destName_ >> n;
  graphDirection_ = dir != 0;
  // The count is checked before any column is read; a count outside 0..kMaxColumns ends the read.
  if (c->bad() || n < 0 || n > kMaxColumns) return false;
  for (int32_t i = 0; i < n; ++i) {
    int32_t type = 0, sql = 0, width = 0, dec = 0, length = 0;
    String name;
    *c >> type >> sql >> width >> dec >> name >> length;
    // A type 9 column must name an SQL type that converts, since its layout without a row falls
    // back to that kind.
    if (c->bad() || type < 0 || type > kOwnKinds || (type == kOwnKinds && convert(sql) < 0)) {
      clear();
      return false;
    }
    // Widths come from outside: a negative one is taken as none.
    addColumn(type, width < 0 ? 0 : width, dec, name, length, int16_t(sql));
  }
  return true;
}

bool RowHeader::initOutput(Node const* n) {
  if (n == nullptr || n->kind != Node::kList) return false;
  std::vector<Node> const& v = n->items;
  auto is = [&v](size_t i, Node::Kind k) { return i < v.size() && v[i].kind == k; };
  if (!is(0, Node::kInteger) || !is(1, Node::kText)) return false;
  int32_t const type = v[0].integer;
  // The number of settings that type takes, with the optional ones.
  size_t need = 2, most = 2;
  switch (type) {
    case 0:
    case 2: need = most = 4; break;
    case 5: need = most = 5; break;
    case 3: need = 5, most = 7; break;
    case 1:
    case 4: break;
    default: return false;
  }
  if (v.size() < need || v.size() > most) return false;
  for (size_t i = 2; i < v.size(); ++i) {
    // Texts: the destination name and the delimiter; the rest are integers.
    bool const text = (type != 3 && i == 3) || (type == 5 && i == 4);
    if (!is(i, text ? Node::kText : Node::kInteger)) return false;
  }
  // Everything is checked before this point, so a refused tree changes nothing; the settings a
  // type lacks get their defaults.
  outputType_ = type;
  outputName_ = v[1].text;
  destType_ = 4;
  destName_ = String();
  delimiter_ = String();
  graphType_ = 0;
  graphDirection_ = false;
  graphWidth_ = graphLength_ = -1;
  if (type == 3) {
    graphType_ = v[2].integer;
    graphDirection_ = v[3].integer != 0;
    destType_ = v[4].integer;
    if (v.size() > 5) graphWidth_ = v[5].integer;
    if (v.size() > 6) graphLength_ = v[6].integer;
  } else if (v.size() > 2) {
    destType_ = v[2].integer;
    destName_ = v[3].text;
    if (type == 5) delimiter_ = v[4].text;
  }
  return true;
}

int32_t RowHeader::valueBytes(int32_t type, int32_t textLength) {
  switch (type) {
    case 0:
    case 1: return kNumBytes;
    case 2: return textLength + 4;
    case 7: return BinaryObjId::kStoreLength;
    case 8: return 8;
    default: return 4;
  }
}

// Example: a kOwnKinds column at 0 whose row holds kind 2 and length 5 ends at 0 + 4 + 5 + 4 = 13;
// without a row the kind is convert(sqlType), and a text uses the column width.
int32_t RowHeader::after(char const* row, int32_t i, int32_t off) const {
  ColumnDef const& d = *cols_[size_t(i)];
  char const* at = row != nullptr ? row + off : nullptr;
  int32_t type = d.type;
  if (type == kOwnKinds) {
    // The value's own column type, laid out as such after it.
    type = at != nullptr ? ldlong(at) : convert(d.sqlType);
    if (at != nullptr) at += 4;
    off += 4;
  }
  // A negative stored length counts as none.
  int32_t text = type == 2 ? (at != nullptr ? ldlong(at) : d.width) : 0;
  return off + valueBytes(type, text < 0 ? 0 : text);
}

int32_t RowHeader::offsetField(char const* row, int32_t n) const {
  // An n outside 0..nCols_ walks every column and gives the row length: a number then a text of
  // width 10, without a row, give 16 + 14 = 30.
  int32_t const end = n < 0 || n > nCols_ ? nCols_ : n;
  int32_t off = 0;
  for (int32_t i = 0; i < end; ++i) off = after(row, i, off);
  return off;
}

// One walk fills every offset, where calling offsetField for each column would walk from the start
// each time.
void RowHeader::offsetsOf(char const* row, int32_t* out) const {
  int32_t off = 0;
  for (int32_t i = 0; i < nCols_; ++i) {
    out[i] = off;
    off = after(row, i, off);
  }
}

ColumnDef const& RowHeader::col(int32_t n) const {
  static ColumnDef const none;
  // A shared static default definition is answered when the check lets an index outside the
  // columns through.
  if (!ZF_ASSERT_TEXT(n >= 0 && n < nCols_, "n >= 0 && n < nCols")) return none;
  return *cols_[size_t(n)];
}
