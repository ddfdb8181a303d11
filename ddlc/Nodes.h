// The parsed form of one batch of schema statements: statement node lists,
// the records their arguments point to, and the batch pool that holds them.
//
// A statement is a node list: a Handler node, an Integer node with the line
// of its first keyword, then its arguments in the order the handler reads
// them (Run.cpp). The batch's program is the list of statements in source
// order. Nodes come from blocks of 1024; texts and records from blocks of
// 8192 bytes (a text rounded up to a multiple of 4 bytes, a record to its
// alignment; a larger piece gets a block of its own). Everything is released
// together when the batch ends, so nothing here has an owner of its own and
// every record is trivially destructible.
//
// Invariants: a text is NUL-terminated and never null once saved (an absent
// optional text is a null pointer, never ""); an environment-variable name
// is saved with a leading byte 0x01; a list pointer is null or the first
// element of a null-terminated chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ddlc {

struct Node;
// A statement's handler: the result (0 success, negative failure that stops
// the run, kNoResult) of one phase of the statement whose arguments follow
// `args` (the node after the line).
using Handler = int32_t (*)(Node const* args);
inline constexpr int32_t kNoResult = 10000;

// A constant as read: its kind and text. Numbers keep their digits (after
// the field's check, without the point and padded to the field's
// decimals, see Values.h); strings their decoded text.
struct Constant {
  enum Kind : int32_t {
    None = 0,  // no value (an absent default)
    Integer,   // text: decimal digits with an optional '-'
    Decimal,   // a number with a point
    Real,      // a number with an exponent
    Text,      // a string
    Today,
    Hour,
    True,
    False,
    Null,
    EnvVar,  // text: the variable's name behind the byte 0x01
  };
  Kind kind = None;
  int32_t decimals = -1;  // decimals of a checked number, -1 not checked
  char const* text = nullptr;
};

// A relational, range, list, table or free check of a field.
struct ListItem {
  Constant value;
  char const* descr = nullptr;  // the display text, null when none
  ListItem* next = nullptr;
};
// One leading key value of an IN-table check: a constant, or a field of the
// table being defined (table.field or field).
struct KeyItem {
  bool isField = false;
  Constant value;
  char const* table = nullptr;  // for a field: its table, null for this one
  char const* field = nullptr;
  KeyItem* next = nullptr;
};
struct NameItem {
  char const* name = nullptr;
  NameItem* next = nullptr;
};
struct CheckDef {
  enum Kind : int32_t { Relation, Between, InList, InTable, Free };
  // Relational operators, in the order of their check texts.
  enum Op : int32_t { Eq, Ne, Gt, Lt, Ge, Le };
  Kind kind = Relation;
  int32_t op = Eq;
  bool negated = false;
  Constant low, high;           // Relation: low; Between: both
  ListItem* items = nullptr;    // InList
  char const* table = nullptr;  // InTable: the table, its index (null: the primary key)
  char const* index = nullptr;
  KeyItem* keys = nullptr;  // InTable: leading key values
  NameItem* dsp = nullptr;  // InTable: description fields
  int32_t nkeys = 0, ndsp = 0, nitems = 0;
  char const* text = nullptr;  // Free: the expression text
};

// Field attribute record: what the type rules and the attributes give.
struct FieldDef {
  char const* name = nullptr;
  char const* descr = nullptr;
  char const* typeName = nullptr;  // a field typed by a name (enumeration or table)
  int32_t type = 0;                // type code
  int32_t kind = -1;               // SQL kind
  int32_t length = 0;
  int32_t decimals = 0;
  int32_t flags = 0;  // 1 not null, 4/8/16 check digit
  int32_t dim = 0;
  bool hasDefault = false;
  Constant deflt;                     // a default value
  char const* defaultText = nullptr;  // DEFAULT (text)
  char const* mask = nullptr;         // leading 0x01: from a variable
  char const* collate = nullptr;      // leading 0x01: from a variable
  CheckDef* check = nullptr;
  int32_t line = 0;
  FieldDef* next = nullptr;
};

// A key part: a field by name (its position from 1 once resolved, 0 the
// record itself), part of a text field, order and null flags.
struct KeyPart {
  char const* name = nullptr;  // null for SELF
  int32_t position = -1;       // 0 the record itself, else field number from 1
  int32_t offset = 0;
  int32_t length = 0;  // 0: to the end of the field
  bool notNull = false;
  bool descending = false;
  KeyPart* next = nullptr;
};
// An index of a table statement or an index statement. A table's entry
// without a name is the OBJECT DESCR list, which makes no index.
struct IndexDef {
  char const* name = nullptr;
  bool unique = false;
  bool temporary = false;
  int32_t nodeSize = 0;  // the bracketed number after the key list, 0 none
  KeyPart* parts = nullptr;
  int32_t nparts = 0;
  IndexDef* next = nullptr;
};

// A grantee: id and kind (0 group, 1 user, 2 everyone).
struct Grantee {
  int32_t id = 0;
  int32_t kind = 0;
  Grantee* next = nullptr;
};
// A table grant's object: schema (null: the current one) and table (null:
// every table).
struct GrantObject {
  char const* schema = nullptr;
  char const* table = nullptr;
  GrantObject* next = nullptr;
};
struct EnumItem {
  char const* name = nullptr;
  int32_t value = 0;
  EnumItem* next = nullptr;
};

struct Node {
  enum Kind : int32_t {
    Integer = 1,
    Long = 2,
    Value = 3,
    Text = 4,
    HandlerKind = 5,
    List = 6,     // sub-list of nodes
    Fields = 7,   // FieldDef chain
    Indexes = 8,  // IndexDef chain
    Record = 9,   // any other record (its handler knows which)
    Copy = 12,    // kind and value of another node
  };
  Kind kind = Integer;
  union {
    int32_t i;
    int64_t l;
    Constant const* value;
    char const* text;
    Handler handler;
    Node* list;
    FieldDef* fields;
    IndexDef* indexes;
    void* record;
  } u{};
  Node* next = nullptr;
};

// The pool of one batch: nodes, texts and records, released together.
class Pool {
public:
  static constexpr size_t kNodesPerBlock = 1024;
  static constexpr size_t kTextBlock = 8192;

  // A zeroed node of kind k.
  Node* node(Node::Kind k);
  // A copy of n bytes of `text` (NUL added); with `envName` a leading byte
  // 0x01 marks an environment variable's name.
  char const* save(char const* text, size_t n, bool envName = false);
  char const* save(char const* text);
  // A value-initialised record.
  template <class T>
  T* make() {
    return new (raw(sizeof(T), alignof(T))) T();
  }
  // Releases every block.
  void clear();
  // Bytes and nodes in use (for the debug trace and tests).
  size_t nodesUsed() const { return nodeBlocks_.size() * kNodesPerBlock - nodesLeft_; }

private:
  void* raw(size_t n, size_t align);

  std::vector<std::unique_ptr<Node[]>> nodeBlocks_;
  size_t nodesLeft_ = 0;
  std::vector<std::unique_ptr<unsigned char[]>> textBlocks_;
  std::vector<std::unique_ptr<unsigned char[]>> bigBlocks_;  // pieces above half a block
  size_t textUsed_ = kTextBlock;                             // bytes used in the last ordinary block
};

// The pool of the batch being parsed and run.
Pool& pool();

// Node list helpers: a new node of each kind appended behind `tail` (null:
// a list of its own); the new node.
Node* intNode(int32_t v);
Node* textNode(char const* t);
Node* valueNode(Constant const& c);
Node* listNode(Node* first);
Node* fieldsNode(FieldDef* first);
Node* indexesNode(IndexDef* first);
Node* recordNode(void* r);
// Appends `more` (a chain) to the chain that starts at `list`; the list.
Node* append(Node* list, Node* more);
// The statement list (handler, line, args...).
Node* statement(Handler h, int32_t line, Node* args);

// Chains of records: appends `item` to `list`; the list.
template <class T>
T* chain(T* list, T* item) {
  if (!list) return item;
  T* p = list;
  while (p->next) p = p->next;
  p->next = item;
  return list;
}

}  // namespace ddlc
