// Encoder of local schema descriptor files for tests (see DescrEncoder.h).
#include "DescrEncoder.h"

#include <zfound/AnyValue.h>
#include <zfound/Expr.h>
#include <zfound/InCheck.h>
#include <zfound/LoopConnection.h>
#include <zfound/Portable.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace zftest {

namespace {

// Offset written for an item that is absent.
constexpr uint32_t kNone = 0xffffffffu;

// These write little-endian values at a fixed position. add16 and add32 append instead.
void put16(Bytes& b, size_t at, uint32_t v) { stLe16(v, &b[at]); }
void put32(Bytes& b, size_t at, uint32_t v) { stLe32(v, &b[at]); }
void add16(Bytes& b, uint32_t v) {
  b.resize(b.size() + 2);
  put16(b, b.size() - 2, v);
}
void add32(Bytes& b, uint32_t v) {
  b.resize(b.size() + 4);
  put32(b, b.size() - 4, v);
}

// Accumulates variable-length items. Each item's offset is its position in `b`, and each is padded
// with spaces to a multiple of 4; for example, text "ab" takes 3 bytes with its NUL plus one
// space, so the next item starts 4 later.
struct Area {
  Bytes b;
  uint32_t item(uint8_t const* p, size_t n) {
    uint32_t at = uint32_t(b.size());
    b.insert(b.end(), p, p + n);
    while (b.size() % 4) b.push_back(' ');
    return at;
  }
  uint32_t text(Text const& t) {
    // A Text that tests false gives kNone. Any other text, even an empty one, is stored with its
    // terminating NUL.
    if (!t) return kNone;
    return item(reinterpret_cast<uint8_t const*>(t->c_str()), t->size() + 1);
  }
  // An empty byte or long list gives kNone, not an empty item.
  uint32_t bytes(Bytes const& v) { return v.empty() ? kNone : item(v.data(), v.size()); }
  uint32_t longs(std::vector<int32_t> const& v) {
    if (v.empty()) return kNone;
    Bytes tmp(v.size() * 4);
    for (size_t i = 0; i < v.size(); ++i) put32(tmp, 4 * i, uint32_t(v[i]));
    return item(tmp.data(), tmp.size());
  }
};

}  // namespace

Bytes encodeDescriptor(EncSchema const& s) {
  Area a;
  // Part 1.
  uint32_t schLongs = a.longs(s.longs);
  std::vector<uint32_t> enumName;
  std::vector<std::vector<uint32_t>> items;
  for (auto const& e : s.enums) {
    enumName.push_back(a.text(e.name));
    items.emplace_back();
    for (auto const& it : e.items) items.back().push_back(a.text(it.first));
  }
  struct TOff {
    uint32_t longs = kNone, check = kNone, descr = kNone;
    // Slot 6 (descr) stays kNone until part 2 fills it.
    std::vector<std::vector<uint32_t>> f;  // check, mask, default, incheck, name, inctext, descr
    std::vector<uint32_t> ix;
  };
  std::vector<TOff> to(s.tables.size());
  for (size_t t = 0; t < s.tables.size(); ++t) {
    auto const& tb = s.tables[t];
    if (!tb.present) continue;
    to[t].longs = a.longs(tb.longs);
    to[t].check = a.bytes(tb.check);
    for (auto const& f : tb.fields) {
      std::vector<uint32_t> o(7, kNone);
      o[0] = a.bytes(f.check);
      o[1] = a.text(f.mask);
      o[2] = a.bytes(f.deflt);
      o[3] = a.bytes(f.incheck);
      o[4] = a.text(f.name);
      o[5] = a.text(f.inctext);
      to[t].f.push_back(o);
    }
  }
  // The size of the area up to here marks where part 2 begins. It is stored in 16 bits at header
  // offset 60.
  uint32_t part1 = uint32_t(a.b.size());
  // Part 2.
  uint32_t schDescr = a.text(s.descr);
  for (size_t t = 0; t < s.tables.size(); ++t) {
    auto const& tb = s.tables[t];
    if (!tb.present) continue;
    to[t].descr = a.text(tb.descr);
    for (size_t i = 0; i < tb.fields.size(); ++i) to[t].f[i][6] = a.text(tb.fields[i].descr);
    for (auto const& ix : tb.indexes) to[t].ix.push_back(a.text(ix.name));
  }

  // A 72-byte header comes first, then the area. Offsets in the header and in the records are
  // positions within the area, not within the file.
  Bytes out(72, 0);
  if (s.patternUnlisted)
    for (size_t i = 0; i < 72; ++i) out[i] = uint8_t(0xa0 + i);
  put16(out, 0, s.magic);
  put16(out, 2, s.lockuid);
  put16(out, 4, s.version);
  std::memset(&out[34], 0, 10);
  // The name is cut to 10 bytes. A 10-byte name has no terminator.
  std::memcpy(&out[34], s.name.data(), std::min<size_t>(10, s.name.size()));
  put32(out, 48, schDescr);
  out[52] = uint8_t(s.tables.size() + 1);
  put32(out, 56, uint32_t(a.b.size()));
  put16(out, 60, part1);
  put32(out, 64, schLongs);
  put16(out, 68, uint32_t(s.longs.size()));
  out[70] = uint8_t(s.enums.size());
  out.insert(out.end(), a.b.begin(), a.b.end());
  // Enum records follow the area: name offset, item count, then a (name offset, value) pair for
  // each item, all 32-bit.
  for (size_t e = 0; e < s.enums.size(); ++e) {
    add32(out, enumName[e]);
    add32(out, uint32_t(s.enums[e].items.size()));
    for (size_t i = 0; i < s.enums[e].items.size(); ++i) {
      add32(out, items[e][i]);
      add32(out, uint32_t(s.enums[e].items[i].second));
    }
  }
  for (size_t t = 0; t < s.tables.size(); ++t) {
    auto const& tb = s.tables[t];
    size_t r = out.size();
    // Every table gets a 44-byte record. An absent table keeps an all-zero one, with no field or
    // index records, so later tables keep their positions.
    out.resize(r + 44, 0);
    if (!tb.present) continue;
    std::memcpy(&out[r], tb.name.data(), std::min<size_t>(10, tb.name.size()));
    put32(out, r + 16, to[t].descr);
    put16(out, r + 20, tb.flags);
    out[r + 22] = uint8_t(tb.fields.size());
    out[r + 23] = uint8_t(tb.indexes.size());
    put16(out, r + 24, tb.len);
    put32(out, r + 28, uint32_t(tb.size));
    put32(out, r + 32, to[t].longs);
    put16(out, r + 36, uint32_t(tb.longs.size()));
    put32(out, r + 40, to[t].check);
    for (size_t i = 0; i < tb.fields.size(); ++i) {
      auto const& f = tb.fields[i];
      auto const& o = to[t].f[i];
      size_t q = out.size();
      // Each field takes a 44-byte record after its table's record. The record order differs from
      // the slot order in `o`.
      out.resize(q + 44, 0);
      put32(out, q, o[4]);
      put32(out, q + 4, o[6]);
      put16(out, q + 8, f.dim);
      put16(out, q + 10, f.offset);
      put16(out, q + 12, f.type);
      put16(out, q + 14, f.itype);
      put16(out, q + 16, f.attr);
      put16(out, q + 18, f.flags);
      put16(out, q + 20, f.len);
      out[q + 22] = f.dec;
      put32(out, q + 24, o[1]);
      put32(out, q + 28, o[2]);
      put32(out, q + 32, o[3]);
      put32(out, q + 36, o[0]);
      put32(out, q + 40, o[5]);
    }
    for (size_t i = 0; i < tb.indexes.size(); ++i) {
      auto const& ix = tb.indexes[i];
      // Each index takes a 12-byte head followed by 12 bytes per part (2+2+1+1+2+4).
      add32(out, to[t].ix[i]);
      add16(out, ix.flags);
      add16(out, ix.klen);
      add16(out, uint32_t(ix.parts.size()));
      add16(out, ix.node);
      for (auto const& p : ix.parts) {
        add16(out, p.itype);
        add16(out, p.flags);
        out.push_back(p.len);
        out.push_back(p.spare);
        add16(out, p.offset);
        add32(out, uint32_t(p.field));
      }
    }
  }
  return out;
}

std::string writeDescriptorFile(std::string const& dir, EncSchema const& s) {
  std::string sdir = dir + "/" + s.name;
  // An existing directory is reused. The file is named after the schema inside a directory of the
  // same name, for example dir/shop/shop.sco.
  mkdir(sdir.c_str(), 0777);
  std::string path = sdir + "/" + s.name + ".sco";
  Bytes b = encodeDescriptor(s);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  return path;
}

Bytes exprBytes(char const* source) {
  Expr e{String(source)};
  // The buffer is sized by storeLength before the expression is stored into it.
  Bytes b(size_t(e.storeLength()));
  e.store(b.data());
  return b;
}

namespace {

Bytes checkBytes(InCheck const& check) {
  LoopConnection c;
  check.send(c);
  std::vector<uint32_t> w = c.words();
  // The result is a 2-byte total length, then 4 bytes per word. Three words give 14 bytes, and 14
  // is written first.
  Bytes b(2 + 4 * w.size());
  put16(b, 0, uint32_t(b.size()));
  for (size_t i = 0; i < w.size(); ++i) stlong(int32_t(w[i]), &b[2 + 4 * i]);
  return b;
}

}  // namespace

Bytes inListBytes(std::vector<std::string> const& values) {
  InList l(false);
  for (auto const& v : values) {
    // Each value serves as both the key and the displayed value.
    l.addKeyVal(AnyValue(String(v.c_str())));
    l.addDspFld(AnyValue(String(v.c_str())));
  }
  return checkBytes(l);
}

Bytes integrityBytes(uint32_t index) {
  Integrity i(false, ObjectId(0, index));
  return checkBytes(i);
}

int32_t privEntry(uint16_t id, uint16_t type, uint16_t priv) {
  // id takes bits 0–15, type's low 2 bits take bits 16–17 and priv's low 14 bits take bits 18–31.
  // For example, privEntry(0, 2, 1) = 0x20000 | 0x40000 = 0x60000.
  return int32_t(uint32_t(id) | (uint32_t(type & 3) << 16) | (uint32_t(priv & 0x3fff) << 18));
}

EncSchema sampleSchema(std::string const& name) {
  EncSchema s;
  s.name = name;
  s.descr = "Shop data";
  s.patternUnlisted = true;
  s.longs = {privEntry(0, 2, 1)};
  s.enums = {{"colour", {{"red", 1}, {"green", 2}}}, {"size", {{"small", 10}}}};

  EncTable item;
  item.name = "item";
  item.descr = "Items for sale";
  item.longs = {privEntry(0, 2, 8)};
  item.check = exprBytes("1 + 1");
  // Every storage type with its element size, laid out after the prefix.
  struct Kind {
    char const* name;
    uint16_t type, itype, len, dim;
  } kinds[] = {{"code", 1, 0, 8, 0},   {"tiny", 0, 1, 2, 0},  {"qty", 0, 2, 4, 0},  {"count", 0, 3, 9, 0},
               {"price", 0, 4, 15, 0}, {"sold", 2, 5, 0, 0},  {"at", 3, 6, 0, 0},   {"ratio", 4, 7, 0, 0},
               {"total", 0, 8, 20, 0}, {"blob", 9, 9, 0, 0},  {"ref", 8, 10, 0, 0}, {"hist", 0, 3, 9, 3},
               {"flag", 5, 1, 1, 0},   {"whole", 10, 3, 9, 0}};
  // Fields start after a 4-byte prefix. itype 0 takes len + 1 bytes; other itypes take
  // `elem[itype]`, times dim when dim is set. Traced: code 4→13, tiny →14, qty →16, count →20,
  // price →28, sold →30, at →32, ratio →40, total →56, blob →68, ref →76, hist (3×4) →88, flag
  // →89, whole →93, so item.len is 93.
  uint16_t off = 4;
  static uint16_t const elem[] = {0, 1, 2, 4, 8, 2, 2, 8, 16, 12, 8};
  for (auto const& k : kinds) {
    EncField f;
    f.name = k.name;
    f.descr = std::string("The ") + k.name;
    f.type = k.type;
    f.itype = k.itype;
    f.len = k.len;
    f.dim = k.dim;
    f.offset = off;
    off = uint16_t(off + (k.itype == 0 ? k.len + 1 : elem[k.itype]) * (k.dim ? k.dim : 1));
    item.fields.push_back(f);
  }
  item.fields[0].mask = "3n-4n";
  item.fields[0].flags = 1;
  item.fields[2].deflt = exprBytes("7");
  item.fields[2].check = exprBytes("2 * 3");
  item.fields[4].dec = 2;
  item.fields[0].incheck = inListBytes({"A", "B"});
  item.fields[0].inctext = "A, B";
  item.fields[3].incheck = integrityBytes((1 << 8) | 0);  // through index 0 of "clients"
  item.len = off;
  EncIndex primary;
  primary.name = "byCode";
  primary.flags = 1;
  primary.klen = 8;
  primary.parts = {{0, 0, 8, 0, 4, (3 << 8) | 1}};
  EncIndex second;
  second.name = "byQty";
  second.flags = 0;
  second.klen = 6;
  second.node = 2048;
  second.parts = {{2, 0, 2, 0, item.fields[2].offset, (3 << 8) | 3}, {3, 0, 4, 0, item.fields[3].offset, (3 << 8) | 4}};
  item.indexes = {primary, second};

  EncTable clients;
  clients.name = "clients";
  clients.fields.push_back(EncField{});
  clients.fields[0].name = "id";
  clients.fields[0].itype = 3;
  clients.fields[0].len = 9;
  clients.len = 8;

  EncTable gone;
  gone.present = false;
  // Table order is clients, then an absent table, then item, so the header's table byte is 4.
  s.tables = {clients, gone, item};
  return s;
}

std::string const& prepareSampleSchema(std::string const& dir, std::string const& name) {
  startUpOnce("zephtest-1.0");
  // The caller gets back `dir` itself, not the file path.
  writeDescriptorFile(dir, sampleSchema(name));
  return dir;
}

}  // namespace zftest
