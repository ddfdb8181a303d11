// The designer's start and its form handlers: which field does what when
// it is entered and left.
#include "Designer.h"

#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/FormRun.h>
#include <zeph/Wi.h>

#include <cstdlib>
#include <cstring>

namespace schemaed {

namespace {

// The C callbacks recover the Designer passed to FmRun as `data` and return its handler's result
// to the form run unchanged.
int32_t beforeField(int32_t, int32_t field, int32_t line, void* data) {
  return static_cast<Designer*>(data)->before(field, line);
}

int32_t afterField(int32_t, int32_t field, int32_t line, void* data) {
  return static_cast<Designer*>(data)->after(field, line);
}

}  // namespace

int32_t Designer::run(char const* schema, char const* table) {
  // Every form field is found by name before anything is shown. If the form or any one field is
  // missing, run ends with status 1.
  form_ = FmOpen("schemaed", 2);
  if (form_ < 0) {
    notice(std::string("No se encuentra el formulario schemaed: ") + FmOpenError());
    return 1;
  }
  struct Name {
    int32_t* at;
    char const* name;
  } const names[] = {
      {&n_.directory, "directory"}, {&n_.mode, "mode"},           {&n_.schema, "schema"}, {&n_.sdescr, "sdescr"},
      {&n_.spriv, "spriv"},         {&n_.table, "table"},         {&n_.tdescr, "tdescr"}, {&n_.tpriv, "tpriv"},
      {&n_.owner, "owner"},         {&n_.nrecords, "nrecords"},   {&n_.flines, "flines"}, {&n_.fname, "fname"},
      {&n_.ftype, "ftype"},         {&n_.flen, "flen"},           {&n_.fdec, "fdec"},     {&n_.fnull, "fnull"},
      {&n_.fdim, "fdim"},           {&n_.fsize, "fsize"},         {&n_.fdescr, "fdescr"}, {&n_.fkey, "fkey"},
      {&n_.ilines, "ilines"},       {&n_.iname, "iname"},         {&n_.iuniq, "iuniq"},   {&n_.ikeys, "ikeys"},
      {&n_.fmask, "fmask"},         {&n_.fcdigit, "fcdigit"},     {&n_.fdeflt, "fdeflt"}, {&n_.fckind, "fckind"},
      {&n_.fcsumm, "fcsumm"},       {&n_.frelcheck, "frelcheck"},
  };
  for (Name const& nm : names) {
    *nm.at = FmField(form_, nm.name);
    if (*nm.at < 0) {
      notice(std::string("El formulario schemaed no tiene el campo ") + nm.name);
      return 1;
    }
  }
  // One empty LineAttrs is made per field line of the form.
  attrs_.assign(size_t(FmLines(form_, n_.flines)), LineAttrs());
  char const* d = std::getenv("dbase");
  // A "dbase" value longer than kDbaseMax is not kept: the directory field shows the empty dbase_
  // and the error is shown after the form is displayed.
  if (d && std::strlen(d) <= kDbaseMax) dbase_ = d;
  FmDisplay(form_);
  FmSet(form_, n_.directory, dbase_.c_str());
  // after() calls setDbase only when the directory field differs from this recorded text.
  dirShown_ = FmGet(form_, n_.directory);
  if (d && std::strlen(d) > kDbaseMax) FmErrorNo(form_, kMsgDirTooLong);
  clearTable();
  if (schema && *schema) {
    FmSet(form_, n_.schema, schema);
    // A schema named on the command line opens without its menu, and its table is loaded only if
    // the schema opened. The cursor then starts on the table field when a schema is open, and on
    // the schema field otherwise.
    if (openSchema(schema, false) && table && *table) {
      FmSet(form_, n_.table, table);
      int32_t t = FindDbTable(schema_, table);
      if (t >= 0)
        loadTable(t);
      else
        FmErrorNo(form_, kMsgTableMissing, {table});
    }
    FmGoTo(form_, schema_ >= 0 ? n_.table : n_.schema, 0);
  }
  for (;;) {
    // A negative result ends the loop at once. FM_RUN_END ends it only when mayEnd() agrees,
    // FM_RUN_ACCEPT applies the table, and any other result simply runs the form again.
    int32_t r = FmRun(form_, beforeField, afterField, this);
    if (r < 0 || (r == FM_RUN_END && mayEnd())) break;
    if (r == FM_RUN_ACCEPT) apply();
  }
  closeSchema();
  FmClose(form_);
  return 0;
}

int32_t Designer::before(int32_t field, int32_t line) {
  // Returning -1 keeps the cursor out of the field. The directory, table and description fields
  // record their text on entry so that after() can tell whether it changed.
  if (field == n_.directory) {
    FmSet(form_, field, dbase_.c_str());
    dirShown_ = FmGet(form_, field);
    return 0;
  }
  if (field == n_.table) {
    tableShown_ = FmGet(form_, field);
    return 0;
  }
  if (field == n_.sdescr) {
    sdescrShown_ = FmGet(form_, field);
    return 0;
  }
  int32_t multi = FmMultiOf(form_, field);
  if (multi == n_.flines) {
    // Entering a field line first loads that line into the attribute zone, if another line was
    // shown. Length is refused for types D, T, F and B, and decimals are refused for every type
    // but N.
    if (line != attrLine_) showAttrs(line);
    std::string type = FmGetLine(form_, n_.ftype, line);
    char t = type.empty() ? 0 : type[0];
    if (field == n_.flen && (t == 'D' || t == 'T' || t == 'F' || t == 'B')) return -1;
    if (field == n_.fdec && t != 'N') return -1;
    return 0;
  }
  if (field == n_.fmask || field == n_.fcdigit || field == n_.fdeflt || field == n_.fckind || field == n_.fcsumm ||
      field == n_.frelcheck) {
    // The zone belongs to a field line that has a name.
    if (attrLine_ < 0 || !*FmGetLine(form_, n_.fname, attrLine_)) return -1;
    // The check-digit attribute is only for a type N field whose decimals are empty or "0".
    if (field == n_.fcdigit) {
      std::string type = FmGetLine(form_, n_.ftype, attrLine_);
      std::string dec = FmGetLine(form_, n_.fdec, attrLine_);
      if (type != "N" || (!dec.empty() && dec != "0")) return -1;
    }
    return 0;
  }
  return 0;
}

int32_t Designer::after(int32_t field, int32_t line) {
  // The key that left the field decides what happens: Enter or the list key on the schema field
  // opens the list or menu, while other ways out do not.
  int32_t key = FmLastKey(form_);
  if (field == n_.directory) {
    std::string v = FmGet(form_, field);
    if (v != dirShown_ && !setDbase(v)) return -1;
    return 0;
  }
  if (field == n_.schema) {
    std::string name = FmGet(form_, field);
    if (key == FM_KEY_LIST) {
      if (!schemaList()) return -1;
      // The schema chosen from the list is read back from the field.
      name = FmGet(form_, field);
    }
    s_schema* sp = schema_ >= 0 ? _GetSchPtr(schema_) : nullptr;
    if (name.empty()) {
      if (key == FM_KEY_ENTER || key == FM_KEY_LIST) {
        FmErrorNo(form_, kMsgEmptyName);
        return -1;
      }
      // Left empty: the field shows the schema still open.
      if (sp) FmSet(form_, field, sp->d.name);
      return 0;
    }
    if (sp && name == sp->d.name) {
      // The open schema: Enter offers its options again.
      if (key == FM_KEY_ENTER || key == FM_KEY_LIST) schemaMenu();
      return 0;
    }
    // Any other name opens that schema with its menu. If that fails, the cursor stays on the
    // field.
    if (!openSchema(name, true)) return -1;
    return 0;
  }
  if (field == n_.sdescr) {
    std::string v = FmGet(form_, field);
    // Nothing is written without a schema or when the text is unchanged.
    if (schema_ < 0 || v == sdescrShown_) return 0;
    // A change of the schema is made in exclusive use only: elsewhere the
    // text typed would silently not be kept.
    if (!exclusive_) {
      FmSet(form_, field, sdescrShown_.c_str());
      FmErrorNo(form_, kMsgExclusiveOnly);
      return 0;
    }
    // The description is written to the schema at once and becomes the new text to compare
    // against.
    SetDescrSchema(schema_, v.c_str());
    _WriteSchema(schema_);
    sdescrShown_ = v;
    return 0;
  }
  if (field == n_.table) {
    tableField(key);
    return 0;
  }
  int32_t multi = FmMultiOf(form_, field);
  if (multi == n_.flines) return fieldLineAfter(field, line);
  if (multi == n_.ilines) return indexLineAfter(field, line);
  if (field == n_.fmask || field == n_.fcdigit || field == n_.fdeflt || field == n_.fckind || field == n_.fcsumm ||
      field == n_.frelcheck)
    return attrAfter(field);
  return 0;
}

Designer::TableImage Designer::tableImage() {
  // Keys are (form field, line). Key (-1, line) holds that line's attributes joined by newlines.
  // keepAttrs() first stores the zone into attrs_, so edits still in the zone count. Display-only
  // columns are skipped, and with no table the image is empty.
  TableImage image;
  if (table_ < 0) return image;
  keepAttrs();
  image[{n_.tdescr, 0}] = getText(n_.tdescr, 0);
  for (int32_t multi : {n_.flines, n_.ilines}) {
    int32_t lines = FmLines(form_, multi);
    for (int32_t f = 0; f < FmFieldCount(form_); ++f) {
      if (FmMultiOf(form_, f) != multi || FmIsDisplayOnly(form_, f) == 1) continue;
      for (int32_t l = 0; l < lines; ++l) image[{f, l}] = getText(f, l);
    }
  }
  for (size_t l = 0; l < attrs_.size(); ++l) {
    LineAttrs const& a = attrs_[l];
    image[{-1, int32_t(l)}] =
        a.mask + '\n' + a.cdigit + '\n' + a.deflt + '\n' + a.ckind + '\n' + a.csumm + '\n' + a.relcheck;
  }
  return image;
}

bool Designer::mayEnd() {
  // Nothing can be lost with no table, in consulting mode, or when the image equals loaded_.
  // Otherwise the user is asked with Cancelar preselected. Aplicar ends only if apply() succeeds,
  // and Escape counts as Cancelar because choice() returns the last answer for it.
  if (table_ < 0 || consulting_ || tableImage() == loaded_) return true;
  s_table* t = _GetTabPtr(table_);
  std::string name = t ? t->d.name : "";
  switch (choice("La tabla '" + name + "' tiene cambios sin aplicar.", {"Aplicar", "Descartar", "Cancelar"}, 2)) {
    case 0: return apply();
    case 1: return true;
    default: return false;
  }
}

}  // namespace schemaed
