// The record stack of table slots and the null values of fields, for the
// database libraries.
#include <zeph/Dict.h>
#include <zeph/Records.h>

#include <zfound/MsgTable.h>
#include <zfound/Num.h>
#include <zfound/Portable.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

// Saved records per table handle (schema and table slot), last on top.
std::map<int32_t, std::vector<std::vector<char>>>& stacks() {
  // Saved records are kept per table handle with the low byte cleared, so every handle of the same
  // schema and table slot reaches one stack. The map is a function-local static, built on first
  // use.
  static std::map<int32_t, std::vector<std::vector<char>>> s;
  return s;
}

}  // namespace

int32_t _PushRecord(int32_t table, char const* record, int32_t len) {
  if (!record || len < 0) return -1;
  // Each entry is its own copy of len bytes; len 0 pushes an empty record.
  stacks()[table & 0xffff00].emplace_back(record, record + len);
  return 0;
}

int32_t _PopRecord(int32_t table, char* record, int32_t len) {
  auto it = stacks().find(table & 0xffff00);
  // Returns 0 when nothing was pushed for the table, and 1 after a pop.
  if (it == stacks().end() || it->second.empty()) return 0;
  std::vector<char>& top = it->second.back();
  // Copies only the smaller of the saved size and len; a null record or len 0 just drops the top.
  if (record && len > 0) std::memcpy(record, top.data(), std::min(top.size(), size_t(len)));
  it->second.pop_back();
  return 1;
}

void _ForgetRecordStack(int32_t table) { stacks().erase(table & 0xffff00); }

// Writes the null form that _IsNull recognizes: 0x80 for a byte, 0x8000 for a short or date,
// 0x80000000 for a long, -1e50 for a double, a default Num, and zero bytes for the other types.
void _InitDbField(s_field const* fld, char* record, int32_t elem) {
  char* p = _FldAddr(fld, record, elem);
  if (!p) return;
  switch (fld->d.f_itype) {
    case DB_IT_BYTE: p[0] = char(0x80); break;
    case DB_IT_SHORT:
    case DB_IT_DATE: stshort(int16_t(0x8000), p); break;
    case DB_IT_LONG: stlong(int32_t(0x80000000u), p); break;
    case DB_IT_DOUBLE:
    case DB_IT_FLOAT: stdbl(-1e50, p); break;
    case DB_IT_NUM: {
      Num null;
      stnum(&null, p);
      break;
    }
    default: std::memset(p, 0, size_t(dbElemSize(fld->d.f_itype, fld->d.len))); break;
  }
}
