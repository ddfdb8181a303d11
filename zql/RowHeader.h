// RowHeader: the layout of the rows a query statement hands out, with the
// output settings the engine took from the statement.
//
// Column types and the bytes a value takes in a row (store forms, but a
// number, which the row holds as the Num value itself: the rows are this
// process's memory, never stored or sent):
//   type  value               stored as                              bytes
//   0     number              the Num                                16
//   1     floating number     the Num                                16
//   2     text                4-byte big-endian length, characters   length + 4
//                                                  (without a row: width + 4)
//   3     logical             4-byte big-endian long                 4
//   4     date                Date store form                        4
//   5     time                Time store form                        4
//   6     integer             4-byte big-endian long                 4
//   7     binary object id    BinaryObjId store form                 12
//   8     object id           ObjectId store form                    8
//   9     a value of its own  4-byte big-endian column type (0..8)   4 + that
//         kind                of the value, then the value in that   type's
//                             type's store form                      bytes
// SQL type to column type (convert): 0->0, 1->2, 2->4, 3->5, 4->1, 5->3,
// 8->8, 9->7, 10->6; no other SQL type is supported. A column of type 9
// (kOwnKinds) is shown as the column type of its SQL type (its kind): its
// values that are of that kind come as such, the others as their own (a
// number, or a text); without a row it lays out as 4 bytes and a value of
// its kind.
//
// The header owns its column definitions. An index outside the columns is
// a fatal internal error for the readers of one definition.
//
// The output settings come from the reply (receive) or from a statement
// tree of the engine (initOutput): a list of the output type (an integer),
// the output name (a text) and the settings of that type:
//   types 0, 2   destination type, destination name
//   type 5       destination type, destination name, delimiter
//   type 3       graph type, graph direction (0 horizontal), destination
//                type, then optionally the graph width and the graph
//                length (-1 when absent)
//   types 1, 4   nothing further
#pragma once

#include <zfound/String.h>

#include <cstdint>
#include <utility>
#include <vector>

class DbConnection;

// One node of a statement tree: an integer, a text or a list of nodes.
struct Node {
  enum Kind { kInteger, kText, kList };
  Kind kind = kList;
  int32_t integer = 0;
  String text;
  std::vector<Node> items;

  static Node of(int32_t v) {
    Node n;
    n.kind = kInteger;
    n.integer = v;
    return n;
  }
  static Node of(String const& s) {
    Node n;
    n.kind = kText;
    n.text = s;
    return n;
  }
  static Node list(std::vector<Node> items) {
    Node n;
    n.items = std::move(items);
    return n;
  }
};

// The column type of a column whose values each come with their own.
constexpr int32_t kOwnKinds = 9;

// One column of a row header.
struct ColumnDef {
  int32_t type = 2;
  int16_t sqlType = 1;
  int32_t width = 0;
  int32_t decimals = 0;  // negative: the value's own
  String name;
  int32_t length = 0;  // display width
};

class RowHeader {
public:
  RowHeader() = default;
  ~RowHeader();
  RowHeader(RowHeader const&) = delete;
  RowHeader& operator=(RowHeader const&) = delete;

  // Reads the header from a reply: output type, graph type, graph
  // direction, graph width, graph length, output name, delimiter,
  // destination type, destination name, column count, then per column its
  // type, SQL type, width, decimals, name and length. False when the reply
  // is cut short or names a column type outside 0..9, or a type 9 column
  // of an SQL type without a column type (the header is then left empty).
  bool receive(DbConnection* c);
  // Takes the output settings from a statement tree (see above); the
  // columns stay. False, nothing changed, when the tree is not such a list.
  bool initOutput(Node const* n);

  // The column type of an SQL type; -1 for one without a column type.
  static int32_t convert(int32_t sqlType);
  // Appends a column of a column type / of an SQL type (converted).
  void addColumn(int32_t type, int32_t width, int32_t decimals, String const& name, int32_t length, int16_t sqlType);
  void addColumn(int16_t sqlType, int32_t width, int32_t decimals, String const& name, int32_t length);

  // The bytes of a number's value in a row (the value itself).
  static constexpr int32_t kNumBytes = 16;
  // The bytes of column `type` with the text length `textLength`.
  static int32_t valueBytes(int32_t type, int32_t textLength);
  // The byte offset of column n in `row` (texts by their stored length;
  // without a row by their width + 4); n negative: the row length.
  int32_t offsetField(char const* row, int32_t n) const;
  // The byte offsets of every column in `row` in one pass: out[k] is
  // offsetField(row, k); `out` holds getnCols() entries.
  void offsetsOf(char const* row, int32_t* out) const;
  // The length of a row without data.
  int32_t storeLength() const { return offsetField(nullptr, -1); }

  int32_t getnCols() const { return nCols_; }
  int32_t getColumnType(int32_t n) const { return col(n).type; }
  // The column type the values of column n are shown as: its type, or for
  // a kOwnKinds column that of its SQL type.
  int32_t getColumnKind(int32_t n) const {
    ColumnDef const& d = col(n);
    return d.type == kOwnKinds ? convert(d.sqlType) : d.type;
  }
  int16_t getColumnSqlType(int32_t n) const { return col(n).sqlType; }
  int32_t getColumnWidth(int32_t n) const { return col(n).width; }
  int32_t getColumnDec(int32_t n) const { return col(n).decimals; }
  String const& getColumnName(int32_t n) const { return col(n).name; }
  int32_t getColumnLength(int32_t n) const { return col(n).length; }

  int32_t outputType() const { return outputType_; }
  String const& outputName() const { return outputName_; }
  int32_t destType() const { return destType_; }
  String const& destName() const { return destName_; }
  bool graphDirection() const { return graphDirection_; }
  int32_t graphType() const { return graphType_; }
  String const& delimiter() const { return delimiter_; }
  int32_t graphWidth() const { return graphWidth_; }
  int32_t graphLength() const { return graphLength_; }

private:
  ColumnDef const& col(int32_t n) const;
  void clear();
  // The offset after column i of `row` (or of a row without data), column
  // i at `off`.
  int32_t after(char const* row, int32_t i, int32_t off) const;

  int32_t nCols_ = 0;
  std::vector<ColumnDef*> cols_;
  int32_t outputType_ = 0;
  String outputName_;
  int32_t destType_ = 4;
  String destName_;
  bool graphDirection_ = false;
  int32_t graphType_ = 0;
  String delimiter_;
  int32_t graphWidth_ = -1;
  int32_t graphLength_ = -1;
};
