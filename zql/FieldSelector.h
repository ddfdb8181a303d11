// The catalogue browser: a cache of the engine's catalogue lists (Data) and
// the panel of four scroll menus over it (FieldSelector) in which the user
// opens schemas, tables and indexes with Enter to see the next level and
// marks names with the space key to choose them.
//
// Data: each list is asked of the engine the first time it is wanted with
// reading allowed (getSchemas, getTables, getFields, getIndices,
// getIndexFields: names separated by tabs) and kept for the life of the
// process, so a browser opened again shows the lists without asking the
// engine. A list the engine refuses is not kept and is asked again later.
//
// Panel keys, in any of the four menus: Space marks or unmarks the entry
// under the cursor (a "." beside it); Enter opens it (bold) and moves on to
// the next menu, which shows its tables, or its fields and indexes; an
// opened index shows its fields on the bottom line; Tab, Left and Right
// move between the menus; the prefix key 155 then Enter accepts the panel,
// Esc leaves it without a choice.
#pragma once

#include <winkit/Buttons.h>
#include <winkit/Panel.h>
#include <winkit/ScrollMenu.h>

#include <zfound/String.h>

#include <functional>
#include <vector>

class Environ;
class FieldSelector;

// One catalogue entry.
struct Info {
  explicit Info(String const& n) : name(n) {}
  ~Info();
  Info(Info const&) = delete;
  Info& operator=(Info const&) = delete;

  String name;
  long attr = 0;                        // display attribute: 0, 2048 for the opened entry
  String mark;                          // "." when chosen, the highest String when not
  std::vector<Info*>* kids = nullptr;   // tables / fields / index fields; null until read
  std::vector<Info*>* index = nullptr;  // a table's indexes; null until read

  bool chosen() const { return !mark.isHighest(); }
  // Chosen becomes not chosen and the other way round.
  void choice();
};

class Data {
public:
  // `env` gives the engine's environment of the moment (a new one after zql
  // connected again; null without an engine): not owned.
  explicit Data(std::function<Environ*()> env);
  ~Data();
  Data(Data const&) = delete;
  Data& operator=(Data const&) = delete;

  // Entry n of a list, or null when n is outside it or the list cannot be
  // had (not read yet and `read` false, or refused by the engine).
  Info* schema(long n, bool read);
  Info* table(long n, String const& schema, bool read);
  Info* tabFld(long n, String const& schema, String const& table, bool read);
  Info* index(long n, String const& schema, String const& table, bool read);
  Info* idxFld(long n, String const& schema, String const& table, String const& index, bool read);
  // The entry of that name (exact comparison), or null.
  Info* findSch(String const& schema, bool read);
  Info* findTab(String const& schema, String const& table, bool read);
  Info* findIdx(String const& schema, String const& table, String const& index, bool read);

  // Attribute and mark of an entry; false when it does not exist.
  bool schemaAttr(long n, long attr);
  bool tableAttr(long n, String const& schema, long attr);
  bool indexAttr(long n, String const& schema, String const& table, long attr);
  bool tabFldAttr(long n, String const& schema, String const& table, long attr);
  bool idxFldAttr(long n, String const& schema, String const& table, String const& index, long attr);
  bool schemaSecTxt(long n, String const& mark);
  bool tableSecTxt(long n, String const& schema, String const& mark);
  bool indexSecTxt(long n, String const& schema, String const& table, String const& mark);
  bool tabFldSecTxt(long n, String const& schema, String const& table, String const& mark);
  bool idxFldSecTxt(long n, String const& schema, String const& table, String const& index, String const& mark);

  // Every chosen entry, in the order of the cache, as ", " and its
  // qualified name (schema, schema.table, table.field: a field named by its
  // table alone, as a statement reading the table by its name takes it; a
  // chosen index gives each of its fields as table.field), with the leading
  // ", " removed; the marks are cleared. Empty when nothing was chosen.
  String getChoice();
  // Whether the schemas were asked for and the engine gave none (none
  // reached it, or it refused the list): they are asked for again when the
  // list is next wanted.
  bool schemasRefused() const { return schemasRefused_; }

private:
  // The list `slot` of `owner` (null: the schemas), read with method
  // `what` when missing and `read` allows.
  std::vector<Info*>* list(std::vector<Info*>*& slot, bool read, int what, String const* a, String const* b,
                           String const* c);
  std::vector<Info*>* tables(String const& schema, bool read);
  std::vector<Info*>* fields(String const& schema, String const& table, bool read);
  std::vector<Info*>* indexes(String const& schema, String const& table, bool read);
  std::vector<Info*>* indexFields(String const& schema, String const& table, String const& index, bool read);

  std::function<Environ*()> env_;
  std::vector<Info*>* schemas_ = nullptr;
  bool schemasRefused_ = false;
};

// A BaseAction that runs one handler of the selector and returns its result.
class FieldSelectorObjectAction : public BaseAction {
public:
  FieldSelectorObjectAction(FieldSelector* s, long (FieldSelector::*f)()) : s_(s), f_(f) {}
  long execute() override { return (s_->*f_)(); }

private:
  FieldSelector* s_;
  long (FieldSelector::*f_)();
};

// The menus of the panel: a ScrollMenu over one level of the cache. After
// its own loop a menu runs its handler (the selector's, through its
// action) with the key that ended it; it answers the handler's result, or
// -1 without running it when it is not active or cannot be shown.
class SelectorMenu : public ScrollMenu {
public:
  SelectorMenu(String const& title, Data* data, long col);
  long execute(unsigned char key) override;
  // Names that select the menu's list (the schema; the schema and table).
  void current(String const& schema, String const& table = String());
  String const& schemaName() const { return schema_; }
  String const& tableName() const { return table_; }
  // Forgets its list (no names) and redraws empty.
  virtual void clearList();
  // The entry under the cursor after the loop (-1: none).
  long chosenEntry() const { return currOpt(); }

protected:
  Data* data_;
  String schema_;
  String table_;
};

class SchemaMenu : public SelectorMenu {
public:
  SchemaMenu(Data* data, long col) : SelectorMenu(String("Schemas"), data, col) {}
  void fpRead(long i, String& text, String& sec, long& attr) override;
};

class FieldMenu : public SelectorMenu {
public:
  FieldMenu(Data* data, long col) : SelectorMenu(String("Fields"), data, col) {}
  void fpRead(long i, String& text, String& sec, long& attr) override;
};

class IndexMenu : public SelectorMenu {
public:
  IndexMenu(Data* data, long col, Label* fields) : SelectorMenu(String("Indexes"), data, col), fields_(fields) {}
  void fpRead(long i, String& text, String& sec, long& attr) override;
  void clearList() override;
  Label* fieldsLabel() const { return fields_; }

private:
  Label* fields_;
};

class TableMenu : public SelectorMenu {
public:
  TableMenu(Data* data, long col, FieldMenu* fields, IndexMenu* indexes)
      : SelectorMenu(String("Tables"), data, col), fields_(fields), indexes_(indexes) {}
  void fpRead(long i, String& text, String& sec, long& attr) override;
  // Also clears the field and index menus.
  void clearList() override;

private:
  FieldMenu* fields_;
  IndexMenu* indexes_;
};

class FieldSelector : public Panel {
public:
  // A panel of `height` x `width` at (row, col) (-1: centred on the screen)
  // over the process's one cache, made on first use on `env` (see Data).
  FieldSelector(String const& title, std::function<Environ*()> env, long height, long width, long row, long col);
  ~FieldSelector() override;

  // Before the panel is shown again: the schemas are asked for anew when
  // the engine gave none last time; when it gives none now, the line under
  // the lists says why (`why`: the reason known before asking, null when
  // none is known).
  void refreshSchemas(String const& why);

  // The chosen names (see Data::getChoice).
  void getChoice(String& out);

  long selectSchema();
  long selectTable();
  long selectField();
  long selectIndex();

  // The process's cache (null before the first selector).
  static Data* data() { return data_; }

private:
  // What every handler does with the key that ended its menu: Space marks
  // (3: run the menu again), Esc leaves (255), Enter opens (`open`; 0 to
  // go on to the next list, 3 to `stay` in this one).
  template <class Open, class Mark>
  long handle(SelectorMenu& m, Mark mark, Open open, bool stay = false);
  void resetAttrs();

  static Data* data_;
  SchemaMenu* schemas_;
  TableMenu* tables_;
  FieldMenu* fields_;
  IndexMenu* indexes_;
  Label* idxFlds_;
  FieldSelectorObjectAction schemaAct_, tableAct_, fieldAct_, indexAct_;
  WinObj* objArray_[4] = {};
  Label* labelArray_[1] = {};
  long openSchema_ = -1;
  long openTable_ = -1;
  long openIndex_ = -1;
  String schemaName_, tableName_, indexName_;
};
