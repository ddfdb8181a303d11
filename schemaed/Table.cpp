// The designer's tables in the form: the table-options menu, loading a
// table into the field and index lines, the checks made as lines are
// left, field renames and attributes copied from other tables.
#include "Designer.h"

#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/FormRun.h>
#include <zeph/Proc.h>
#include <zeph/Records.h>

#include <zfound/Expr.h>
#include <zfound/String.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace schemaed {

namespace {

// Folds every character with std::tolower on the byte cast to unsigned char, so bytes above 127
// never reach it as negative values. Table, field and index names are folded this way before they
// are checked, compared or stored.
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Like lower, but folding to capitals; used on the one-letter answers (type, null, unique, check
// digit, check kind) so that "s" and "S" are taken alike.
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A name the library takes: a letter or '_', then letters, digits and '_',
// at most 10 characters.
bool plainName(std::string const& s) {
  // An empty name or one over 10 characters fails before any character is read, so s[0] below
  // always exists; "cliente_id1" (11 characters) is refused here.
  if (s.empty() || s.size() > 10) return false;
  // The first character must be a letter or '_': "1abc" fails, "_x" passes.
  if (!std::isalpha(static_cast<unsigned char>(s[0])) && s[0] != '_') return false;
  // Every character, the first included, must be a letter, digit or '_': "a-b" fails at the '-'.
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// Digits only, at most 6 of them, so atoi cannot overflow (999999 at most) and no sign is ever
// accepted. `out` is written even when the range test then fails: number("40", 1, 28, out) leaves
// out at 40 and returns false.
bool number(std::string const& s, int32_t lo, int32_t hi, int32_t& out) {
  if (s.empty() || s.size() > 6) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  out = std::atoi(s.c_str());
  return out >= lo && out <= hi;
}

// Type codes 0 to 5 in the order N, C, D, T, F, B, the same order as the letter string in
// recomputeSize, whose position in that string is the code passed to CalcItype. Any other code
// gives '?', on which copyAttributes stops.
char typeLetter(int32_t type) {
  switch (type) {
    case 0: return 'N';
    case 1: return 'C';
    case 2: return 'D';
    case 3: return 'T';
    case 4: return 'F';
    case 5: return 'B';
    default: return '?';
  }
}

// Each of the low four bits lights the letter of "idus" at its own position, the others stay '-':
// bits 5 (0101) give "i-u-". Bits above 15 are ignored.
std::string privText(int32_t bits) {
  if (!(bits & 15)) return "----";
  std::string out = "----";
  char const letters[] = "idus";
  for (int b = 0; b < 4; ++b)
    if (bits & (1 << b)) out[size_t(b)] = letters[b];
  return out;
}

// The key fields of index `ix` of table `t` as the index lines show them:
// "name", "name(length)" or "name(offset, length)" for part of a text
// field, " D" when descending and " N" for the null flag.
std::string keysText(s_table const* t, s_index const& ix) {
  std::string out;
  // Each key part becomes one comma-separated item, in the index's own part order.
  for (int32_t p = 0; p < ix.d.nparts; ++p) {
    s_index_field const& part = ix.parts[p];
    // The low byte of the part's field is the field number counted from 1; one out of range is
    // shown as "?" and the other parts are still listed.
    int32_t n = dbLowByte(part.field);
    if (!out.empty()) out += ", ";
    if (n < 1 || n > t->d.nfields) {
      out += "?";
      continue;
    }
    s_field const& f = t->fields[n - 1];
    out += f.d.name;
    if (f.d.f_itype == DB_IT_TEXT) {
      // The part's offset relative to the field's start decides the form: for a text field at
      // offset 20 with length 30, a part at 20 of length 10 gives "(10)", a part at 25 of length 5
      // gives "(5, 5)", and a part at 20 of length 30 gives the bare name.
      int32_t off = int32_t(part.offset) - int32_t(f.d.offset);
      char buf[32];
      if (off == 0 && part.len < f.d.len) std::snprintf(buf, sizeof buf, "(%d)", int(part.len)), out += buf;
      if (off > 0) std::snprintf(buf, sizeof buf, "(%d, %d)", int(off), int(part.len)), out += buf;
    }
    if (part.flags & 1) out += " D";
    if (part.flags & 2) out += " N";
  }
  return out;
}

// The list of the schema's tables, "name : description": the handle of the
// one chosen, or -1 (none chosen, or no table to list).
int32_t chooseTable(s_schema* sp) {
  // Slots 1 to kDbMaxTables are scanned; empty slots, aliases and tables with flag bit 1 set are
  // left out. `handles` and `items` grow together, so the menu's choice c indexes both.
  std::vector<int32_t> handles;
  std::vector<std::string> items;
  for (int32_t s = 1; s <= kDbMaxTables; ++s) {
    s_table* t = sp->tables[s].tab;
    if (!t || sp->tables[s].alias || (t->d.flags & 1)) continue;
    char line[64];
    std::snprintf(line, sizeof line, "%-8.8s : %-37.37s", t->d.name, t->d.descr ? t->d.descr : "");
    handles.push_back(dbTableHandle(sp->handle, s));
    items.push_back(line);
  }
  if (items.empty()) return -1;
  int32_t c = FmPopUpMenu(3, 10, "Tablas", items);
  // A negative choice is the menu left without choosing.
  return c < 0 ? -1 : handles[size_t(c)];
}

// The name of field number n (from 1) of t; "" when there is none.
std::string fieldName(s_table const* t, int32_t n) {
  // Guards both the number's range and a null name, so callers can test the result with empty().
  return n >= 1 && n <= t->d.nfields && t->fields[n - 1].d.name ? t->fields[n - 1].d.name : "";
}

}  // namespace

// ---- the table field -------------------------------------------------------------

void Designer::tableField(int32_t key) {
  // The typed name is folded to lower case before the lookup; a name chosen from the list replaces
  // it as the table holds it.
  std::string name = lower(FmGet(form_, n_.table));
  if (key == FM_KEY_LIST) {
    if (!tableList()) return;
    name = FmGet(form_, n_.table);
  }
  if (name.empty()) return;
  if (schema_ < 0) {
    FmErrorNo(form_, kMsgNoSchema);
    return;
  }
  // Negative when the schema has no table of that name.
  int32_t t = FindDbTable(schema_, name.c_str());
  // The key code carries FM_KEY_ALT in its high byte and the letter in its low byte; either case
  // of 'r' shows the cross references, and only for a table that exists.
  if (key == ((FM_KEY_ALT << 8) | 'r') || key == ((FM_KEY_ALT << 8) | 'R')) {
    if (t >= 0) crossReferences(t);
    return;
  }
  // Leaving the field other than by Enter offers nothing for a name that
  // was there already.
  if (key != FM_KEY_ENTER && key != FM_KEY_LIST && (name == tableShown_ || (t >= 0 && t == table_))) return;
  // A missing table can only be created while the schema is held exclusively; otherwise only the
  // error is shown.
  if (t < 0) {
    if (!exclusive_)
      FmError(form_, "Tabla inexistente.");
    else if (question("Tabla inexistente.", "Crearla", "Cancelar", true) && createTable(name))
      return;
    // Not created: the field names the table in the form again.
    if (s_table* loaded = table_ >= 0 ? _GetTabPtr(table_) : nullptr) FmSet(form_, n_.table, loaded->d.name);
    return;
  }
  // An existing table always goes through its menu; nothing is loaded by just typing its name.
  tableMenu(t);
}

bool Designer::createTable(std::string const& name) {
  // Table names keep the same rule as field and index names: at most 10 characters of letters,
  // digits and '_'.
  if (!plainName(name)) {
    FmErrorNo(form_, kMsgBadValue);
    return false;
  }
  // The description field belongs to the table loaded before, if any.
  std::string descr = table_ < 0 ? getText(n_.tdescr, 0) : std::string();
  // The table is created with one placeholder field "0dummy", which loadTable and checkFromLists
  // leave out of their lines.
  int32_t t = CreateTable(schema_, name.c_str(), descr.c_str(), 0, 0, 1);
  // When either the table or its placeholder field cannot be made, a table that was created is
  // deleted again, so the schema is not left holding half of one.
  if (t < 0 || AddTabField(t, "0dummy", "", 0, 1, 65535, 1, 0, 0, nullptr, nullptr) < 0) {
    char text[128];
    std::snprintf(text, sizeof text, "Error creando tabla %s (IoErrno=%d).", name.c_str(), int(_io_errno_));
    if (t >= 0) DeleteTable(t);
    FmError(form_, text);
    return false;
  }
  // The schema is written before the new table is loaded into the form.
  _WriteSchema(schema_);
  loadTable(t);
  FmMessageNo(form_, kMsgTableCreated, {name});
  return true;
}

// Choices: 0 load, 1 rename, 2 documentation, 3 drop; a negative choice does nothing but reset the
// table field.
void Designer::tableMenu(int32_t table) {
  s_table* t = _GetTabPtr(table);
  std::string name = t ? t->d.name : "";
  int32_t c = FmPopUpMenu(12, 30, "Tabla: " + name, {"Cargar", "Renombrar", "Generar documentacion", "Borrar"});
  if (c == 0) {
    working(true);
    loadTable(table);
    working(false);
    return;
  }
  if (c == 2) notice("Not yet implemented.");
  // Rename and drop change the schema and so need exclusive_; loading does not.
  if (c == 1 || c == 3) {
    if (!exclusive_)
      FmErrorNo(form_, kMsgExclusiveOnly);
    else if (c == 1)
      renameTable(table);
    else
      dropTable(table);
  }
  // The field names the table the lines show, whatever was done to another.
  if (s_table* loaded = table_ >= 0 ? _GetTabPtr(table_) : nullptr) FmSet(form_, n_.table, loaded->d.name);
}

void Designer::renameTable(int32_t table) {
  s_table* t = _GetTabPtr(table);
  std::string from = t->d.name;
  // The new name is folded to lower case like typed table names.
  std::string to = lower(renameForm("a Tabla", from));
  // Renaming was given up: the field shows the loaded table's name again, or this table's when
  // none is loaded.
  if (to.empty()) {
    FmSet(form_, n_.table, table_ >= 0 ? _GetTabPtr(table_)->d.name : from.c_str());
    return;
  }
  if (!plainName(to)) {
    FmErrorNo(form_, kMsgBadValue);
    return;
  }
  // A name already used by another table is refused before the library is asked.
  if (FindDbTable(schema_, to.c_str()) >= 0) {
    FmErrorNo(form_, kMsgNameExists, {to});
    return;
  }
  int32_t r = RenameTable(table, to.c_str());
  // -2 gets the lock message; any other non-zero result gets the generic rename failure.
  if (r == -2) {
    FmErrorNo(form_, kMsgRenameLocked);
    return;
  }
  if (r != 0) {
    FmErrorNo(form_, kMsgRenameFailed, {from});
    return;
  }
  // The schema is written only after a successful rename.
  _WriteSchema(schema_);
  FmSet(form_, n_.table, to.c_str());
  FmMessageNo(form_, kMsgTableRenamed, {from, to});
}

void Designer::dropTable(int32_t table) {
  s_table* t = _GetTabPtr(table);
  std::string name = t->d.name;
  // A table that FindTabReference reports as referenced is refused before the confirmation is even
  // asked.
  if (FindTabReference(table) != -1) {
    FmErrorNo(form_, kMsgReferenced, {name});
    return;
  }
  if (!question("Elimina definitivamente la tabla?", "OK", "Cancelar", false)) return;
  if (DropTable(table) != 0) {
    FmErrorNo(form_, kMsgNotDropped, {name});
    return;
  }
  _WriteSchema(schema_);
  // The lines are cleared only when the dropped table is the one loaded.
  if (table == table_) clearTable();
  FmSet(form_, n_.table, "");
  FmMessageNo(form_, kMsgTableDropped, {name});
}

bool Designer::tableList() {
  if (schema_ < 0) {
    FmErrorNo(form_, kMsgNoSchema);
    return false;
  }
  // chooseTable gives -1 both for a cancelled menu and for a schema with no listable table.
  int32_t t = chooseTable(_GetSchPtr(schema_));
  if (t < 0) return false;
  // The line shows the name cut to 8 characters: the chosen one is taken
  // whole.
  FmSet(form_, n_.table, _GetTabPtr(t)->d.name);
  return true;
}

void Designer::crossReferences(int32_t table) {
  s_schema* sp = _GetSchPtr(schema_);
  s_table* own = _GetTabPtr(table);
  std::vector<std::string> lines;
  // Every field of this table, with the other tables that have a field of
  // the same name.
  for (int32_t i = 0; own && i < own->d.nfields; ++i) {
    char const* fname = own->fields[i].d.name;
    for (int32_t s = 1; s <= kDbMaxTables; ++s) {
      s_table* t = sp->tables[s].tab;
      if (!t || t == own || sp->tables[s].alias || (t->d.flags & 1)) continue;
      // A table counts when FindDbField finds a field of the same name in it.
      if (FindDbField(dbTableHandle(sp->handle, s), fname) < 0) continue;
      char line[80];
      std::snprintf(line, sizeof line, "%-15.15s : %s", fname, t->d.name);
      lines.push_back(line);
    }
  }
  // The field name comes first, padded to 15, so sorting groups the lines by field.
  std::sort(lines.begin(), lines.end());
  // An empty list still gets one blank line, so the menu opens and says there is nothing.
  if (lines.empty()) lines.push_back("");
  FmPopUpMenu(3, 10, "    Campo        :  Tabla  ", lines);
}

// ---- loading a table into the form ----------------------------------------------------

void Designer::clearTable() {
  // Resets every piece of state that belongs to a loaded table; the primary key's name goes back
  // to "primary".
  table_ = -1;
  primaryName_ = "primary";
  for (int32_t f : {n_.table, n_.tdescr, n_.tpriv, n_.nrecords}) FmSet(form_, f, "");
  FmClearLines(form_, n_.flines);
  FmClearLines(form_, n_.ilines);
  // attrs_ keeps its size (one entry per form line) and each entry returns to its default.
  attrs_.assign(attrs_.size(), LineAttrs());
  whole_.clear();
  // attrLine_ at -1 keeps keepAttrs from writing the zone's old text into a line.
  attrLine_ = -1;
  for (int32_t f : {n_.fmask, n_.fcdigit, n_.fdeflt, n_.fckind, n_.fcsumm, n_.frelcheck}) FmSet(form_, f, "");
  loaded_.clear();
}

void Designer::loadTable(int32_t table) {
  s_table* t = _GetTabPtr(table);
  if (!t) return;
  clearTable();
  table_ = table;
  FmSet(form_, n_.table, t->d.name);
  setText(n_.tdescr, 0, t->d.descr ? t->d.descr : "");
  FmSet(form_, n_.tpriv, privText(t->privg).c_str());
  FmSet(form_, n_.nrecords, std::to_string(TabNRecords(table)).c_str());
  // The form's field lines are a fixed number; the table's field count, placeholder included, is
  // compared with it.
  int32_t rows = FmLines(form_, n_.flines);
  if (t->d.nfields > rows) {
    // Lines the form cannot show would be lost at the next update.
    clearTable();
    FmError(form_, "La tabla tiene mas campos de los que muestra el formulario.");
    return;
  }
  int32_t line = 0;
  bool tooLong = false;
  for (int32_t i = 0; i < t->d.nfields && line < rows; ++i) {
    s_field const& f = t->fields[i];
    // The placeholder is skipped without using a line, so the shown lines stay packed from the
    // top.
    if (std::strcmp(f.d.name, "0dummy") == 0) continue;
    char letter = typeLetter(f.d.type);
    FmSetLine(form_, n_.fname, line, f.d.name);
    FmSetLine(form_, n_.ftype, line, std::string(1, letter).c_str());
    if (letter == 'N' || letter == 'C') FmSetLine(form_, n_.flen, line, std::to_string(f.d.len).c_str());
    if (f.d.dec) FmSetLine(form_, n_.fdec, line, std::to_string(f.d.dec).c_str());
    FmSetLine(form_, n_.fnull, line, (f.d.flags & 1) ? "S" : "");
    if (f.d.dim) FmSetLine(form_, n_.fdim, line, std::to_string(f.d.dim).c_str());
    setText(n_.fdescr, line, f.d.descr ? f.d.descr : "");
    recomputeSize(line);
    LineAttrs& a = attrs_[size_t(line)];
    // The table's handle bits with the low byte replaced by the field's number counted from 1
    // (placeholder included); fieldLineValue takes a negative `from` as a line not loaded from the
    // table.
    a.from = (table & 0xffff00) | (i + 1);
    a.loadedName = f.d.name;
    // A mask stored with a leading byte 1 is shown as "$" and the rest; attrAfter leaves masks
    // that begin with '$' uncompiled.
    if (f.d.mask && *f.d.mask) a.mask = f.d.mask[0] == 1 ? std::string("$") + (f.d.mask + 1) : f.d.mask;
    // The check-digit letter applies only to numbers without decimals: flag bits 4, 8 and 16 give
    // "S", "-" and "/", none of them "N".
    if (letter == 'N' && f.d.dec == 0)
      a.cdigit = (f.d.flags & 4) ? "S" : (f.d.flags & 8) ? "-" : (f.d.flags & 16) ? "/" : "N";
    if (f.deflt) a.deflt = toCharPtr(f.deflt->getExpr());
    if (f.check) a.relcheck = toCharPtr(f.check->getExpr());
    if (f.incheck) {
      a.ckind = InCheckIsInList(f.incheck) ? "L" : "T";
      // A summary that does not fit is reported once, after every line is loaded, not once per
      // field.
      if (!checkSummary(f.incheck, table, a.csumm)) tooLong = true;
    }
    // The kind and summary as loaded are kept beside the ones that may be edited.
    a.loadedSumm = a.csumm;
    a.loadedKind = a.ckind;
    ++line;
  }
  int32_t irows = FmLines(form_, n_.ilines);
  line = 0;
  // Indexes with no parts or with flag bit 2 set are not shown. Index 0 is the primary key:
  // labelled "<Primario>", always unique, its stored name kept in primaryName_.
  for (int32_t n = 0; n < t->nindexes && line < irows; ++n) {
    s_index const& ix = t->indexes[n];
    if (!ix.d.nparts || (ix.d.flags & 2)) continue;
    if (n == 0 && ix.d.name && *ix.d.name) primaryName_ = ix.d.name;
    FmSetLine(form_, n_.iname, line, n == 0 ? "<Primario>" : ix.d.name ? ix.d.name : "");
    FmSetLine(form_, n_.iuniq, line, n == 0 || (ix.d.flags & 1) ? "S" : "");
    setText(n_.ikeys, line, keysText(t, ix));
    ++line;
  }
  // With no index shown, the first line is still labelled as the primary key.
  if (line == 0) FmSetLine(form_, n_.iname, 0, "<Primario>");
  markPrimary();
  // The form's state as loaded is kept; renameField changes its name entry once a rename is in the
  // table.
  loaded_ = tableImage();
  if (tooLong) FmErrorNo(form_, kMsgSummaryTooLong);
}

void Designer::setText(int32_t field, int32_t line, std::string const& text) {
  // When the form shows something other than the text given, whole_ keeps the full text together
  // with what was shown; when they match, any old entry goes.
  FmSetLine(form_, field, line, text.c_str());
  std::string shown = FmGetLine(form_, field, line);
  if (shown == text)
    whole_.erase({field, line});
  else
    whole_[{field, line}] = {text, shown};
}

std::string Designer::getText(int32_t field, int32_t line) {
  std::string shown = FmGetLine(form_, field, line);
  auto it = whole_.find({field, line});
  // The full text comes back only while the shown text is still what setText left; once the user
  // has edited it, the shown text wins.
  return it != whole_.end() && it->second.second == shown ? it->second.first : shown;
}

// Marks the field lines that are key fields of the primary key (the first
// index line).
void Designer::markPrimary() {
  std::vector<KeyPart> parts;
  // The key text is read whole through getText; parseKeys's result is not tested, so only the
  // parts it yields are marked.
  parseKeys(getText(n_.ikeys, 0), parts);
  int32_t rows = FmLines(form_, n_.flines);
  for (int32_t l = 0; l < rows; ++l) {
    std::string name = lower(FmGetLine(form_, n_.fname, l));
    bool key = false;
    // Field-line names are folded to lower case before being matched to the key parts; an empty
    // line is never marked.
    for (KeyPart const& k : parts) key = key || (!name.empty() && k.name == name);
    FmSetLine(form_, n_.fkey, l, key ? "*" : "");
  }
}

void Designer::recomputeSize(int32_t line) {
  std::string type = FmGetLine(form_, n_.ftype, line);
  static char const kLetters[] = "NCDTFB";
  // A blank or unknown type letter blanks the size instead of computing one.
  char const* at = type.empty() ? nullptr : std::strchr(kLetters, type[0]);
  if (!at) {
    FmSetLine(form_, n_.fsize, line, "");
    return;
  }
  int32_t code = int32_t(at - kLetters);
  int32_t len = std::atoi(FmGetLine(form_, n_.flen, line));
  int32_t dim = std::atoi(FmGetLine(form_, n_.fdim, line));
  // Number lengths are capped at 28, the same limit fieldLineValue puts on them.
  if (code == 0 && len > 28) len = 28;
  int32_t itype = CalcItype(code, len);
  if (itype < 0) {
    FmSetLine(form_, n_.fsize, line, "");
    return;
  }
  // Element size times the dimension, a blank or zero dimension counting as 1; computed in 64
  // bits, so a dimension of 65535 cannot overflow it.
  int64_t size = int64_t(dbElemSize(uint16_t(itype), uint16_t(len))) * (dim > 0 ? dim : 1);
  FmSetLine(form_, n_.fsize, line, std::to_string(size).c_str());
}

// ---- field and index lines --------------------------------------------------------

int32_t Designer::fieldLineAfter(int32_t field, int32_t line) {
  // The type column uses the list key for its own menu, so only the other columns open the
  // attribute zone.
  if (FmLastKey(form_) == FM_KEY_LIST && field != n_.ftype) {
    // The list key on a field line opens its attributes, once what was
    // typed in the field passes the checks that leaving it makes (a name
    // changed is renamed in the table first).
    if (!*FmGetLine(form_, n_.fname, line)) return -1;
    // The line's value must pass the same checks as when the field is left before the cursor moves
    // to the mask field.
    if (fieldLineValue(field, line) != 0) return -1;
    FmGoTo(form_, n_.fmask, 0);
    return 0;
  }
  return fieldLineValue(field, line);
}

int32_t Designer::fieldLineValue(int32_t field, int32_t line) {
  int32_t key = FmLastKey(form_);
  std::string v = FmGetLine(form_, field, line);
  if (field == n_.fname) {
    // Clearing a name only refreshes the primary-key marks.
    if (v.empty()) {
      markPrimary();
      return 0;
    }
    std::string name = lower(v);
    if (!plainName(name)) {
      FmErrorNo(form_, kMsgBadValue);
      return -1;
    }
    int32_t rows = FmLines(form_, n_.flines);
    // Duplicates are found case-insensitively against every other line.
    for (int32_t l = 0; l < rows; ++l)
      if (l != line && lower(FmGetLine(form_, n_.fname, l)) == name) {
        FmErrorNo(form_, kMsgDupField, {name});
        return -1;
      }
    FmSetLine(form_, field, line, name.c_str());
    LineAttrs& a = attrs_[size_t(line)];
    // A loaded line whose name changed is renamed in the table; a new line with no type yet takes
    // its attributes from another table that has a field of that name.
    if (!a.loadedName.empty() && a.loadedName != name)
      renameField(line, a.loadedName, name);
    else if (a.from < 0 && !*FmGetLine(form_, n_.ftype, line))
      copyAttributes(line, name);
    markPrimary();
    return 0;
  }
  if (field == n_.ftype) {
    if (key == FM_KEY_LIST) {
      // The chosen word's first letter becomes the type: "Date" gives "D".
      std::vector<std::string> types = {"Num", "Char", "Date", "Time", "Flt", "Bool"};
      int32_t c = FmPopUpMenu(5, 25, "Tipo", types);
      if (c < 0) return -1;
      v = types[size_t(c)].substr(0, 1);
    }
    v = upper(v);
    if (v.size() != 1 || !std::strchr("NCDTFB", v[0])) {
      FmErrorNo(form_, kMsgBadType);
      return -1;
    }
    FmSetLine(form_, field, line, v.c_str());
    // D, T, F and B carry no length, and only N keeps decimals, so stale values are cleared at
    // once.
    if (std::strchr("DTFB", v[0])) FmSetLine(form_, n_.flen, line, "");
    if (v[0] != 'N') FmSetLine(form_, n_.fdec, line, "");
    recomputeSize(line);
    if (key == FM_KEY_LIST) return -1;
    return 0;
  }
  if (field == n_.flen) {
    std::string type = FmGetLine(form_, n_.ftype, line);
    int32_t len = 0;
    // Numbers take lengths 1 to 28, the other types 1 to 32767: type N with "30" is refused.
    int32_t hi = type == "N" ? 28 : 32767;
    if (!number(v, 1, hi, len)) {
      FmErrorNo(form_, kMsgBadLength);
      return -1;
    }
    recomputeSize(line);
    return 0;
  }
  if (field == n_.fdec) {
    int32_t dec = 0, len = std::atoi(FmGetLine(form_, n_.flen, line));
    // Decimals run from 0 up to the line's length; with a blank length only "0" passes.
    if (!v.empty() && !number(v, 0, std::max(0, len), dec)) {
      FmErrorNo(form_, kMsgBadDecimals);
      return -1;
    }
    // A zero is kept as a blank, as for the dimension.
    if (v == "0") FmSetLine(form_, field, line, "");
    recomputeSize(line);
    return 0;
  }
  if (field == n_.fnull) {
    std::string u = upper(v);
    // "S", "*" and "X" mean yes and are shown as "S"; blank or "N" mean no and are shown blank.
    if (u == "S" || u == "*" || u == "X")
      FmSetLine(form_, field, line, "S");
    else if (u.empty() || u == "N")
      FmSetLine(form_, field, line, "");
    else {
      FmErrorNo(form_, kMsgBadValue);
      return -1;
    }
    return 0;
  }
  if (field == n_.fdim) {
    int32_t dim = 0;
    // A dimension runs from 0 to 65535; blank is allowed.
    if (!v.empty() && !number(v, 0, 65535, dim)) {
      FmErrorNo(form_, kMsgBadDim);
      return -1;
    }
    if (v == "0") FmSetLine(form_, field, line, "");
    recomputeSize(line);
    return 0;
  }
  return 0;
}

int32_t Designer::indexLineAfter(int32_t field, int32_t line) {
  // The key text may be longer than the form shows, so it is read whole.
  std::string v = field == n_.ikeys ? getText(field, line) : FmGetLine(form_, field, line);
  if (field == n_.ikeys && FmLastKey(form_) == FM_KEY_LIST) {
    // The list key adds a field line's name to the key fields.
    std::vector<std::string> names;
    int32_t rows = FmLines(form_, n_.flines);
    // Names are collected up to the first line without one.
    for (int32_t l = 0; l < rows && *FmGetLine(form_, n_.fname, l); ++l) names.push_back(FmGetLine(form_, n_.fname, l));
    int32_t c = names.empty() ? -1 : FmPopUpMenu(5, 25, "Campos", names);
    // The chosen name is appended after ", " to what is there, or stands alone in an empty field.
    if (c >= 0) setText(field, line, v.empty() ? names[size_t(c)] : v + ", " + names[size_t(c)]);
    if (line == 0) markPrimary();
    return -1;
  }
  if (field == n_.iname) {
    // The first index line is always the primary key: whatever is typed, its label is put back.
    if (line == 0) {
      FmSetLine(form_, field, 0, "<Primario>");
      return 0;
    }
    if (v.empty()) return 0;
    std::string name = lower(v);
    if (!plainName(name)) {
      FmErrorNo(form_, kMsgBadValue);
      return -1;
    }
    int32_t rows = FmLines(form_, n_.ilines);
    for (int32_t l = 1; l < rows; ++l)
      if (l != line && lower(FmGetLine(form_, n_.iname, l)) == name) {
        FmErrorNo(form_, kMsgDupIndex, {name});
        return -1;
      }
    FmSetLine(form_, field, line, name.c_str());
    return 0;
  }
  if (field == n_.iuniq) {
    std::string u = upper(v);
    if (u == "S" || u == "*" || u == "X")
      FmSetLine(form_, field, line, "S");
    else if (u.empty() || u == "N")
      FmSetLine(form_, field, line, "");
    else {
      FmErrorNo(form_, kMsgBadValue);
      return -1;
    }
    return 0;
  }
  if (field == n_.ikeys) {
    // Every key field must be a field line's name; a part of a text field
    // is "name(length)" or "name(offset, length)".
    std::vector<KeyPart> parts;
    // An empty key text is accepted without parsing; a text parseKeys rejects is refused.
    if (!v.empty() && !parseKeys(v, parts)) {
      FmErrorNo(form_, kMsgBadValue);
      return -1;
    }
    int32_t rows = FmLines(form_, n_.flines);
    for (KeyPart const& k : parts) {
      bool found = false;
      // Each key part's name must equal some field line's name exactly as shown.
      for (int32_t l = 0; l < rows && !found; ++l) found = FmGetLine(form_, n_.fname, l) == k.name;
      if (!found) {
        FmErrorNo(form_, kMsgNoKeyField, {k.name});
        return -1;
      }
    }
    if (line == 0) markPrimary();
    return 0;
  }
  return 0;
}

// ---- the attribute zone ----------------------------------------------------------------

void Designer::keepAttrs() {
  // Copies the attribute zone into the entry of the line it shows; nothing happens when no line is
  // shown.
  if (attrLine_ < 0 || size_t(attrLine_) >= attrs_.size()) return;
  LineAttrs& a = attrs_[size_t(attrLine_)];
  a.mask = getText(n_.fmask, 0);
  a.cdigit = getText(n_.fcdigit, 0);
  a.deflt = getText(n_.fdeflt, 0);
  a.ckind = getText(n_.fckind, 0);
  a.csumm = getText(n_.fcsumm, 0);
  a.relcheck = getText(n_.frelcheck, 0);
}

void Designer::showAttrs(int32_t line) {
  // The zone's current text is saved into the line it showed before it is filled with the new
  // line's.
  keepAttrs();
  attrLine_ = line;
  LineAttrs const& a = attrs_[size_t(line)];
  setText(n_.fmask, 0, a.mask);
  setText(n_.fcdigit, 0, a.cdigit);
  setText(n_.fdeflt, 0, a.deflt);
  setText(n_.fckind, 0, a.ckind);
  setText(n_.fcsumm, 0, a.csumm);
  setText(n_.frelcheck, 0, a.relcheck);
}

int32_t Designer::attrAfter(int32_t field) {
  int32_t key = FmLastKey(form_);
  std::string v = getText(field, 0);
  // The list key on the default, or on the summary of a value-list check (kind "L"), offers a kind
  // of value for the line's type.
  if ((field == n_.fdeflt || (field == n_.fcsumm && getText(n_.fckind, 0) == "L")) && key == FM_KEY_LIST) {
    // What a value of the default or of the value list is: a constant, an
    // environment variable, or for dates and times the day's date or the
    // hour. The value is begun in the field and the cursor left where the
    // rest of it is typed.
    std::string type = FmGetLine(form_, n_.ftype, attrLine_);
    static char const kLetters[] = "NFCBDT";
    static char const* const kNames[] = {"Num", "Flt", "Char", "Bool", "Date", "Time"};
    // A line without a known type gets no menu.
    char const* at = type.empty() ? nullptr : std::strchr(kLetters, type[0]);
    if (!at) return -1;
    std::vector<std::string> items = {"Constante", "Variable de ambiente"};
    if (type == "D") items.push_back("TODAY");
    if (type == "T") items.push_back("HOUR");
    int32_t c = FmPopUpMenu(5, 25, kNames[at - kLetters], items);
    if (c < 0) return -1;
    // Only a constant of type C, D or T is begun as an empty pair of quotes.
    bool quotes = c == 0 && std::strchr("CDT", type[0]);
    std::string value = c == 1 ? "$" : c == 2 ? (type == "D" ? "today" : "hour") : quotes ? "\"\"" : "";
    // The cursor goes after the value, or between the quotes of a text.
    size_t cursor = value.size() - (quotes ? 1 : 0);
    if (field == n_.fdeflt) {
      // A constant chosen for a default already typed leaves it untouched.
      if (c == 0 && !v.empty()) return -1;  // a constant typed already stays
      v = value;
    } else {
      // The value joins the list, before its closing parenthesis.
      size_t close = v.rfind(')');
      if (close == std::string::npos) {
        // With no list yet a new one is made: a Char constant gives ("") and the cursor 2, between
        // the quotes.
        v = "(" + value + ")";
        cursor += 1;
      } else {
        size_t open = v.find('(');
        // "( )" counts as empty, so its first value gets no comma before it.
        bool empty = open != std::string::npos && v.find_first_not_of(' ', open + 1) == close;
        std::string add = (empty ? "" : ", ") + value;
        v.insert(close, add);
        cursor += close + (empty ? 0 : 2);
      }
    }
    setText(field, 0, v);
    FmCursorAt(form_, int32_t(cursor));
    // The edited value is saved into the line's attributes at once.
    keepAttrs();
    return -1;
  }
  if (field == n_.fcsumm && getText(n_.fckind, 0) == "T" && key == FM_KEY_LIST) {
    // The check's table, then its index and a description field, each
    // from a list of what the one before names.
    std::string summary;
    // Cancelling the table list changes nothing.
    if (!checkFromLists(summary)) return -1;
    setText(field, 0, summary);
    FmCursorAt(form_, int32_t(summary.size()));
    keepAttrs();
    return -1;
  }
  // Masks beginning with '$' are not compiled; any other is compiled only to test it, and the
  // result is freed.
  if (field == n_.fmask && !v.empty() && v[0] != '$') {
    char* both = nullptr;
    if (CompileMask(v.c_str(), &both) != 0) {
      FmErrorNo(form_, kMsgBadMask);
      return -1;
    }
    def_Free(both, __FILE__, __LINE__);
  }
  if (field == n_.fcdigit) {
    std::string u = upper(v);
    // Only blank, "S", "-", "/" and "N" are accepted, and the field is rewritten in capitals.
    if (u != "" && u != "S" && u != "-" && u != "/" && u != "N") {
      FmErrorNo(form_, kMsgBadValue);
      return -1;
    }
    FmSet(form_, field, u.c_str());
  }
  if (field == n_.fckind) {
    std::string u = upper(v);
    // The check kind is blank, "L" or "T", rewritten in capitals.
    if (u != "" && u != "L" && u != "T") {
      FmErrorNo(form_, kMsgBadValue);
      return -1;
    }
    FmSet(form_, field, u.c_str());
  }
  // Each accepted value is saved into the line's attributes.
  keepAttrs();
  // After the last attribute the line's name is next.
  if (field == n_.frelcheck && (key == FM_KEY_ENTER || key == FM_KEY_TAB || key == FM_KEY_DOWN))
    FmGoTo(form_, n_.fname, attrLine_);
  return 0;
}

bool Designer::checkFromLists(std::string& summary) {
  s_schema* sp = schema_ >= 0 ? _GetSchPtr(schema_) : nullptr;
  // No schema open or no table chosen ends here with summary untouched.
  int32_t th = sp ? chooseTable(sp) : -1;
  s_table const* t = th >= 0 ? _GetTabPtr(th) : nullptr;
  if (!t) return false;
  summary = t->d.name;
  std::vector<int32_t> numbers;
  std::vector<std::string> items;
  for (int32_t n = 0; n < t->nindexes; ++n) {
    s_index const& ix = t->indexes[n];
    if (!ix.d.nparts || (ix.d.flags & 2)) continue;
    numbers.push_back(n);
    items.push_back(n == 0 ? "<Primario>" : ix.d.name ? ix.d.name : "");
  }
  int32_t c = items.empty() ? -1 : FmPopUpMenu(5, 25, "Indices", items);
  // Cancelling the index list still gives the table's name as the summary.
  if (c < 0) return true;
  s_index const& ix = t->indexes[numbers[size_t(c)]];
  // A primary key is implied; any other index is named with " by ". For index ix with parts a, b,
  // c the summary becomes "tab by ix (a, b)", then ":field" if a field is chosen.
  if (numbers[size_t(c)] != 0) summary += " by " + items[size_t(c)];
  // Every key part but the last takes a value from this table: begun with
  // the key field's own name.
  for (int32_t p = 0; p + 1 < ix.d.nparts; ++p)
    summary += (p == 0 ? " (" : ", ") + fieldName(t, dbLowByte(ix.parts[p].field));
  // The parentheses are closed only when at least one part was listed.
  if (ix.d.nparts > 1) summary += ")";
  items.clear();
  for (int32_t n = 1; n <= t->d.nfields; ++n)
    if (std::string name = fieldName(t, n); !name.empty() && name != "0dummy") items.push_back(name);
  c = items.empty() ? -1 : FmPopUpMenu(5, 25, "Campos", items);
  if (c >= 0) summary += ":" + items[size_t(c)];
  return true;
}

void Designer::renameField(int32_t line, std::string from, std::string to) {
  // The field is looked up by its old name in the loaded table; not found counts as a failure.
  int32_t h = table_ >= 0 ? FindDbField(table_, from.c_str()) : -1;
  int32_t r = h >= 0 ? RenameField(h, to.c_str()) : -1;
  if (r != 0) {
    // A failed rename puts the old name back in the line.
    FmSetLine(form_, n_.fname, line, from.c_str());
    if (r == -2)
      FmErrorNo(form_, kMsgRenameLocked);
    else
      FmErrorNo(form_, kMsgRenameFailed, {from});
    return;
  }
  attrs_[size_t(line)].loadedName = to;
  // The new name is the table's now: nothing left to apply for it.
  loaded_[{n_.fname, line}] = to;
  s_schema* sp = _GetSchPtr(schema_);
  std::vector<int32_t> others;
  for (int32_t s = 1; s <= kDbMaxTables; ++s) {
    s_table* t = sp->tables[s].tab;
    int32_t th = dbTableHandle(sp->handle, s);
    // The loaded table is skipped by comparing handles with its low byte cleared, together with
    // aliases, empty slots and tables with flag bit 1 set.
    if (!t || th == (table_ & 0xffff00) || sp->tables[s].alias || (t->d.flags & 1)) continue;
    if (FindDbField(th, from.c_str()) >= 0) others.push_back(th);
  }
  // Other tables are renamed only when the user agrees.
  if (!others.empty() && question("El campo existe en otra/s tablas.\nDesea renombrar en todas sus ocurrencias?",
                                  "Cambiar", "Cancelar", true)) {
    for (int32_t th : others) {
      int32_t fh = FindDbField(th, from.c_str());
      // A table that already has a field of the new name is left as it is; RenameField's result is
      // not checked.
      if (fh >= 0 && FindDbField(th, to.c_str()) < 0) RenameField(fh, to.c_str());
    }
  }
  // The schema is written once, after every rename.
  _WriteSchema(schema_);
  FmMessageNo(form_, kMsgFieldRenamed, {from, to});
}

void Designer::copyAttributes(int32_t line, std::string const& name) {
  s_schema* sp = _GetSchPtr(schema_);
  if (!sp) return;
  // The first table in slot order that has a field of this name supplies the attributes, and the
  // search ends there.
  for (int32_t s = 1; s <= kDbMaxTables; ++s) {
    s_table* t = sp->tables[s].tab;
    int32_t th = dbTableHandle(sp->handle, s);
    if (!t || th == (table_ & 0xffff00) || sp->tables[s].alias || (t->d.flags & 1)) continue;
    int32_t fh = FindDbField(th, name.c_str());
    if (fh < 0) continue;
    s_field const& f = *_GetFldPtr(fh);
    char letter = typeLetter(f.d.type);
    // A field of an unknown type stops the copy before anything is written.
    if (letter == '?') return;
    FmSetLine(form_, n_.ftype, line, std::string(1, letter).c_str());
    FmSetLine(form_, n_.flen, line, letter == 'N' || letter == 'C' ? std::to_string(f.d.len).c_str() : "");
    FmSetLine(form_, n_.fdec, line, f.d.dec ? std::to_string(f.d.dec).c_str() : "");
    FmSetLine(form_, n_.fnull, line, (f.d.flags & 1) ? "S" : "");
    FmSetLine(form_, n_.fdim, line, f.d.dim ? std::to_string(f.d.dim).c_str() : "");
    setText(n_.fdescr, line, f.d.descr ? f.d.descr : "");
    recomputeSize(line);
    LineAttrs& a = attrs_[size_t(line)];
    // The line's attributes are reset first, so nothing from an earlier field remains.
    a = LineAttrs();
    if (f.d.mask && *f.d.mask) a.mask = f.d.mask[0] == 1 ? std::string("$") + (f.d.mask + 1) : f.d.mask;
    if (letter == 'N' && f.d.dec == 0)
      a.cdigit = (f.d.flags & 4) ? "S" : (f.d.flags & 8) ? "-" : (f.d.flags & 16) ? "/" : "N";
    if (f.deflt) a.deflt = toCharPtr(f.deflt->getExpr());
    if (f.check) a.relcheck = toCharPtr(f.check->getExpr());
    bool allCopied = true;
    if (f.incheck) {
      // Only value-list checks are copied: a check against a table is left out, and the message
      // says so.
      if (InCheckIsInList(f.incheck)) {
        a.ckind = "L";
        // A value list whose summary does not fit leaves the kind blank as well.
        if (!checkSummary(f.incheck, th, a.csumm)) a.ckind.clear(), allCopied = false;
      } else {
        allCopied = false;
      }
    }
    // When the zone shows this line, attrLine_ is reset first so showAttrs does not save the
    // zone's old text over the copy.
    if (line == attrLine_) {
      attrLine_ = -1;
      showAttrs(line);
    }
    std::string text = std::string(allCopied ? "Attributos copiados de tabla '"
                                             : "Attributos copiados (salvo 'in table') de tabla '") +
                       t->d.name + "'.";
    FmMessage(form_, text.c_str());
    return;
  }
}

}  // namespace schemaed
