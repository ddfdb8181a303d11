// The catalogue browser and the data selector command (see FieldSelector.h).
#include "FieldSelector.h"

#include "Environ.h"
#include "Msgs.h"
#include "ZqlApp.h"
#include "ZqlCmds.h"
#include "ZqlWinInterface.h"

#include <winkit/CmdFamily.h>
#include <winkit/EditView.h>
#include <winkit/WinApp.h>

#include <string>

ZF_WINCMD_DEFINE(DataSelector)
ZF_WINCMD_REGISTER(DataSelector, 0x9B64)

namespace {

constexpr unsigned char kSpace = ' ';
constexpr unsigned char kEsc = 129;
constexpr unsigned char kEnter = 132;
constexpr long kOpened = 2048;
// Geometry shared by the four lists: ScrollMenu gets kMenuRows rows of kMenuWidth columns at row
// kMenuRow, and the panel's constructor places them at columns 2, 18, 34 and 50, sixteen apart.
constexpr long kMenuRow = 1;
constexpr long kMenuRows = 8;
constexpr long kMenuWidth = 14;
// The label's row 10 lies just below the lists, which take rows 1 to 8.
constexpr long kLabelRow = 10;
constexpr long kLabelWidth = 60;
constexpr long kLabelMax = 59;  // characters the label shows
constexpr long kLeave = 255;    // a handler's answer to Esc
char const* const kIdxFlds = "Idx Flds: ";

// highest() is the text and mark of a list's end, and the mark of an entry that is not chosen.
String highest() { return ScrollMenu::highest(); }

// A null or highest String gives an empty std::string, so the end marker never reaches a name or
// the chosen text.
std::string str(String const& s) {
  return s.isNull() || s.isHighest() ? std::string() : std::string(toCharPtr(s), size_t(s.length()));
}

// Each list owns its Info entries; deleting an Info frees its own kids and index lists in turn, so
// freeing the schema list frees the whole tree.
void freeList(std::vector<Info*>* v) {
  if (v == nullptr) return;
  for (Info* i : *v) delete i;
  delete v;
}

// A missing list or an n out of range gives null, which itemOf turns into the end of the menu.
Info* at(std::vector<Info*>* v, long n) {
  return v != nullptr && n >= 0 && n < long(v->size()) ? (*v)[size_t(n)] : nullptr;
}

// The first entry of that name wins when names repeat.
Info* named(std::vector<Info*>* v, String const& name) {
  if (v == nullptr) return nullptr;
  for (Info* i : *v)
    if (i->name == name) return i;
  return nullptr;
}

// False for a missing entry, so the Data attribute and mark setters tell whether the entry was
// found.
bool setAttr(Info* i, long attr) {
  if (i == nullptr) return false;
  i->attr = attr;
  return true;
}

bool setMark(Info* i, String const& mark) {
  if (i == nullptr) return false;
  i->mark = mark;
  return true;
}

// Fills an item of a menu from entry `e` (the end of the list when null).
void itemOf(Info const* e, String& text, String& sec, long& attr) {
  // No entry: the highest text ends the menu, with a plain attribute.
  if (e == nullptr) {
    text = sec = highest();
    attr = 0;
    return;
  }
  text = e->name;
  sec = e->mark;
  attr = e->attr;
}

}  // namespace

// ---- Info and Data ------------------------------------------------------

Info::~Info() {
  freeList(kids);
  freeList(index);
}

// Toggles: a chosen entry's mark goes back to highest(), any other entry gets ".".
void Info::choice() { mark = chosen() ? highest() : String("."); }

Data::Data(std::function<Environ*()> env) : env_(std::move(env)) {}

Data::~Data() { freeList(schemas_); }

// Reads list `what` from the environment once and keeps it in `slot`. A list already kept is
// returned as is; with `read` false, a list never read stays null and nothing is requested. The
// numbers 4 to 8 match Environ's list methods, and a, b, c are the parent names those methods
// take.
std::vector<Info*>* Data::list(std::vector<Info*>*& slot, bool read, int what, String const* a, String const* b,
                               String const* c) {
  if (slot != nullptr || !read) return slot;
  Environ* env = env_ ? env_() : nullptr;
  String out;
  int32_t r = -1;
  if (env != nullptr) {
    switch (what) {
      case 4: r = env->getSchemas(out); break;
      case 5: r = env->getTables(out, *a); break;
      case 6: r = env->getFields(out, *a, *b); break;
      case 7: r = env->getIndices(out, *a, *b); break;
      case 8: r = env->getIndexFields(out, *a, *b, *c); break;
      default: break;
    }
  }
  // Only the schema list records a refusal; no environment counts as refused, since r stays -1.
  if (what == 4) schemasRefused_ = r != 0;
  // A failed read leaves the slot null, so the next reading call asks the engine again.
  if (r != 0) return nullptr;
  auto* v = new std::vector<Info*>;
  std::string all = str(out);
  size_t from = 0;
  // Splits at tabs and skips empty pieces: "a\t\tb" gives a and b. An empty answer gives an empty
  // list that is kept, not null, so it is never asked again.
  while (from <= all.size()) {
    size_t tab = all.find('\t', from);
    if (tab == std::string::npos) tab = all.size();
    if (tab > from) {
      auto* i = new Info(String(all.c_str() + from, long(tab - from)));
      // New entries start unmarked, not chosen.
      i->mark = highest();
      v->push_back(i);
    }
    from = tab + 1;
  }
  slot = v;
  return v;
}

std::vector<Info*>* Data::tables(String const& schema, bool read) {
  // The parent is found with the same `read` flag, so reading a table list may first read the
  // schema list.
  Info* s = findSch(schema, read);
  return s == nullptr ? nullptr : list(s->kids, read, 5, &schema, nullptr, nullptr);
}

std::vector<Info*>* Data::fields(String const& schema, String const& table, bool read) {
  Info* t = findTab(schema, table, read);
  return t == nullptr ? nullptr : list(t->kids, read, 6, &schema, &table, nullptr);
}

std::vector<Info*>* Data::indexes(String const& schema, String const& table, bool read) {
  Info* t = findTab(schema, table, read);
  return t == nullptr ? nullptr : list(t->index, read, 7, &schema, &table, nullptr);
}

std::vector<Info*>* Data::indexFields(String const& schema, String const& table, String const& index, bool read) {
  Info* i = findIdx(schema, table, index, read);
  return i == nullptr ? nullptr : list(i->kids, read, 8, &schema, &table, &index);
}

Info* Data::schema(long n, bool read) { return at(list(schemas_, read, 4, nullptr, nullptr, nullptr), n); }
Info* Data::table(long n, String const& s, bool read) { return at(tables(s, read), n); }
Info* Data::tabFld(long n, String const& s, String const& t, bool read) { return at(fields(s, t, read), n); }
Info* Data::index(long n, String const& s, String const& t, bool read) { return at(indexes(s, t, read), n); }
Info* Data::idxFld(long n, String const& s, String const& t, String const& i, bool read) {
  return at(indexFields(s, t, i, read), n);
}

Info* Data::findSch(String const& s, bool read) { return named(list(schemas_, read, 4, nullptr, nullptr, nullptr), s); }
Info* Data::findTab(String const& s, String const& t, bool read) { return named(tables(s, read), t); }
Info* Data::findIdx(String const& s, String const& t, String const& i, bool read) {
  return named(indexes(s, t, read), i);
}

// The attribute and mark setters never read (read false): they reach only entries of lists already
// shown.
bool Data::schemaAttr(long n, long a) { return setAttr(schema(n, false), a); }
bool Data::tableAttr(long n, String const& s, long a) { return setAttr(table(n, s, false), a); }
bool Data::indexAttr(long n, String const& s, String const& t, long a) { return setAttr(index(n, s, t, false), a); }
bool Data::tabFldAttr(long n, String const& s, String const& t, long a) { return setAttr(tabFld(n, s, t, false), a); }
bool Data::idxFldAttr(long n, String const& s, String const& t, String const& i, long a) {
  return setAttr(idxFld(n, s, t, i, false), a);
}
bool Data::schemaSecTxt(long n, String const& m) { return setMark(schema(n, false), m); }
bool Data::tableSecTxt(long n, String const& s, String const& m) { return setMark(table(n, s, false), m); }
bool Data::indexSecTxt(long n, String const& s, String const& t, String const& m) {
  return setMark(index(n, s, t, false), m);
}
bool Data::tabFldSecTxt(long n, String const& s, String const& t, String const& m) {
  return setMark(tabFld(n, s, t, false), m);
}
bool Data::idxFldSecTxt(long n, String const& s, String const& t, String const& i, String const& m) {
  return setMark(idxFld(n, s, t, i, false), m);
}

// Builds the text of every chosen entry, joined by ", ", and resets each visited mark to
// highest(). A schema is named alone, a table as schema.table, a field as table.field, and a
// chosen index by all its fields. Example: schema S chosen and field F of table T chosen give "S,
// T.F".
String Data::getChoice() {
  std::string out;
  auto add = [&out](std::string const& name) { out += ", " + name; };
  if (schemas_ != nullptr) {
    for (Info* s : *schemas_) {
      std::string sn = str(s->name);
      if (s->chosen()) add(sn);
      s->mark = highest();
      // Lists never read hold no chosen entries and are skipped.
      if (s->kids == nullptr) continue;
      for (Info* t : *s->kids) {
        // A field is named by its table alone, as a statement that reads
        // the table by its name takes it.
        std::string tn = str(t->name);
        if (t->chosen()) add(sn + "." + tn);
        t->mark = highest();
        if (t->kids != nullptr) {
          for (Info* f : *t->kids) {
            if (f->chosen()) add(tn + "." + str(f->name));
            f->mark = highest();
          }
        }
        if (t->index == nullptr) continue;
        for (Info* i : *t->index) {
          if (i->chosen()) {
            // The index's fields, read now when they were never shown.
            if (std::vector<Info*>* fl = indexFields(s->name, t->name, i->name, true))
              for (Info* f : *fl) add(tn + "." + str(f->name));
          }
          i->mark = highest();
        }
      }
    }
  }
  // Nothing chosen gives a null String; otherwise the leading ", " is cut off.
  if (out.empty()) return String();
  return String(out.c_str() + 2, long(out.size() - 2));
}

// ---- the menus ----------------------------------------------------------

SelectorMenu::SelectorMenu(String const& title, Data* data, long col)
    : ScrollMenu(title, nullptr, kMenuRows, kMenuWidth, kMenuRow, col, false), data_(data) {
  setDspAlways(true);
  allowMovedKeys();
  setCurrent(-1, true);
}

// An inactive menu answers -1. A -1 from the scroll menu ends here unless the key was Esc, so Esc
// still reaches the handler, which answers kLeave.
long SelectorMenu::execute(unsigned char key) {
  if (!active) return -1;
  long r = ScrollMenu::execute(key);
  if (r == -1 && lastKey() != kEsc) return -1;
  return action ? action->execute() : 0;
}

// Sets the names the list reads from and refills it, so fpRead reads the new parent's entries.
void SelectorMenu::current(String const& schema, String const& table) {
  schema_ = schema;
  table_ = table;
  setCurrent(-1, true);
  reFill();
  refresh();
}

// With null names, the fpRead of tables, fields and indexes gives the list end at once, without a
// request.
void SelectorMenu::clearList() { current(String(), String()); }

void SchemaMenu::fpRead(long i, String& text, String& sec, long& attr) {
  // With read true, the first draw of the list asks the engine for it.
  itemOf(data_->schema(i, true), text, sec, attr);
}

void TableMenu::fpRead(long i, String& text, String& sec, long& attr) {
  itemOf(schema_.isNull() ? nullptr : data_->table(i, schema_, true), text, sec, attr);
}

// The fields and indexes depend on the open table, so they are cleared with the tables.
void TableMenu::clearList() {
  SelectorMenu::clearList();
  fields_->clearList();
  indexes_->clearList();
}

void FieldMenu::fpRead(long i, String& text, String& sec, long& attr) {
  itemOf(table_.isNull() ? nullptr : data_->tabFld(i, schema_, table_, true), text, sec, attr);
}

void IndexMenu::fpRead(long i, String& text, String& sec, long& attr) {
  itemOf(table_.isNull() ? nullptr : data_->index(i, schema_, table_, true), text, sec, attr);
}

// The label goes back to the bare prefix, since no index is open.
void IndexMenu::clearList() {
  SelectorMenu::clearList();
  fields_->setValue(String(kIdxFlds));
  fields_->draw();
}

// ---- the panel ----------------------------------------------------------

Data* FieldSelector::data_ = nullptr;

FieldSelector::FieldSelector(String const& title, std::function<Environ*()> env, long h, long w, long r, long c)
    : Panel(title, h, w, r, c),
      schemaAct_(this, &FieldSelector::selectSchema),
      tableAct_(this, &FieldSelector::selectTable),
      fieldAct_(this, &FieldSelector::selectField),
      indexAct_(this, &FieldSelector::selectIndex) {
  // data_ is static: the first panel makes it, and the env function given to later panels is not
  // used.
  if (data_ == nullptr) data_ = new Data(std::move(env));
  // -1 for row or column means centred.
  if (row == -1) row = kCentred;
  if (col == -1) col = kCentred;
  idxFlds_ = new Label(String(kIdxFlds), kLabelRow, 1, kLabelWidth, -1);
  fields_ = new FieldMenu(data_, 34);
  indexes_ = new IndexMenu(data_, 50, idxFlds_);
  tables_ = new TableMenu(data_, 18, fields_, indexes_);
  schemas_ = new SchemaMenu(data_, 2);
  schemas_->setAction(&schemaAct_);
  tables_->setAction(&tableAct_);
  fields_->setAction(&fieldAct_);
  indexes_->setAction(&indexAct_);
  objArray_[0] = schemas_;
  objArray_[1] = tables_;
  objArray_[2] = fields_;
  objArray_[3] = indexes_;
  labelArray_[0] = idxFlds_;
  InitObjs(objArray_, 4);
  InitLabels(labelArray_, 1);
  // Only the schema list is read when the panel is made; the others wait for an opened schema or
  // table.
  schemas_->reFill();
}

// data_ is not deleted here: its cache stays for any later panel.
FieldSelector::~FieldSelector() {
  delete schemas_;
  delete tables_;
  delete fields_;
  delete indexes_;
  delete idxFlds_;
}

void FieldSelector::getChoice(String& out) { out = data_->getChoice(); }

void FieldSelector::refreshSchemas(String const& why) {
  // A refused or empty schema list forgets the opened entries and refills, which asks the engine
  // again, since a refused list was never kept.
  if (data_->schemasRefused() || data_->schema(0, false) == nullptr) {
    openSchema_ = openTable_ = openIndex_ = -1;
    schemaName_ = tableName_ = indexName_ = String();
    schemas_->reFill();
    tables_->clearList();
  }
  // The line under the lists: why no schema shows, else the index fields.
  String line(kIdxFlds);
  // A refusal shows `why`, or the NOSCHEMAS text when `why` is null; the line is cut to kLabelMax
  // characters.
  if (data_->schemasRefused()) line = why.isNull() ? Msgs::display(String("NOSCHEMAS")) : why;
  if (line.length() > kLabelMax) line = String(toCharPtr(line), kLabelMax);
  idxFlds_->setValue(line);
  // The label is drawn only while its window is not hidden.
  if (!idxFlds_->window()->hidden()) idxFlds_->draw();
}

template <class Open, class Mark>
long FieldSelector::handle(SelectorMenu& m, Mark mark, Open open, bool stay) {
  long n = m.chosenEntry();
  switch (m.lastKey()) {
    case kSpace:
      if (n >= 0) {
        mark(n);
        m.refresh();
      }
      return 3;
    case kEnter:
      if (n >= 0) open(n);
      return stay ? 3 : 0;
    case kEsc: return kLeave;
    default: return 0;
  }
}

long FieldSelector::selectSchema() {
  return handle(
      *schemas_,
      [this](long n) {
        if (Info* s = data_->schema(n, false)) s->choice();
      },
      [this](long n) {
        Info* s = data_->schema(n, false);
        if (s == nullptr) return;
        // Reopening the open schema keeps its open table and index but still refills the tables.
        if (n != openSchema_) {
          if (openSchema_ >= 0) {
            data_->schemaAttr(openSchema_, 0);
            // The previous table and index are found by the old schemaName_, so this has to come
            // before the names are replaced.
            if (openTable_ >= 0) data_->tableAttr(openTable_, schemaName_, 0);
            if (openIndex_ >= 0) data_->indexAttr(openIndex_, schemaName_, tableName_, 0);
          }
          data_->schemaAttr(n, kOpened);
          openSchema_ = n;
          schemaName_ = s->name;
          openTable_ = openIndex_ = -1;
          tableName_ = indexName_ = String();
        }
        schemas_->refresh();
        // Clearing the tables also clears the fields and indexes before the new schema's tables
        // are shown.
        tables_->clearList();
        tables_->current(schemaName_);
      });
}

long FieldSelector::selectTable() {
  return handle(
      *tables_,
      [this](long n) {
        if (Info* t = data_->table(n, tables_->schemaName(), false)) t->choice();
      },
      [this](long n) {
        String schema = tables_->schemaName();
        Info* t = data_->table(n, schema, false);
        if (t == nullptr) return;
        if (n != openTable_) {
          // The old index is found under the old tableName_, before it is replaced.
          if (openTable_ >= 0) data_->tableAttr(openTable_, schema, 0);
          if (openIndex_ >= 0) data_->indexAttr(openIndex_, schema, tableName_, 0);
          t->attr = kOpened;
          openTable_ = n;
          tableName_ = t->name;
          openIndex_ = -1;
          indexName_ = String();
        }
        tables_->refresh();
        fields_->clearList();
        indexes_->clearList();
        fields_->current(schema, tableName_);
        indexes_->current(schema, tableName_);
      });
}

long FieldSelector::selectField() {
  return handle(
      *fields_,
      [this](long n) {
        if (Info* f = data_->tabFld(n, fields_->schemaName(), fields_->tableName(), false)) f->choice();
      },
      [](long) {});
}

long FieldSelector::selectIndex() {
  return handle(
      *indexes_,
      [this](long n) {
        if (Info* i = data_->index(n, indexes_->schemaName(), indexes_->tableName(), false)) i->choice();
      },
      [this](long n) {
        String schema = indexes_->schemaName(), table = indexes_->tableName();
        Info* i = data_->index(n, schema, table, false);
        if (i == nullptr) return;
        if (n != openIndex_) {
          if (openIndex_ >= 0) data_->indexAttr(openIndex_, schema, table, 0);
          i->attr = kOpened;
          openIndex_ = n;
          indexName_ = i->name;
          // Lists the index's fields under the lists, reading them if needed: fields A and B give
          // "Idx Flds: A,B", cut to kLabelMax characters.
          std::string text = kIdxFlds;
          bool first = true;
          // Stops at the first null, at the end of the list or when the read failed.
          for (long k = 0; Info* f = data_->idxFld(k, schema, table, indexName_, true); ++k) {
            if (!first) text += ",";
            text += str(f->name);
            first = false;
          }
          if (long(text.size()) > kLabelMax) text.resize(size_t(kLabelMax));
          idxFlds_->setValue(String(text.c_str(), long(text.size())));
          idxFlds_->draw();
        }
        indexes_->refresh();
      },
      // The index's fields are shown under the lists: the focus stays on
      // the indexes (the next list would be the schemas).
      true);
}

// ---- the command --------------------------------------------------------

bool DataSelector::redo() {
  // One panel is kept across runs, so marks and opened entries carry from one run to the next.
  static FieldSelector* selector = nullptr;
  EditableView* ev = winkit_cmd::deskEdView(app_);
  // Without an edit view there is nowhere to put the choice: beep and fail.
  if (ev == nullptr) {
    app_->beep();
    return false;
  }
  ZqlWinInterface& zi = app_->zqlApp()->zqlInterface();
  // An engine that stopped is looked for again first (as a run does); the
  // browser then reads from the one that answers now.
  bool const engine = zi.findEngine();
  if (selector == nullptr)
    selector = new FieldSelector(
        WinApp::withoutMark(Msgs::display(String("DataSelector"))),
        [&zi]() -> Environ* { return zi.engineGone() ? nullptr : &zi.getEnviron(); }, 11, 66, -1, -1);
  // A null reason lets refreshSchemas show its own NOSCHEMAS text.
  selector->refreshSchemas(engine ? String() : Msgs::display(String("NOENGINESCHEMAS")));
  selector->execute(0);
  // A panel that was not accepted inserts nothing.
  if (!selector->isAccepted()) return false;
  String choice;
  selector->getChoice(choice);
  // The choice goes into the edit view one character at a time.
  for (long i = 0; i < choice.length(); ++i) ev->insChar(static_cast<unsigned char>(choice[i]));
  return true;
}
