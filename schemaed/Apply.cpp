// Applying the table being edited: the form's lines build a new table
// under the temporary name '2' + the table's first 9 characters, its
// references are checked, and the local library's conversion puts it in
// the old table's place (name and slot), copying the records when there
// are any. Whether records are copied is decided by the table's own count,
// never by a count in the form; and the old table goes only once the new
// one has taken its place, so nothing is lost when a step fails.
//
// The update's window speaks the designer's language (its own texts are
// Spanish literals, as all of the designer's), beside the local library's
// reports. A schema that another process holds is said to be in use before
// anything is built.
#include "Designer.h"

#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/FormRun.h>
#include <zeph/Proc.h>
#include <zeph/Records.h>
#include <zeph/Wi.h>

#include <zfound/Expr.h>
#include <zfound/Format.h>
#include <zfound/Message.h>
#include <zfound/InCheck.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace schemaed {

namespace {

Designer* updating = nullptr;
int updateWindow = -1;

// A text on the update window; a tab goes to the next multiple of 8 (the
// window would show it as '?').
void say(std::string const& text) {
  if (updateWindow < 0) return;
  std::string shown;
  for (char c : text) {
    if (c == '\n') {
      shown += c;
      continue;
    }
    size_t col = shown.size() - (shown.rfind('\n') == std::string::npos ? 0 : shown.rfind('\n') + 1);
    if (c == '\t')
      shown.append(8 - col % 8, ' ');
    else
      shown += c;
  }
  WiSwitchTo(updateWindow);
  WiPrintf("%s\n", shown.c_str());
  WiFlush();
}

// `text` in at most two lines of at most `width` characters, broken at
// blanks.
std::string wrapped(std::string const& text, size_t width) {
  std::string out, line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      if (!out.empty()) return out + line;
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word.substr(0, width);
  }
  return out + line;
}

// A text of the update's window, `format` filled with `a`.
template <class... A>
std::string said(char const* format, A const&... a) {
  return toCharPtr(formatText(format, a...));
}

constexpr char kUpdating[] = "Actualizacion de Tabla";
constexpr char kWait[] = "Un momento...";
constexpr char kPressKey[] = "Presione una tecla";
constexpr char kConvError[] = "Error:";
constexpr char kRetryForce[] = "Desea reintentar forzando?";
constexpr char kNoFields[] = "La tabla no tiene campos.";
constexpr char kNoTempTable[] = "No se pudo crear la tabla temporaria '%s' (IoErrno=%d).";
constexpr char kNoField[] = "No se pudo agregar el campo '%s' (IoErrno=%d).";
constexpr char kNoIndex[] = "No se pudo crear el indice '%s' (IoErrno=%d).";
constexpr char kNoIndexField[] = "No se pudo agregar el campo de indice '%s' (IoErrno=%d).";
constexpr char kBadExpr[] = "Expresion invalida: %s";
constexpr char kBadCheck[] = "Verificacion invalida: %s";
constexpr char kBadRefs[] = "Verificaciones incorrectas: la tabla no se actualizo.";

int32_t typeCode(char letter) {
  switch (letter) {
    case 'N': return 0;
    case 'C': return 1;
    case 'D': return 2;
    case 'T': return 3;
    case 'F': return 4;
    case 'B': return 5;
    default: return -1;
  }
}

}  // namespace

bool parseKeys(std::string const& text, std::vector<KeyPart>& out) {
  size_t at = 0;
  while (at < text.size()) {
    // Commas inside parentheses belong to the part.
    size_t end = at;
    int depth = 0;
    while (end < text.size() && (text[end] != ',' || depth > 0)) {
      if (text[end] == '(') ++depth;
      if (text[end] == ')') --depth;
      ++end;
    }
    std::string item = text.substr(at, end - at);
    KeyPart k;
    size_t i = item.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    size_t j = i;
    while (j < item.size() && (std::isalnum(static_cast<unsigned char>(item[j])) || item[j] == '_')) ++j;
    k.name = item.substr(i, j - i);
    for (char& c : k.name) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (k.name.empty()) return false;
    if (j < item.size() && item[j] == '(') {
      size_t close = item.find(')', j);
      if (close == std::string::npos) return false;
      std::string inner = item.substr(j + 1, close - j - 1);
      size_t comma = inner.find(',');
      if (comma == std::string::npos) {
        k.length = std::atoi(inner.c_str());
      } else {
        k.offset = std::atoi(inner.substr(0, comma).c_str());
        k.length = std::atoi(inner.substr(comma + 1).c_str());
      }
      if (k.length <= 0 || k.offset < 0) return false;
      j = close + 1;
    }
    for (; j < item.size(); ++j) {
      char c = char(std::toupper(static_cast<unsigned char>(item[j])));
      if (c == 'D')
        k.flags |= 1;
      else if (c == 'N')
        k.flags |= 2;
      else if (c != ' ' && c != 'A')
        return false;
    }
    out.push_back(k);
    at = end + 1;
  }
  return !out.empty();
}

// The conversion's reports: an error is shown and marked (the conversion
// stops); information is shown.
int32_t convMessage(char const* text) {
  say(said(kConvError) + "\n\t " + (text ? text : "") + "\n");
  if (updating) {
    updating->convError_ = true;
    updating->convErrorText_ = text ? text : "";
  }
  return 1;
}

void convProgress(char const* text) { say(text ? text : ""); }

int32_t Designer::buildTable(std::string const& name, std::string& error) {
  // The field lines with a name, in order: a line whose name was emptied
  // (the way to take a field out) is passed over, never the lines after it.
  int32_t rows = FmLines(form_, n_.flines);
  std::vector<int32_t> lines;
  for (int32_t l = 0; l < rows; ++l)
    if (*FmGetLine(form_, n_.fname, l)) lines.push_back(l);
  int32_t nf = int32_t(lines.size());
  if (nf == 0) {
    error = said(kNoFields);
    return -1;
  }
  int32_t t = CreateTable(schema_, name.c_str(), getText(n_.tdescr, 0).c_str(), 0, 0, nf);
  if (t < 0) {
    error = said(kNoTempTable, name.c_str(), int32_t(_io_errno_));
    return -1;
  }
  auto fail = [&](std::string const& why) {
    error = why;
    DeleteTable(t);
    return -1;
  };
  for (int32_t l : lines) {
    std::string fname = FmGetLine(form_, n_.fname, l);
    std::string type = FmGetLine(form_, n_.ftype, l);
    int32_t code = type.empty() ? -1 : typeCode(type[0]);
    if (code < 0) return fail(said(kNoField, fname.c_str(), int32_t(0)));
    LineAttrs const& a = attrs_[size_t(l)];
    int32_t flags = *FmGetLine(form_, n_.fnull, l) ? 1 : 0;
    if (a.cdigit == "S") flags |= 4;
    if (a.cdigit == "-") flags |= 8;
    if (a.cdigit == "/") flags |= 16;
    std::string mask = a.mask;
    if (!mask.empty() && mask[0] == '$') mask = std::string(1, '\1') + mask.substr(1);
    if (!mask.empty()) flags |= 2;
    int32_t len = std::atoi(FmGetLine(form_, n_.flen, l));
    int32_t dec = std::atoi(FmGetLine(form_, n_.fdec, l));
    int32_t dim = std::atoi(FmGetLine(form_, n_.fdim, l));
    if (AddTabField(t, fname.c_str(), getText(n_.fdescr, l).c_str(), dim, code, 65535, len, dec, flags, nullptr,
                    mask.empty() ? nullptr : mask.c_str()) < 0)
      return fail(said(kNoField, fname.c_str(), int32_t(_io_errno_)));
  }
  int32_t irows = FmLines(form_, n_.ilines);
  for (int32_t l = 0; l < irows; ++l) {
    std::string iname = FmGetLine(form_, n_.iname, l);
    std::string keys = getText(n_.ikeys, l);
    // Likewise an index line without a name or without key fields.
    if ((l > 0 && iname.empty()) || keys.empty()) continue;
    bool unique = l == 0 || *FmGetLine(form_, n_.iuniq, l);
    std::string ixName = l == 0 ? primaryName_ : iname;
    std::vector<KeyPart> parts;
    if (!parseKeys(keys, parts)) return fail(said(kNoIndexField, keys.c_str(), int32_t(0)));
    int32_t ix = CreateIndex(t, ixName.c_str(), unique ? 1 : 0, 1);
    if (ix < 0) return fail(said(kNoIndex, ixName.c_str(), int32_t(_io_errno_)));
    for (KeyPart const& k : parts) {
      int32_t fh = FindDbField(t, k.name.c_str());
      if (fh < 0 || AddIndField(ix, fh, k.flags, k.offset, k.length) != 0)
        return fail(said(kNoIndexField, k.name.c_str(), int32_t(_io_errno_)));
    }
    BuildIndex(ix, 64);
  }
  // The checks, once every field is there.
  for (int32_t i = 0; i < nf; ++i) {
    LineAttrs const& a = attrs_[size_t(lines[size_t(i)])];
    int32_t fh = (t & 0xffff00) | (i + 1);
    for (auto [text, isDefault] : {std::pair{a.deflt, true}, std::pair{a.relcheck, false}}) {
      if (text.empty()) continue;
      std::unique_ptr<Expr> e(DbExpr(fh, text.c_str(), nullptr));
      if (!e || (isDefault ? SetDeflt(fh, e.get()) : SetRelCheck(fh, e.get())) != 0) {
        FmErrorNo(form_, kMsgBadExpr, {text});
        return fail(said(kBadExpr, text.c_str()));
      }
    }
    if (a.ckind.empty()) continue;
    s_field const* old = a.from >= 0 ? _GetFldPtr(a.from) : nullptr;
    if (old && old->incheck && a.ckind == a.loadedKind && a.csumm == a.loadedSumm) {
      // Unchanged: the check as the table has it, even one the zone
      // cannot restate.
      if (SetInCheck(fh, old->incheck) != 0) return fail(said(kBadCheck, a.csumm.c_str()));
      continue;
    }
    std::string why;
    std::unique_ptr<InCheck> c(parseCheck(a.ckind[0], a.csumm, fh, why));
    // The local library keeps value lists only.
    if (c && SetInCheck(fh, c.get()) != 0) why = a.ckind == "T" ? "la tabla no la guarda" : a.csumm;
    if (!c || !why.empty()) {
      FmErrorNo(form_, kMsgBadCheck, {why});
      // The form's message says why, in the form's words; the window names
      // the check.
      return fail(said(kBadCheck, a.csumm.c_str()));
    }
  }
  return t;
}

// Every check of another table that looks its value up in the table being
// replaced must still find what it names in the new one: its index, the
// description fields by name, and key fields of the index's types.
bool Designer::referencesHold(int32_t oldTable, int32_t newTable) {
  s_schema* sp = _GetSchPtr(schema_);
  s_table* nt = _GetTabPtr(newTable);
  int32_t oldSlot = dbTableSlot(oldTable), newSlot = dbTableSlot(newTable);
  for (int32_t s = 1; s <= kDbMaxTables; ++s) {
    s_table* t = sp->tables[s].tab;
    if (!t || s == oldSlot || s == newSlot || sp->tables[s].alias) continue;
    for (int32_t i = 0; i < t->d.nfields; ++i) {
      InCheck const* c = t->fields[i].incheck;
      if (!c || InCheckIsInList(c)) continue;
      int32_t ix = IntegrityIndex(c);
      if (ix < 0 || dbTableSlot(ix) != oldSlot) continue;
      int32_t n = dbLowByte(ix);
      if (n >= nt->nindexes || nt->indexes[n].d.nparts == 0) return false;
      s_index const& index = nt->indexes[n];
      for (int32_t d = 0; d < InCheckNDspFld(c); ++d) {
        s_field const* of = _GetFldPtr(IntegrityGetDspFld(c, d));
        if (!of || FindDbField(newTable, of->d.name) < 0) return false;
      }
      for (int32_t k = 0; k < InCheckNKeyVal(c) && k < index.d.nparts; ++k) {
        int32_t kf = IntegrityGetKeyFld(c, k);
        if (kf < 0) continue;
        s_field const* f = _GetFldPtr(kf);
        s_field const* pf = _GetFldPtr(dbKeyPartField(newTable, index.parts[k]));
        if (!f || !pf || f->d.type != pf->d.type) return false;
      }
    }
  }
  return true;
}

bool Designer::apply() {
  if (table_ < 0 || schema_ < 0) {
    FmErrorNo(form_, kMsgNoTable);
    return false;
  }
  if (consulting_) {
    FmErrorNo(form_, kMsgExclusiveOnly);
    return false;
  }
  keepAttrs();
  s_table* old = _GetTabPtr(table_);
  std::string name = old->d.name;
  // The change needs the schema alone: held by another process, it is in
  // use, and nothing is built. Taken here, it is given back afterwards
  // unless the designer held it already.
  if (!exclusive_ && LockSchema(schema_, 3) != 0) {
    s_schema* sp = _GetSchPtr(schema_);
    FmErrorNo(form_, kMsgLocked, {sp ? sp->d.name : ""});
    return false;
  }
  struct GiveBack {
    bool keep;
    int32_t schema;
    ~GiveBack() {
      if (!keep) FreeSchema(schema);
    }
  } giveBack{exclusive_, schema_};
  updateWindow = WiCreate(0, 4, 6, 10, 64, 242, said(kUpdating).c_str(), 0);
  WiWrap(1);
  updating = this;
  std::string temp = "2" + name.substr(0, 9);
  // A table of that name is what an earlier run left behind.
  if (int32_t stale = FindDbTable(schema_, temp.c_str()); stale >= 0) DeleteTable(stale);
  bool ok = false;
  std::string error;
  int32_t nt = buildTable(temp, error);
  if (nt < 0) {
    say(error);
  } else if (!referencesHold(table_, nt)) {
    DeleteTable(nt);
    FmErrorNo(form_, kMsgBadRefs);
    say(said(kBadRefs));
  } else {
    for (int32_t i = 0; old->d.privs && i < old->d.nprivs; ++i) {
      int32_t e = old->d.privs[i];
      _AddGrantPrivilege(nt, dbPrivBits(e), dbPrivId(e), dbPrivType(e));
    }
    int32_t records = TabNRecords(table_);
    convError_ = false;
    say(said(kWait));
    int32_t r = ConvertTable(table_, nt, records == 0 ? 1 : 0, 0, convMessage, convProgress, 256, 32, 1);
    // The question covers the window's report: it repeats why it is asked.
    if (r != 0 && records > 0 && convError_ &&
        question(wrapped(convErrorText_, 60) + "\n" + said(kRetryForce), "OK", "Cancelar", false))
      r = ConvertTable(table_, nt, 1, 0, convMessage, convProgress, 256, 32, 1);
    if (r != 0) {
      if (int32_t left = FindDbTable(schema_, temp.c_str()); left >= 0) DeleteTable(left);
    }
    ok = r == 0;
  }
  _WriteSchema(schema_);
  // On the window's last row, its frame (screen row 14).
  WiSwitchTo(updateWindow);
  WiMoveTo(10, 1);
  WiSetAttr(512);
  WiPrintf("%s", said(kPressKey).c_str());
  WiSetAttr(0);
  WiFlush();
  WiGetc();
  WiDelete(updateWindow);
  updateWindow = -1;
  updating = nullptr;
  if (ok) {
    loadTable(FindDbTable(schema_, name.c_str()));
    FmMessageNo(form_, kMsgUpdated, {name});
  } else {
    FmErrorNo(form_, kMsgNotUpdated, {name});
  }
  return ok;
}

}  // namespace schemaed
