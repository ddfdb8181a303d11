// The designer's schemas: opening or creating one, the schema-options
// menu (consulting, exclusive use, renaming, the writers, dropping), the
// schema list and the "dbase" directory.
#include "Designer.h"
#include "SchemaWriters.h"

#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/FormRun.h>
#include <zeph/Proc.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace schemaed {

namespace {

// The writers' reports as the designer's messages: a file that exists
// already is said so (it is not written over). Every message the designer
// shows is one of its form's numbered messages, so the existing file is
// message 41 of the form rather than error 516 of the run time's own table,
// whose texts this system does not carry; the path goes with it either way.
class Report : public schemaw::WriterReport {
public:
  explicit Report(int32_t form) : form_(form) {}
  void report(Kind kind, char const* key, std::vector<std::string> const& args) override {
    std::string what = args.empty() ? std::string() : args[0];
    if (std::strcmp(key, "ER_STORE_FILE") == 0) {
      FmErrorNo(form_, kMsgFileExists, {what});
    } else if (kind != Warning) {
      FmErrorNo(form_, kMsgWriterError, {key, what});
    }
    reported = true;
  }
  bool reported = false;

private:
  int32_t form_;
};

char const* levelText(int32_t level) {
  if (level >= DB_SCH_DESIGN) return "ALTER";
  if (level >= DB_SCH_MANIP) return "MANIP";
  if (level >= DB_SCH_WRITE) return "TEMP";
  return "";
}

}  // namespace

bool Designer::setDbase(std::string const& value) {
  // The value is kept in a buffer of 512 bytes with "dbase=" before it: a
  // longer one is refused rather than cut.
  if (value.size() > kDbaseMax) {
    FmErrorNo(form_, kMsgDirTooLong);
    return false;
  }
  if (setenv("dbase", value.c_str(), 1) != 0) {
    FmErrorNo(form_, kMsgDbaseNotSet);
    return false;
  }
  dbase_ = value;
  dirShown_ = FmGet(form_, n_.directory);
  return true;
}

void Designer::closeSchema() {
  if (schema_ < 0) return;
  CloseSchema(schema_);
  schema_ = -1;
  exclusive_ = false;
  consulting_ = false;
  table_ = -1;
}

// A schema that cannot be opened (or is not created) leaves the one open
// before as it was, with its table in the form; only once the new one
// stands does the old one go.
bool Designer::openSchema(std::string const& name, bool menu) {
  s_schema* before = schema_ >= 0 ? _GetSchPtr(schema_) : nullptr;
  std::string shown = before ? before->d.name : "";
  auto keep = [&] {
    if (before) FmSet(form_, n_.schema, shown.c_str());
    return false;
  };
  int32_t s = OpenSchema(name.c_str(), 48);
  bool created = false;
  if (s < 0) {
    int32_t e = _io_errno_;
    if (e == 10) {
      FmErrorNo(form_, kMsgLocked, {name});
      return keep();
    }
    if (e != 11) {
      FmErrorNo(form_, kMsgOpenError, {name, std::to_string(e)});
      return keep();
    }
    if (!question("Esquema inexistente.", "Crearlo", "Cancelar", true)) return keep();
    s = CreateSchema(name.c_str(), menu ? "" : FmGet(form_, n_.sdescr));
    if (s < 0) {
      if (menu)
        FmErrorNo(form_, kMsgOpenError, {name, std::to_string(_io_errno_)});
      else
        notice("Error: no se puede crear/abrir el esquema.");
      return keep();
    }
    created = true;
  }
  if (before) {
    clearTable();
    closeSchema();
  }
  schema_ = s;
  exclusive_ = false;
  if (created) {
    // Created here: held for design work at once.
    exclusive_ = LockSchema(s, 3) == 0 && LockSchema(s, 1) == 0;
    setEditable(true);
    schemaToForm();
  } else if (menu) {
    schemaMenu();
  } else {
    setEditable(true);
    schemaToForm();
  }
  return true;
}

void Designer::schemaToForm() {
  s_schema* sp = schema_ >= 0 ? _GetSchPtr(schema_) : nullptr;
  if (!sp) {
    for (int32_t f : {n_.sdescr, n_.spriv, n_.owner, n_.mode}) FmSet(form_, f, "");
    return;
  }
  FmSet(form_, n_.schema, sp->d.name);
  FmSet(form_, n_.sdescr, sp->d.descr ? sp->d.descr : "");
  FmSet(form_, n_.spriv, levelText(sp->privg));
  FmSet(form_, n_.owner, UserName(sp->owner));
  FmSet(form_, n_.mode, exclusive_ ? "Exclusivo" : consulting_ ? "Consulta" : "");
}

// The fields that change the schema: display-only while consulting.
void Designer::setEditable(bool on) {
  consulting_ = !on;
  for (int32_t f : {n_.sdescr, n_.tdescr, n_.flines, n_.ilines, n_.fmask, n_.fcdigit, n_.fdeflt, n_.fckind, n_.fcsumm,
                    n_.frelcheck})
    FmDisplayOnly(form_, f, on ? 0 : 1);
}

void Designer::schemaMenu() {
  s_schema* sp = _GetSchPtr(schema_);
  std::string name = sp ? sp->d.name : "";
  std::vector<std::string> items = {"Abrir p/consulta",
                                    "Abrir p/uso exclusivo",
                                    "Renombrar",
                                    "Generar definicion SQL (" + name + ".sc)",
                                    "Generar interfaz programacion (" + name + ".sch)",
                                    "Generar documentacion (" + name + ".scd)",
                                    "Borrar"};
  int32_t choice = FmPopUpMenu(12, 45, "Esquema: " + name, items);
  switch (choice) {
    case 0:
      FreeSchema(schema_);
      exclusive_ = false;
      setEditable(false);
      schemaToForm();
      break;
    case 1:
      if (LockSchema(schema_, 3) != 0) {
        // Refused: the schema is only consulted until it is opened for
        // change, so nothing typed meets a schema another process uses.
        FmErrorNo(form_, kMsgLocked, {name});
        FreeSchema(schema_);
        exclusive_ = false;
        setEditable(false);
        schemaToForm();
        break;
      }
      LockSchema(schema_, 1);
      exclusive_ = true;
      setEditable(true);
      schemaToForm();
      break;
    case 2: renameSchema(); break;
    case 3: writeSource(); break;
    case 4: writeHeader(); break;
    case 5: notice("Not yet implemented."); break;
    case 6: dropSchema(); break;
    default:
      // Nothing chosen: the schema stays as it was used (a consulted one
      // read-only).
      setEditable(!consulting_);
      schemaToForm();
      break;
  }
}

void Designer::writeSource() {
  schemaToForm();
  Report report(form_);
  s_schema* sp = _GetSchPtr(schema_);
  std::string path = std::string(sp->d.name) + ".sc";
  if (schemaw::writeSchemaSource(schema_, report, schemaw::WriterVariant::Designer) == 0) {
    FmMessageNo(form_, kMsgWritten, {path});
  } else if (!report.reported) {
    FmErrorNo(form_, kMsgWriterError, {std::to_string(_io_errno_), path});
  }
}

void Designer::writeHeader() {
  schemaToForm();
  Report report(form_);
  s_schema* sp = _GetSchPtr(schema_);
  std::string path = std::string(sp->d.name).substr(0, 10) + ".sch";
  schemaw::HeaderOptions options;
  options.variant = schemaw::WriterVariant::Designer;
  if (schemaw::_WrSchHeader(schema_, {"c"}, report, options) == 0) {
    FmMessageNo(form_, kMsgWritten, {path});
  } else if (!report.reported) {
    FmErrorNo(form_, kMsgWriterError, {std::to_string(_io_errno_), path});
  }
}

void Designer::dropSchema() {
  s_schema* sp = _GetSchPtr(schema_);
  std::string name = sp ? sp->d.name : "";
  schemaToForm();
  if (!question("Elimina definitivamente el esquema?", "OK", "Cancelar", false)) return;
  if (DropSchema(schema_) != 0) {
    FmErrorNo(form_, kMsgNotDropped, {name});
    return;
  }
  schema_ = -1;
  exclusive_ = false;
  clearTable();
  FmSet(form_, n_.schema, "");
  schemaToForm();
  FmMessageNo(form_, kMsgSchemaDropped, {name});
}

void Designer::renameSchema() {
  s_schema* sp = _GetSchPtr(schema_);
  std::string from = sp ? sp->d.name : "";
  schemaToForm();
  std::string to = renameForm(" Esquema", from);
  if (to.empty()) return;
  // The rename takes the exclusive lock; a schema that was not held so
  // before is given back to shared use, whatever the outcome.
  int32_t r = _RenameSchema(schema_, to.c_str());
  int32_t e = _io_errno_;
  if (!exclusive_) FreeSchema(schema_);
  if (r != 0) {
    if (e == 7)
      FmErrorNo(form_, kMsgNameExists, {to});
    else if (e == -2 || e == 10)
      FmErrorNo(form_, kMsgRenameLocked);
    else
      FmErrorNo(form_, kMsgRenameFailed, {from});
    return;
  }
  schemaToForm();
  FmMessageNo(form_, kMsgSchemaRenamed, {from, to});
}

bool Designer::schemaList() {
  char* all = GetSchemas();
  std::vector<std::string> names;
  for (char* p = all; p && *p;) {
    char* tab = std::strchr(p, '\t');
    names.push_back(tab ? std::string(p, size_t(tab - p)) : std::string(p));
    if (!tab) break;
    p = tab + 1;
  }
  def_Free(all, __FILE__, __LINE__);
  // Each schema's description: the open one's as it stands, any other read
  // by opening it for the moment (a schema held by another process cannot
  // be read).
  s_schema* open = schema_ >= 0 ? _GetSchPtr(schema_) : nullptr;
  std::vector<std::string> items;
  for (std::string const& name : names) {
    std::string descr;
    if (open && name == open->d.name) {
      descr = open->d.descr ? open->d.descr : "";
    } else if (int32_t s = OpenSchema(name.c_str(), 0x30); s >= 0) {
      s_schema* sp = _GetSchPtr(s);
      descr = sp && sp->d.descr ? sp->d.descr : "";
      CloseSchema(s);
    } else {
      descr = "Esquema '" + name + "' no se pudo abrir.";
    }
    char line[64];
    std::snprintf(line, sizeof line, "%-8.8s : %-37.37s", name.c_str(), descr.c_str());
    items.push_back(line);
  }
  if (items.empty()) return false;
  int32_t c = FmPopUpMenu(3, 10, "Esquemas", items);
  if (c < 0) return false;
  // The line shows the name cut to 8 characters: the chosen one is taken
  // whole.
  FmSet(form_, n_.schema, names[size_t(c)].c_str());
  return true;
}

}  // namespace schemaed
