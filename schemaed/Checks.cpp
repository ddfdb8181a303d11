// Value checks as the attribute zone shows them, and read back from it.
//
// A value list: [not ] ("v1": "d1", "v2", ...) — each value in double
// quotes, with its quoted description after ':' when it has one.
// A check in another table: [not ] table [by index] [(k1, k2)] [: d | :
// (d1, d2)] — the key values are fields of this table by name, constants
// in double quotes or "$name" for an environment variable; the description
// fields are fields of the other table. The value itself is looked up as
// the index's last key part.
#include "Designer.h"

#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Records.h>

#include <zfound/AnyValue.h>
#include <zfound/Date.h>
#include <zfound/InCheck.h>
#include <zfound/Num.h>
#include <zfound/String.h>
#include <zfound/Time.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace schemaed {

namespace {

// Appends `part`, false when the summary would pass its limit.
bool add(std::string& out, std::string const& part) {
  // The length is checked before anything is appended, so a part that would not fit is never
  // added. For example, with kSummaryMax 1023 and `out` at 1020 characters, a 4-character part is
  // refused and `out` keeps its 1020 characters.
  if (out.size() + part.size() > kSummaryMax) return false;
  out += part;
  return true;
}

// Puts a backslash before each '"' and '\\' so that tokens() can read the text back: a"b becomes
// "a\"b".
std::string quoted(std::string const& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A missing, void or null value shows as "". A text starting with byte 1 shows as '$' plus the
// rest, unquoted, which reverses what constant() builds from "$name". Any other value is shown
// quoted.
std::string valueText(AnyValue const* v) {
  if (!v || v->deref().isVoid() || v->deref().isNull()) return "\"\"";
  String s = toString(v->deref());
  char const* t = toCharPtr(s);
  if (t && t[0] == 1) return std::string("$") + (t + 1);
  return quoted(t ? t : "");
}

// A negative handle, an unknown field or a field without a name gives "".
std::string fieldName(int32_t h) {
  s_field const* f = h >= 0 ? _GetFldPtr(h) : nullptr;
  return f && f->d.name ? f->d.name : "";
}

// The tokens of a summary: words, quoted texts (kept with their quotes),
// "$name" and the characters ( ) , :.
std::vector<std::string> tokens(std::string const& s, bool& ok) {
  std::vector<std::string> out;
  ok = true;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '"') {
      // The escaping backslashes are dropped but the surrounding quotes are kept, so "a\"b" gives
      // the token "a"b" and isQuoted() still matches it. If the closing quote is missing, `ok` is
      // set false and only the tokens read so far are returned.
      std::string t = "\"";
      ++i;
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        t += s[i++];
      }
      if (i >= s.size()) {
        ok = false;
        return out;
      }
      ++i;
      out.push_back(t + "\"");
    } else if (std::strchr("(),:", c)) {
      out.emplace_back(1, c);
      ++i;
    } else {
      // A word runs up to the next blank, quote or punctuation character, so not("a") gives the
      // tokens not, (, "a" and ).
      size_t b = i;
      while (i < s.size() && !std::strchr(" \t\"(),:", s[i])) ++i;
      out.push_back(s.substr(b, i - b));
    }
  }
  return out;
}

// Only the first character is tested, because tokens() only makes a quoted token that also ends
// with a quote.
bool isQuoted(std::string const& t) { return t.size() >= 2 && t.front() == '"'; }

// The value of a constant for a field of type code `type`.
AnyValue constant(std::string const& t, int32_t type) {
  // For every type, "$name" becomes byte 1 followed by name. Otherwise the quotes are stripped and
  // the text is converted by type code: 0 via toNum; 2 to a date unless it is "today"; 3 to a time
  // unless it is "hour"; 5 to true only for "true" or "1"; any other code keeps it as text.
  if (!t.empty() && t[0] == '$') return AnyValue(String((std::string(1, '\1') + t.substr(1)).c_str()));
  std::string v = isQuoted(t) ? t.substr(1, t.size() - 2) : t;
  switch (type) {
    case 0: return AnyValue(toNum(AnyValue(String(v.c_str()))));
    case 2: return v == "today" ? AnyValue(String("today")) : AnyValue(Date(v.c_str()));
    case 3: return v == "hour" ? AnyValue(String("hour")) : AnyValue(Time(v.c_str()));
    case 5: return AnyValue(v == "true" || v == "1");
    default: return AnyValue(String(v.c_str()));
  }
}

// parseCheck takes a key that starts with a letter or '_' as a field name of this table, and any
// other key as a constant.
bool isWord(std::string const& t) {
  return !t.empty() && (std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_');
}

}  // namespace

bool checkSummary(InCheck const* check, int32_t table, std::string& out) {
  out.clear();
  // A null check has an empty summary and still counts as success.
  if (!check) return true;
  bool ok = true;
  if (InCheckIsNegated(check)) ok = add(out, "not ");
  if (InCheckIsInList(check)) {
    ok = ok && add(out, "(");
    int32_t n = InCheckNKeyVal(check);
    for (int32_t i = 0; ok && i < n; ++i) {
      // Items after the first start with ", ". A description is added after ':' only when it is
      // non-null, non-void and non-empty, e.g. ("x":"d", "y").
      std::string item = (i ? ", " : "") + valueText(InCheckGetKeyVal(check, i));
      AnyValue const* d = InCheckGetDspVal(check, i);
      String dt = d && !d->deref().isNull() && !d->deref().isVoid() ? toString(d->deref()) : String();
      if (!dt.isNull() && *toCharPtr(dt)) item += ":" + quoted(toCharPtr(dt));
      ok = add(out, item);
    }
    ok = ok && add(out, ")");
  } else {
    // The check's index handle gives the other table through its 0xffff00 bits and the index
    // number through its low byte.
    int32_t ix = IntegrityIndex(check);
    s_table* rt = ix >= 0 ? _GetTabPtr(ix & 0xffff00) : nullptr;
    if (!rt) {
      // An unknown table gives an empty summary, yet the call returns true.
      out.clear();
      return true;
    }
    ok = ok && add(out, rt->d.name);
    int32_t n = dbLowByte(ix);
    // Index 0 is never named. parseCheck without "by" uses the table handle's 0xffff00 bits, so a
    // bare table name reads back the same way.
    if (n > 0 && n < rt->nindexes && rt->indexes[n].d.name)
      ok = ok && add(out, std::string(" by ") + rt->indexes[n].d.name);
    int32_t nkeys = InCheckNKeyVal(check);
    if (nkeys > 0) {
      ok = ok && add(out, " (");
      for (int32_t i = 0; ok && i < nkeys; ++i) {
        int32_t fh = IntegrityGetKeyFld(check, i);
        // A key bound to a field of this table shows that field's name; otherwise it shows its
        // constant value.
        std::string item = fh >= 0 ? fieldName(fh) : valueText(InCheckGetKeyVal(check, i));
        ok = add(out, (i ? ", " : "") + item);
      }
      ok = ok && add(out, ")");
    }
    // The first description field is the index's last key part, which the
    // summary does not name.
    std::vector<std::string> dsp;
    int32_t ndsp = InCheckNDspFld(check);
    // parseCheck always adds the index's last key field as the first description, so that field is
    // skipped here. Each remaining name follows ':' on its own, or in parentheses when there are
    // several: ":a" or ":(a, b)".
    s_index const* index = n < rt->nindexes ? &rt->indexes[n] : nullptr;
    int32_t last = index && index->d.nparts ? dbKeyPartField(ix, index->parts[index->d.nparts - 1]) : -1;
    for (int32_t i = 0; i < ndsp; ++i) {
      int32_t fh = IntegrityGetDspFld(check, i);
      if (i == 0 && fh == last) continue;
      if (fh >= 0) dsp.push_back(fieldName(fh));
    }
    if (dsp.size() == 1) ok = ok && add(out, ":" + dsp[0]);
    if (dsp.size() > 1) {
      std::string list = ":(";
      for (size_t i = 0; i < dsp.size(); ++i) list += (i ? ", " : "") + dsp[i];
      ok = ok && add(out, list + ")");
    }
  }
  (void)table;
  // After any overflow the whole summary is dropped, so a cut-off text is never returned.
  if (!ok) out.clear();
  return ok;
}

InCheck* parseCheck(char kind, std::string const& summary, int32_t field, std::string& error) {
  bool ok = true;
  std::vector<std::string> t = tokens(summary, ok);
  if (!ok) {
    error = "comillas sin cerrar";
    return nullptr;
  }
  size_t at = 0;
  auto peek = [&](char const* s) { return at < t.size() && t[at] == s; };
  bool negated = false;
  // A leading not or NOT negates either kind of check.
  if (at < t.size() && (t[at] == "not" || t[at] == "NOT")) negated = true, ++at;
  s_field const* own = _GetFldPtr(field);
  if (!own) {
    error = "campo";
    return nullptr;
  }
  if (kind == 'L') {
    if (!peek("(")) {
      error = "falta '('";
      return nullptr;
    }
    ++at;
    std::vector<std::pair<std::string, std::string>> items;
    while (at < t.size() && !peek(")")) {
      std::string v = t[at++];
      std::string d;
      if (peek(":")) {
        ++at;
        if (at >= t.size() || !isQuoted(t[at])) {
          error = "descripcion";
          return nullptr;
        }
        d = t[at].substr(1, t[at].size() - 2);
        ++at;
      }
      items.emplace_back(v, d);
      if (peek(","))
        ++at;
      else if (!peek(")")) {
        error = "falta ','";
        return nullptr;
      }
    }
    // The list must close with ")" as the very last token and hold at least one item. For example,
    // ("a") x fails here on the trailing x.
    if (!peek(")") || at + 1 != t.size() || items.empty()) {
      error = "lista";
      return nullptr;
    }
    // The unique_ptr deletes the partly built check on every error return, and release() passes
    // ownership to the caller. Each value is converted to the field's own type, and an item with
    // no description still adds an empty text, so values and descriptions stay paired by position.
    std::unique_ptr<InCheck> c(CreateInList(int32_t(items.size()), negated ? 1 : 0));
    for (auto const& [v, d] : items) {
      AnyValue value = constant(v, own->d.type);
      AnyValue descr{String(d.c_str())};
      if (!c || AddInCheckKeyVal(c.get(), &value) != 0 || AddInCheckDspVal(c.get(), &descr) != 0) {
        error = v;
        return nullptr;
      }
    }
    return c.release();
  }
  // A check in another table.
  if (at >= t.size() || !isWord(t[at])) {
    error = "tabla";
    return nullptr;
  }
  std::string tname = t[at++];
  // The field handle masked to 0xffff00 serves as this table, and masked further to 0xff0000 as
  // the scope in which the other table's name is searched.
  int32_t thisTable = field & 0xffff00;
  int32_t rt = FindDbTable(thisTable & 0xff0000, tname.c_str());
  if (rt < 0) {
    error = "tabla " + tname;
    return nullptr;
  }
  // Without "by", the index is the table handle with its low byte cleared, which checkSummary
  // shows without a "by" part.
  int32_t ix = rt & 0xffff00;
  if (at < t.size() && t[at] == "by") {
    ++at;
    if (at >= t.size()) {
      error = "indice";
      return nullptr;
    }
    ix = FindDbIndex(rt, t[at].c_str());
    if (ix < 0) {
      error = "indice " + t[at];
      return nullptr;
    }
    ++at;
  }
  s_table* target = _GetTabPtr(rt);
  s_index const* index = dbLowByte(ix) < target->nindexes ? &target->indexes[dbLowByte(ix)] : nullptr;
  // The index must have key parts, because its last part is the value being checked.
  if (!index || index->d.nparts == 0) {
    error = "indice de " + tname;
    return nullptr;
  }
  std::vector<std::string> keys, dsp;
  // Commas between keys are optional. A list that never closes is an error.
  if (peek("(")) {
    ++at;
    while (at < t.size() && !peek(")")) {
      keys.push_back(t[at++]);
      if (peek(",")) ++at;
    }
    if (!peek(")")) {
      error = "falta ')'";
      return nullptr;
    }
    ++at;
  }
  if (peek(":")) {
    ++at;
    if (peek("(")) {
      ++at;
      while (at < t.size() && !peek(")")) {
        dsp.push_back(t[at++]);
        if (peek(",")) ++at;
      }
      if (!peek(")")) {
        error = "falta ')'";
        return nullptr;
      }
      ++at;
    } else if (at < t.size()) {
      dsp.push_back(t[at++]);
    }
  }
  // The first token left over is reported as the error.
  if (at != t.size()) {
    error = t[at];
    return nullptr;
  }
  // One key is needed per index part except the last: a 3-part index needs exactly 2 keys, e.g.
  // (a, b).
  if (int32_t(keys.size()) + 1 != index->d.nparts) {
    error = "claves de " + tname;
    return nullptr;
  }
  // The value is the index's last key part: of the field's type and length.
  int32_t last = dbKeyPartField(ix, index->parts[index->d.nparts - 1]);
  s_field const* lf = last >= 0 ? _GetFldPtr(last) : nullptr;
  // The checked value must fit this field, so the last key part's field must have the same type
  // and length.
  if (!lf || lf->d.type != own->d.type || lf->d.len != own->d.len) {
    error = "tipo de la clave";
    return nullptr;
  }
  // The description count is one more than the names given, because `last` is always stored first.
  std::unique_ptr<InCheck> c(CreateIntegrity(ix, int32_t(keys.size()), int32_t(dsp.size()) + 1, negated ? 1 : 0));
  if (!c) {
    error = "verificacion";
    return nullptr;
  }
  AddInCheckDspFld(c.get(), last);
  for (std::string const& d : dsp) {
    int32_t dh = FindDbField(rt, d.c_str());
    if (dh < 0) {
      error = d + " (" + tname + ")";
      return nullptr;
    }
    AddInCheckDspFld(c.get(), dh);
  }
  for (size_t k = 0; k < keys.size(); ++k) {
    std::string const& key = keys[k];
    // Keys pair with the index parts in order. A word must be a field of this table with the same
    // type as its key part (not compared when that part's field is unknown). Anything else becomes
    // a constant of the key part's type, or of type code 1, which constant() keeps as text.
    int32_t kh = dbKeyPartField(ix, index->parts[k]);
    s_field const* kf = kh >= 0 ? _GetFldPtr(kh) : nullptr;
    if (isWord(key)) {
      int32_t fh = FindDbField(thisTable, key.c_str());
      s_field const* of = fh >= 0 ? _GetFldPtr(fh) : nullptr;
      if (!of || (kf && of->d.type != kf->d.type)) {
        error = key;
        return nullptr;
      }
      AddInCheckKeyFld(c.get(), fh);
    } else {
      AnyValue v = constant(key, kf ? kf->d.type : 1);
      AddInCheckKeyVal(c.get(), &v);
    }
  }
  return c.release();
}

}  // namespace schemaed
