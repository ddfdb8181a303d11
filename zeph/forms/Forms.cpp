// The compile side of the forms run time: stored forms of the header and
// field records, the compiled-form loader, subform entries, form
// expressions and masks.
#include <zeph/Forms.h>

#include <zeph/Proc.h>
#include <zeph/Records.h>
#include <zfound/AnyValue.h>
#include <zfound/Expr.h>
#include <zfound/InCheck.h>
#include <zfound/Portable.h>

#include <dbm/DbInterface.h>
#include <zeph/Dict.h>

#include <cstring>
#include <strings.h>

namespace {

// Appends big-endian values to a byte vector.
struct Out {
  std::vector<unsigned char> b;
  void u8(uint32_t v) { b.push_back(static_cast<unsigned char>(v)); }
  void u16(uint32_t v) {
    unsigned char t[2];
    stshort(int32_t(v), t);
    b.insert(b.end(), t, t + 2);
  }
  void u32(uint32_t v) {
    unsigned char t[4];
    stlong(int32_t(v), t);
    b.insert(b.end(), t, t + 4);
  }
  void bytes(void const* p, size_t n) {
    auto c = static_cast<unsigned char const*>(p);
    b.insert(b.end(), c, c + n);
  }
  bool write(FILE* f) const { return std::fwrite(b.data(), 1, b.size(), f) == b.size(); }
};

// Reads big-endian values from a byte buffer the caller has sized.
struct In {
  unsigned char const* p;
  uint8_t u8() { return *p++; }
  uint16_t u16() {
    uint16_t v = ldushort(p);
    p += 2;
    return v;
  }
  uint32_t u32() {
    uint32_t v = uint32_t(ldlong(p));
    p += 4;
    return v;
  }
  void bytes(void* out, size_t n) {
    std::memcpy(out, p, n);
    p += n;
  }
};

// Resizes `buf` to `n` before reading, so an `In` over it never reads past the end. `n == 0`
// succeeds without touching the file. A short read still leaves `buf` at size `n`, holding partial
// content, and returns false.
bool readAll(FILE* f, std::vector<unsigned char>& buf, size_t n) {
  buf.resize(n);
  return n == 0 || std::fread(buf.data(), 1, n, f) == n;
}

}  // namespace

// The write order here must match `FormDict::load` field for field, because the record has no
// tags. Counts go out as 16-bit words and pool offsets as 32-bit words, so an offset of -1 is
// stored as 0xFFFFFFFF.
bool FormDict::store(FILE* f) const {
  Out o;
  o.u16(magic);
  o.bytes(name, sizeof name);
  o.bytes(version, sizeof version);
  for (uint16_t v : {nkeys, nfields, nlines, width, nmsgs, nschemas, nargs, imageLen, poolLen, nmsgtables}) o.u16(v);
  for (int32_t v : {label, msgs, msgtables, schema, args}) o.u32(uint32_t(v));
  o.u32(border);
  o.u32(background);
  o.u16(originRow);
  o.u16(originCol);
  o.u16(firstKeys);
  o.u8(ignored);
  o.u8(confirm);
  o.u8(options);
  return o.write(f);
}

// Reads `kStoredSize` bytes in one call, so `kStoredSize` must equal the byte count `store` emits.
// The only failure is a short read. The magic number is not checked here; `FormFile::load` does
// that.
bool FormDict::load(FILE* f) {
  std::vector<unsigned char> buf;
  if (!readAll(f, buf, kStoredSize)) return false;
  In i{buf.data()};
  magic = i.u16();
  i.bytes(name, sizeof name);
  // Forces a terminating zero, so a name that fills the whole array is still a C string.
  name[sizeof name - 1] = 0;
  i.bytes(version, sizeof version);
  version[sizeof version - 1] = 0;
  for (uint16_t* v : {&nkeys, &nfields, &nlines, &width, &nmsgs, &nschemas, &nargs, &imageLen, &poolLen, &nmsgtables})
    *v = i.u16();
  for (int32_t* v : {&label, &msgs, &msgtables, &schema, &args}) *v = int32_t(i.u32());
  border = i.u32();
  background = i.u32();
  originRow = i.u16();
  originCol = i.u16();
  firstKeys = i.u16();
  ignored = i.u8();
  confirm = i.u8();
  options = i.u8();
  return true;
}

// The write order here must match `FmFieldDict::load` exactly. Signed field numbers and symbols
// are written through a 16-bit cast, so -1 goes out as 0xFFFF and comes back as -1 through the
// `int16_t` cast in `load`.
bool FmFieldDict::store(FILE* f) const {
  Out o;
  for (uint16_t v : {type, itype, line, col, length, decimals, dispLength, rows, dispRows, span}) o.u16(v);
  for (int16_t v : {father, next, prev, checkAfter}) o.u16(uint16_t(v));
  for (uint8_t v : {argDir, multFlags, leftBorder, rightBorder}) o.u8(v);
  o.u16(rightCol);
  for (int16_t v : {helpSym, errorSym, descrSym}) o.u16(uint16_t(v));
  o.u32(attr);
  o.u32(flags);
  o.u32(uint32_t(autoIncr));
  o.u32(uint32_t(dbField));
  for (int32_t v :
       {dbTable, dbName, name,        deflt,    is,         check,     mask[0], mask[1],  mask[2],  help,
        error,   descr,  displayWhen, skipWhen, beforeWhen, afterWhen, inCheck, subforms, refFirst, refLast})
    o.u32(uint32_t(v));
  // Every entry of `callbacks` is written, and `load` fills the same array in the same order.
  for (int32_t v : callbacks) o.u32(uint32_t(v));
  return o.write(f);
}

bool FmFieldDict::load(FILE* f) {
  std::vector<unsigned char> buf;
  if (!readAll(f, buf, kStoredSize)) return false;
  In i{buf.data()};
  for (uint16_t* v : {&type, &itype, &line, &col, &length, &decimals, &dispLength, &rows, &dispRows, &span})
    *v = i.u16();
  for (int16_t* v : {&father, &next, &prev, &checkAfter}) *v = int16_t(i.u16());
  for (uint8_t* v : {&argDir, &multFlags, &leftBorder, &rightBorder}) *v = i.u8();
  rightCol = i.u16();
  for (int16_t* v : {&helpSym, &errorSym, &descrSym}) *v = int16_t(i.u16());
  attr = i.u32();
  flags = i.u32();
  autoIncr = int32_t(i.u32());
  dbField = int32_t(i.u32());
  for (int32_t* v :
       {&dbTable, &dbName, &name,        &deflt,    &is,         &check,     &mask[0], &mask[1],  &mask[2],  &help,
        &error,   &descr,  &displayWhen, &skipWhen, &beforeWhen, &afterWhen, &inCheck, &subforms, &refFirst, &refLast})
    *v = int32_t(i.u32());
  for (int32_t& v : callbacks) v = int32_t(i.u32());
  return true;
}

// Walks a chain of entries in the pool that starts at `first`. Each entry is a 16-bit distance to
// the next entry, a 16-bit argument count, then a zero-terminated name. It returns entry `n`,
// counted from 0. Example: with `first` = 100 and distance 12 at 100, `n` = 1 moves to 112, reads
// nargs at 114 and the name from 116.
bool FmFieldRep::subformInfo(unsigned char const* pool, size_t poolLen, int32_t first, int32_t n, std::string& name,
                             int32_t& nargs) {
  if (first < 0 || n < 0) return false;
  size_t at = size_t(first);
  for (int32_t k = 0;; ++k) {
    // Makes sure both 16-bit words of the entry lie inside the pool before either is read.
    if (at + 4 > poolLen) return false;
    uint16_t dist = ldushort(pool + at);
    if (k == n) {
      nargs = ldushort(pool + at + 2);
      size_t s = at + 4;
      size_t end = s;
      while (end < poolLen && pool[end]) ++end;
      // A name with no terminating zero inside the pool fails rather than running past `poolLen`.
      if (end >= poolLen) return false;
      name.assign(reinterpret_cast<char const*>(pool + s), end - s);
      return true;
    }
    // A distance of 0 ends the chain, so asking for an entry beyond the last one fails.
    if (dist == 0) return false;
    at += dist;
  }
}

namespace {

constexpr char kSumsTag[4] = {'F', 'M', 'D', 'S'};
// `store` truncates names to this length and `load` rejects longer ones, so every name that is
// written can be read back.
constexpr size_t kMaxSumName = 64;

// FNV-1a over bytes.
uint32_t mix(uint32_t sum, void const* bytes, size_t n) {
  auto const* p = static_cast<unsigned char const*>(bytes);
  for (size_t i = 0; i < n; ++i) sum = (sum ^ p[i]) * 16777619u;
  return sum;
}
// Includes the terminating zero, so "ab" followed by "c" hashes differently from "a" followed by
// "bc". A null pointer hashes like an empty string, as one zero byte.
uint32_t mixText(uint32_t sum, char const* text) {
  return mix(sum, text ? text : "", text ? std::strlen(text) + 1 : 1);
}
// Hashes the word as big-endian bytes, so the sum does not depend on host byte order.
uint32_t mixWord(uint32_t sum, uint32_t w) {
  unsigned char b[4];
  stlong(int32_t(w), b);
  return mix(sum, b, 4);
}

// The section of dictionary sums after the pool, when there is one: it must
// fill the rest of the file exactly.
bool loadSchemaSums(FILE* f, std::vector<FormSchemaSum>& out) {
  out.clear();
  char tag[4];
  size_t const got = std::fread(tag, 1, 4, f);
  if (got == 0) return std::feof(f) != 0;
  unsigned char n[2];
  if (got != 4 || std::memcmp(tag, kSumsTag, 4) != 0 || std::fread(n, 1, 2, f) != 2) return false;
  for (int32_t i = 0, count = (n[0] << 8) | n[1]; i < count; ++i) {
    FormSchemaSum s;
    int slot = std::fgetc(f);
    if (slot == EOF) return false;
    s.slot = uint8_t(slot);
    // Reads the name byte by byte up to its zero. End of file, or a name longer than
    // `kMaxSumName`, rejects the whole section.
    for (int c; (c = std::fgetc(f)) != 0;) {
      if (c == EOF || s.name.size() >= kMaxSumName) return false;
      s.name += char(c);
    }
    unsigned char w[4];
    if (std::fread(w, 1, 4, f) != 4) return false;
    s.sum = uint32_t(ldlong(w));
    out.push_back(s);
  }
  // Any byte after the last entry makes the section damaged.
  return std::fgetc(f) == EOF;
}

}  // namespace

// Folds a dictionary field's definition into `sum`: type and length, decimals and dim, the low
// flag bit, mask, default and check texts, the in-check description, then the enum name. A
// negative or unknown field mixes a single all-ones word, so a missing field still changes the
// sum.
uint32_t dictFieldSum(int32_t field, uint32_t sum) {
  s_field const* fp = field >= 0 ? _GetFldPtr(field) : nullptr;
  if (!fp) return mixWord(sum, 0xFFFFFFFFu);
  // Packs two values into one word. For example, type 3 and length 10 give 0x0003000A.
  sum = mixWord(sum, uint32_t(fp->d.type) << 16 | fp->d.len);
  sum = mixWord(sum, uint32_t(fp->d.dec) << 16 | fp->d.dim);
  sum = mixWord(sum, fp->d.flags & 1u);
  sum = mixText(sum, fp->d.mask);
  sum = mixText(sum, fp->deflt && !fp->deflt->isNull() ? toCharPtr(fp->deflt->getExpr()) : "");
  sum = mixText(sum, fp->check && !fp->check->isNull() ? toCharPtr(fp->check->getExpr()) : "");
  InCheck const* in = fp->incheck;
  if (in) {
    // Kind word: 1 for a list, 2 for a table, plus 4 when negated. A negated list therefore gives
    // 5.
    sum = mixWord(sum, uint32_t(InCheckIsInList(in) ? 1 : 2) | uint32_t(InCheckIsNegated(in) ? 4 : 0));
    for (int32_t i = 0, n = InCheckNKeyVal(in); i < n; ++i) {
      AnyValue const* k = InCheckGetKeyVal(in, i);
      sum = mixText(sum, k ? toCharPtr(toString(*k)) : "");
    }
    // Display values are mixed only for a list check; the loop condition stops at once for the
    // table form.
    for (int32_t i = 0, n = InCheckNDspFld(in); InCheckIsInList(in) && i < n; ++i) {
      AnyValue const* d = InCheckGetDspVal(in, i);
      sum = mixText(sum, d ? toCharPtr(toString(*d)) : "");
    }
    // The table form contributes the table name, or an empty string when the index is negative or
    // no table is found.
    if (!InCheckIsInList(in)) {
      s_table const* tp = IntegrityIndex(in) >= 0 ? _GetTabPtr(IntegrityIndex(in)) : nullptr;
      sum = mixText(sum, tp ? _TabName(tp) : "");
    }
  }
  return mixText(sum, _FldEnumName(field));
}

bool storeSchemaSums(FILE* f, std::vector<FormSchemaSum> const& sums) {
  // Writes nothing for an empty list, so `loadSchemaSums` meets end of file at once and returns an
  // empty list.
  if (sums.empty()) return true;
  unsigned char n[2] = {uint8_t(sums.size() >> 8), uint8_t(sums.size())};
  if (std::fwrite(kSumsTag, 1, 4, f) != 4 || std::fwrite(n, 1, 2, f) != 2) return false;
  for (FormSchemaSum const& s : sums) {
    unsigned char w[4];
    stlong(int32_t(s.sum), w);
    // Truncates to the same limit `loadSchemaSums` enforces on read.
    std::string const name = s.name.substr(0, kMaxSumName);
    if (std::fputc(s.slot, f) == EOF || std::fwrite(name.c_str(), 1, name.size() + 1, f) != name.size() + 1 ||
        std::fwrite(w, 1, 4, f) != 4)
      return false;
  }
  return true;
}

// Reads, in order, the header, image, field records, pool and the optional sums section, then
// checks every stored reference. The `do`/`while (false)` lets each failure `break` to the single
// `fclose`, so the file is closed on every path.
bool FormFile::load(char const* path, std::string& error) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    error = "cannot open";
    return false;
  }
  bool ok = false;
  do {
    if (!header.load(f)) {
      error = "short header";
      break;
    }
    if (header.magic != kFormMagic) {
      error = "not a completed form";
      break;
    }
    if (!readAll(f, image, header.imageLen)) {
      error = "short image";
      break;
    }
    fields.assign(header.nfields, FmFieldDict());
    bool short_ = false;
    // Every record is attempted even after a short one, but only one message is reported.
    for (auto& fld : fields)
      if (!fld.load(f)) short_ = true;
    if (short_) {
      error = "short field records";
      break;
    }
    if (!readAll(f, pool, header.poolLen)) {
      error = "short pool";
      break;
    }
    // -1 means "absent" for offsets, field numbers and symbols alike. Any other value must index
    // into the pool, the field table or the `nmsgs` symbols.
    auto bad = [&](int32_t off) { return off < -1 || off >= int32_t(pool.size()); };
    auto badField = [&](int32_t n) { return n < -1 || n >= int32_t(fields.size()); };
    auto badSymbol = [&](int32_t n) { return n < -1 || n >= int32_t(header.nmsgs); };
    // The checks only overwrite `error` and do not stop, so the message that remains is from the
    // last failure found. Success still depends only on `error` being empty.
    for (int32_t off : {header.label, header.msgs, header.msgtables, header.schema, header.args})
      if (bad(off)) error = "pool reference outside the pool";
    // The formal arguments: nargs 32-bit field numbers from `args` on.
    if (header.nargs > 0 && error.empty()) {
      // The argument list needs 4 × nargs bytes. For example, `args` = 40 with nargs = 3 needs a
      // pool of at least 52 bytes.
      if (header.args < 0 || size_t(header.args) + 4 * size_t(header.nargs) > pool.size())
        error = "pool reference outside the pool";
      else
        for (size_t k = 0; k < header.nargs; ++k) {
          int32_t n = ldlong(pool.data() + size_t(header.args) + 4 * k);
          // Unlike the other field references, -1 is rejected here: every formal argument must
          // name a real field.
          if (n < 0 || badField(n)) error = "field number outside the table";
        }
    }
    for (auto& fld : fields) {
      for (int32_t off :
           {fld.dbTable,     fld.dbName,   fld.name,         fld.deflt,        fld.is,           fld.check,
            fld.mask[0],     fld.mask[1],  fld.mask[2],      fld.help,         fld.error,        fld.descr,
            fld.displayWhen, fld.skipWhen, fld.beforeWhen,   fld.afterWhen,    fld.inCheck,      fld.subforms,
            fld.refFirst,    fld.refLast,  fld.callbacks[0], fld.callbacks[1], fld.callbacks[2], fld.callbacks[3]})
        if (bad(off)) error = "pool reference outside the pool";
      for (int32_t n : {fld.father, fld.next, fld.prev, fld.checkAfter})
        if (badField(n)) error = "field number outside the table";
      for (int32_t n : {fld.helpSym, fld.errorSym, fld.descrSym})
        if (badSymbol(n)) error = "message symbol outside the symbols";
    }
    // The sums section is read only when everything before it passed.
    if (error.empty() && !loadSchemaSums(f, schemaSums)) error = "damaged dictionary sums after the pool";
    ok = error.empty();
  } while (false);
  std::fclose(f);
  return ok;
}

// An offset of -1, or any other offset outside the pool, yields an empty string. A string with no
// terminating zero runs to the end of the pool.
std::string FormFile::poolString(int32_t off) const {
  if (off < 0 || size_t(off) >= pool.size()) return std::string();
  size_t end = size_t(off);
  while (end < pool.size() && pool[end]) ++end;
  return std::string(reinterpret_cast<char const*>(pool.data() + off), end - size_t(off));
}

// The two resolvers are set before `compile` runs.
FormExpr::FormExpr(String const& text, MsgTabResolver msgTab, EnumResolver enums) {
  isMsgTab_ = msgTab;
  enumResolver_ = enums;
  compile(text);
}

// Gives a field number only while `resolveFields` has bound `names_`; otherwise it returns -1. An
// empty name means the current field (`self_`). Matching ignores case. Only the first unknown name
// is kept in `unknown_`.
int32_t FormExpr::fieldNumber(String const& name) const {
  if (!names_) return -1;
  char const* n = toCharPtr(name);
  if (!n || !*n) return self_;
  for (size_t i = 0; i < names_->size(); ++i)
    if (strcasecmp((*names_)[i].c_str(), n) == 0) return int32_t(i);
  if (unknown_.empty()) unknown_ = n;
  return -1;
}

// Always reports that no value is available.
bool FormExpr::fieldValue(int32_t, AnyValue&) const { return false; }

// Binds `names` only for the duration of `resolveObjects`, then clears `names_`, so the caller's
// vector is not referenced afterwards. A null expression counts as resolved. Fails when resolution
// fails or any name was unknown, and returns the first unknown name in `unknown`.
bool FormExpr::resolveFields(std::vector<std::string> const& names, int32_t self, std::string& unknown) {
  names_ = &names;
  self_ = self;
  unknown_.clear();
  bool ok = isNull() || resolveObjects();
  unknown = unknown_;
  names_ = nullptr;
  return ok && unknown.empty();
}

// Grows `out` by `storeLength` bytes and lets `store` fill that tail, keeping the existing
// content. The pointer is taken after the resize, so reallocation cannot leave it dangling.
void FormExpr::appendCode(std::vector<unsigned char>& out) const {
  size_t at = out.size();
  out.resize(at + size_t(storeLength()));
  store(out.data() + at);
}

// `CompileMask` returns one buffer holding two consecutive zero-terminated strings. `out[0]`
// receives the source mask, and `out[1]` and `out[2]` the two strings; all are copied before the
// buffer is freed. On a null mask, a nonzero status or a null buffer, `out` is left untouched and
// the result is false.
bool compileMask(char const* mask, std::string out[3]) {
  char* both = nullptr;
  if (!mask || CompileMask(mask, &both) != 0 || !both) return false;
  out[0] = mask;
  out[1] = both;
  out[2] = both + std::strlen(both) + 1;
  def_Free(both, __FILE__, __LINE__);
  return true;
}
