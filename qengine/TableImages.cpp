// The virtual table module "zdb": images of an index (TableImage) that
// serve the cursors of one statement run without a request.
//
// A join's inner side is filtered again and again by one point read or
// range on the equal leading parts of an index (a nested loop), each a
// request of its own. Once its filters have made about as many requests as
// the table's records fill blocks, the index is read whole, in blocks,
// through a read-ahead cursor, into an image, and the filters after it are
// answered from there. Where another cursor of the run reads a whole index
// of the table (the outer side of a self-join), each of its rows will
// filter the inner side: the image is loaded at the second filter. An image
// holds the fields of the plans of every cursor of the run on the table
// (and the index's key fields), so that one image serves all of them: the
// filters of every inner side on that index, and a scan of the index,
// which goes on from the image after the record it stands on instead of
// reading its own blocks. So a self-join reads its table about once. An
// image whose fields are all whole parts of the index's key is read in
// blocks of keys alone, which hold more records than blocks of fields.
//
// Only where that is the same answer: plain reads (no locking read, no
// change in the statement), key parts compared by their bytes (no floating
// or decimal number, no flagged part), and a table of at most kImageRows
// records and kImageBytes of them. A filter whose value gives no exact key
// of a part (a number for a text part, 2.5 for an integer) is answered by
// the records whose parts before it match, which the evaluator checks
// again.
#include "ModuleTables.h"

#include <zfound/Exception.h>

#include <dbm/DbInterface.h>
#include <zeph/Cursors.h>
#include <zeph/Dict.h>
#include <zeph/Keys.h>
#include <zeph/Records.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qengine {

namespace {

using namespace vtab;

// The tables an image holds whole: at most this many records and bytes of
// records (from the table's record count and record length).
constexpr int32_t kImageRows = 50000;
constexpr int64_t kImageBytes = int64_t(4) << 20;

// True when equal values of key part `part` are equal bytes of the key
// (integers, dates, times, texts, raw bytes): not a floating or decimal
// number (0 and -0, a value kept at two scales), not a part with flags.
bool byteEqualPart(s_index_field const& part) {
  if (part.flags != 0) return false;
  switch (part.itype) {
    case DB_IT_TEXT:
    case DB_IT_BYTE:
    case DB_IT_SHORT:
    case DB_IT_LONG:
    case DB_IT_DATE:
    case DB_IT_TIME:
    case DB_IT_BINARY:
    case DB_IT_OBJECT: return true;
    default: return false;
  }
}

// True when the statement being stepped reads without locks and changes
// nothing: it may read from an image.
bool plainRead(ZTable const* vt) { return !vt->host->lockReads && !vt->host->writing; }

// True when filters of `plan` may be answered from an image: a plain read
// by the equality of the leading parts of an index, each compared by its
// bytes, with no range on a further part.
bool imageFilters(ZTable const* vt, int plan) {
  if (!plainRead(vt) || (plan & (kPlanScan | kPlanLow | kPlanHigh)) != 0) return false;
  s_table const* t = vt->t;
  int32_t const ix = plan & 0xff;
  int32_t const k = (plan >> 8) & 0xff;
  if (ix >= t->nindexes || t->indexes[ix].parts == nullptr || k == 0 || k > t->indexes[ix].d.nparts) return false;
  for (int32_t j = 0; j < k; ++j)
    if (!byteEqualPart(t->indexes[ix].parts[j])) return false;
  return true;
}

// The filters of one plan after which reading the table whole has cost
// about what their reads by key did: the blocks its records fill, each
// about one request as a read by key is.
int32_t loadAfter(ZTable const* vt) {
  double const bytes = vt->nrec * double(vt->t->d.len + 4);
  return std::max(int32_t(1), int32_t(std::ceil(bytes / kDbCursorBlock)));
}

// The fields of `plan` (1-based, sorted); empty: every field.
std::vector<int32_t> planFields(ZTable const* vt, int plan) {
  int const selNo = (plan >> kPlanSelShift) & kPlanSelMax;
  return selNo > 0 && size_t(selNo) <= vt->selections.size() ? vt->selections[size_t(selNo - 1)]
                                                             : std::vector<int32_t>();
}

// True when image `im` holds every field of `fields` (empty: every field).
bool holds(TableImage const& im, std::vector<int32_t> const& fields) {
  if (im.fields.empty()) return true;
  if (fields.empty()) return false;
  return std::includes(im.fields.begin(), im.fields.end(), fields.begin(), fields.end());
}

// An image of the run of cursor `c` over index `ix` that holds the fields
// of `plan`; null when the run has none.
std::shared_ptr<TableImage> imageFor(ZTable const* vt, ZCursor const* c, int32_t ix, int plan) {
  std::vector<int32_t> const fields = planFields(vt, plan);
  for (ZCursor const* o : vt->cursors)
    if (o->image && o->image->run == c->run && o->image->index == ix && holds(*o->image, fields)) return o->image;
  return nullptr;
}

// True when another cursor of the run of `c` reads a whole index of the
// table through the database: each of its rows may filter `c` again.
bool scanBeside(ZTable const* vt, ZCursor const* c) {
  for (ZCursor const* o : vt->cursors)
    if (o != c && o->run == c->run && o->scanning) return true;
  return false;
}

// Shows the image's record `c->at` through the slot's record buffer (eof
// past the filter's last).
void showImaged(ZCursor* c) {
  TableImage const& im = *c->image;
  char* buf = _GetTabBuff(c->slot);
  c->eof = c->at >= c->end || buf == nullptr;
  if (c->eof) return;
  std::memcpy(buf, im.records.data() + size_t(c->at) * im.reclen, im.reclen);
  c->recno = im.recnos[size_t(c->at)];
}

// True when every field of `fields` (1-based, not empty) is a part of
// index `ip` whole, compared by its bytes: the index's keys hold each
// value as its record does, and blocks of keys alone (a part of the size
// of a record) give the image all it holds.
bool keysHold(s_table const* t, s_index const& ip, std::vector<int32_t> const& fields) {
  if (fields.empty() || !overServerLibrary()) return false;
  for (int32_t const f : fields) {
    s_field const& field = t->fields[f - 1];
    // A text part holds the text without its terminator.
    int32_t const size = dbElemSize(field.d.f_itype, field.d.len) - (field.d.f_itype == DB_IT_TEXT ? 1 : 0);
    bool whole = false;
    for (int32_t j = 0; j < ip.d.nparts && !whole; ++j) {
      s_index_field const& part = ip.parts[j];
      whole = (part.field & 0xff) == f && byteEqualPart(part) && keyPartFillable(t, part) &&
              part.offset == field.d.offset && part.len == size;
    }
    if (!whole) return false;
  }
  return true;
}

// Reads index `plan & 0xff` whole into a new image for the run of `c`,
// through a read-ahead cursor with the fields of the plans of the run's
// cursors on the table and the index's key fields: SQLITE_OK with c->image
// set, or with c->noImage set when the table is above the bounds; an error
// when a read fails.
int loadImage(ZTable* vt, ZCursor* c, int plan) {
  s_table const* t = vt->t;
  int32_t const ix = plan & 0xff;
  s_index const& ip = t->indexes[ix];
  size_t const reclen = size_t(t->d.len);
  int32_t const n = TabNRecords(vt->handle);
  char const* buf = _GetTabBuff(c->slot);
  if (n < 0 || n > kImageRows || int64_t(n) * int64_t(reclen) > kImageBytes || buf == nullptr) {
    c->noImage = true;
    return SQLITE_OK;
  }
  auto im = std::make_shared<TableImage>();
  bool every = false;
  for (ZCursor const* o : vt->cursors) {
    if (o->run != c->run || o->plan < 0) continue;
    std::vector<int32_t> const f = planFields(vt, o->plan);
    every = every || f.empty();
    im->fields.insert(im->fields.end(), f.begin(), f.end());
  }
  if (every) {
    im->fields.clear();
  } else {
    for (int32_t j = 0; j < ip.d.nparts; ++j)
      if (int32_t const f = ip.parts[j].field & 0xff; f > 0) im->fields.push_back(f);
    std::sort(im->fields.begin(), im->fields.end());
    im->fields.erase(std::unique(im->fields.begin(), im->fields.end()), im->fields.end());
  }
  // Where the index's keys hold every field the image needs, its blocks
  // carry the keys alone: fewer bytes a record, so fewer blocks, and the
  // server reads no record. Such a cursor is the load's own.
  bool const keys = keysHold(t, ip, im->fields);
  if (c->dbc >= 0 && (keys || c->dbcIndex != ix || !c->dbcAhead)) dropDbCursor(c);
  if (c->dbc < 0) {
    c->dbc = CreateCursor(c->slot | ix, kCursorReadAhead | (keys ? kCursorKeyFields : 0));
    if (c->dbc < 0) return fail(vt, lastError(("no cursor can read " + vt->name).c_str()));
    c->dbcIndex = ix;
    c->dbcAhead = true;
  }
  // Dropped when the load ends, however it ends: a later read of the cursor
  // asks for fields.
  struct KeysCursor {
    ZCursor* c;
    bool keys;
    ~KeysCursor() {
      if (keys) dropDbCursor(c);
    }
  } const own{c, keys};
  if (keys) {
    // The bytes outside the key parts are nobody's: the same in every record.
    InitRecord(c->slot);
  } else if (SetCursorFields(c->dbc, int32_t(im->fields.size()), im->fields.empty() ? nullptr : im->fields.data()) <
             0) {
    return fail(vt, "bad field selection for " + vt->name);
  }
  SetCursorFromFld(c->dbc, 0);
  im->run = c->run;
  im->index = ix;
  im->reclen = reclen;
  im->keylen = size_t(ip.d.klen) + 4;
  im->records.reserve(size_t(n) * reclen);
  im->recnos.reserve(size_t(n));
  Exception::last(Exception(0));
  for (;;) {
    int32_t const r = FetchCursor(c->dbc);
    if (r < 0) {
      if (r == -2) return fail(vt, lastError(("a record of " + vt->name + " is locked by another user").c_str()));
      if (Exception::last().code() != 0) return fail(vt, lastError("the table cannot be read"));
      break;
    }
    if (im->recnos.size() >= size_t(kImageRows) || int64_t(im->records.size() + reclen) > kImageBytes) {
      c->noImage = true;  // the table grew past the bounds meanwhile
      return SQLITE_OK;
    }
    im->records.insert(im->records.end(), buf, buf + reclen);
    im->recnos.push_back(r);
  }
  im->byParts.resize(size_t(ip.d.nparts) + 1);
  im->built.assign(size_t(ip.d.nparts) + 1, false);
  c->image = std::move(im);
  return SQLITE_OK;
}

// Sets [c->at, c->end) to the image's records whose first `k` key parts
// of index `ip` hold the bytes the key of record image `probe` has there.
// False when the image cannot tell (records of one key apart from each
// other: the index changed while it was read).
bool imagedRange(ZCursor* c, s_index const& ip, int32_t k, char const* probe) {
  TableImage& im = *c->image;
  if (im.broken) return false;
  size_t prefix = 0;
  for (int32_t j = 0; j < k; ++j) prefix += ip.parts[j].len;
  std::vector<char>& key = im.key;
  key.resize(im.keylen);
  auto& map = im.byParts[size_t(k)];
  if (!im.built[size_t(k)]) {
    map.reserve(im.recnos.size());
    for (size_t i = 0; i < im.recnos.size(); ++i) {
      _BuildKey(key.data(), &ip, im.records.data() + i * im.reclen, im.recnos[i]);
      auto [it, fresh] = map.try_emplace(std::string(key.data(), prefix), int32_t(i), 0);
      if (!fresh && size_t(it->second.first + it->second.second) != i) {
        im.broken = true;
        return false;
      }
      ++it->second.second;
    }
    im.built[size_t(k)] = true;
  }
  _BuildKey(key.data(), &ip, probe, 0);
  im.probe.assign(key.data(), prefix);
  auto it = map.find(im.probe);
  c->at = it == map.end() ? 0 : it->second.first;
  c->end = it == map.end() ? 0 : it->second.first + it->second.second;
  return true;
}

}  // namespace

namespace vtab {

bool filterFromImage(ZTable* vt, ZCursor* c, int plan, sqlite3_value** argv, int& rc) {
  rc = SQLITE_OK;
  if (c->noImage || !imageFilters(vt, plan)) return false;
  int32_t const ix = plan & 0xff;
  if (plan != c->lastPlan) {
    c->lastPlan = plan;
    c->repeats = 0;
    c->image.reset();
  }
  if (!c->image) c->image = imageFor(vt, c, ix, plan);
  if (!c->image && ++c->repeats > (scanBeside(vt, c) ? 1 : loadAfter(vt))) {
    rc = loadImage(vt, c, plan);
    if (rc != SQLITE_OK) return true;
  }
  if (!c->image || c->noImage) return false;
  s_index const& ip = vt->t->indexes[ix];
  int32_t const k = (plan >> 8) & 0xff;
  // The records whose parts match the values written exactly: all the
  // filter's rows, or more, which the evaluator checks again.
  int32_t const exact = exactKey(vt, c, ip, plan, argv);
  if (exact < 0) return false;
  if (!imagedRange(c, ip, exact, _GetTabBuff(c->slot))) {
    c->image.reset();
    return false;
  }
  // A point read finds one record.
  if ((plan & kPlanPoint) != 0 && exact == k) c->end = std::min(c->end, c->at + 1);
  c->fromImage = true;
  showImaged(c);
  return true;
}

bool scanFromImage(ZTable* vt, ZCursor* c, int plan) {
  if (!plainRead(vt)) return false;
  std::shared_ptr<TableImage> im = imageFor(vt, c, plan & 0xff, plan);
  if (!im) return false;
  c->image = std::move(im);
  c->fromImage = true;
  c->at = 0;
  c->end = int32_t(c->image->recnos.size());
  showImaged(c);
  return true;
}

bool takeOverScan(ZTable* vt, ZCursor* c) {
  if (!c->scanning || c->eof || !plainRead(vt)) return false;
  std::shared_ptr<TableImage> im = imageFor(vt, c, c->plan & 0xff, c->plan);
  if (!im) return false;
  // The record the cursor stands on, found in the image (read in the same
  // order of the same index): the rows after it are the scan's rest. One
  // gone meanwhile leaves the scan to the database.
  auto const here = std::find(im->recnos.begin(), im->recnos.end(), c->recno);
  if (here == im->recnos.end()) return false;
  dropDbCursor(c);
  c->scanning = false;
  c->image = std::move(im);
  c->fromImage = true;
  // The evaluator moves on from it (nextFromImage).
  c->at = int32_t(here - c->image->recnos.begin());
  c->end = int32_t(c->image->recnos.size());
  return true;
}

void nextFromImage(ZCursor* c) {
  ++c->at;
  showImaged(c);
}

}  // namespace vtab

}  // namespace qengine
