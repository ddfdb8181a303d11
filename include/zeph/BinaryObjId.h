// BinaryObjId: the run-time layer's binary object id, a value of three
// 32-bit words (the form of a field of type binary: three big-endian
// longs). The query engine hands it to the query tool in rows.
//
// Forms:
//   stored     12 bytes, the three words in order, each most significant
//              byte first (kStoreLength, fixed)
//   on a Connection  three longs, in order
// The null id has all three words 0.
#pragma once

#include <zfound/Connection.h>
#include <zfound/Portable.h>

#include <cstdint>
#include <cstdio>

class BinaryObjId {
public:
  // Bytes of the stored form.
  static constexpr int32_t kStoreLength = 12;

  BinaryObjId() = default;
  BinaryObjId(uint32_t a, uint32_t b, uint32_t c) : w_{a, b, c} {}

  // Word i (0..2); 0 outside.
  uint32_t word(int32_t i) const { return i >= 0 && i < 3 ? w_[i] : 0; }
  bool isNull() const { return w_[0] == 0 && w_[1] == 0 && w_[2] == 0; }
  bool operator==(BinaryObjId const& o) const { return w_[0] == o.w_[0] && w_[1] == o.w_[1] && w_[2] == o.w_[2]; }
  bool operator!=(BinaryObjId const& o) const { return !(*this == o); }

  static int32_t storeLength() { return kStoreLength; }
  // Writes the stored form at p; p advances by 12.
  void store(char*& p) const {
    for (uint32_t w : w_) {
      stlong(int32_t(w), p);
      p += 4;
    }
  }
  // Reads the stored form at p; p advances by 12.
  void load(char const*& p) {
    for (uint32_t& w : w_) {
      w = uint32_t(ldlong(p));
      p += 4;
    }
  }
  // "<a, b, c>" of the three words in decimal into buf (at least 40 bytes).
  char const* text(char* buf, size_t size) const {
    std::snprintf(buf, size, "<%lu, %lu, %lu>", static_cast<unsigned long>(w_[0]), static_cast<unsigned long>(w_[1]),
                  static_cast<unsigned long>(w_[2]));
    return buf;
  }

  friend Connection& operator<<(Connection& c, BinaryObjId const& id) {
    return c << int32_t(id.w_[0]) << int32_t(id.w_[1]) << int32_t(id.w_[2]);
  }
  friend Connection& operator>>(Connection& c, BinaryObjId& id) {
    int32_t a = 0, b = 0, d = 0;
    c >> a >> b >> d;
    id = BinaryObjId(uint32_t(a), uint32_t(b), uint32_t(d));
    return c;
  }

private:
  uint32_t w_[3] = {0, 0, 0};
};
