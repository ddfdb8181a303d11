// The script variables: a table of names and values kept sorted by name,
// and the query tool's table with its predefined variables, which also
// carry the settings of query output (page width and length, margins,
// heading, footing, copies, graph texts).
//
// One ZqlVarTable exists while a ZqlInterface does (zqlVarTable()).
#pragma once

#include <zfound/AnyValue.h>
#include <zfound/String.h>

#include <vector>

class VarTable {
public:
  VarTable() = default;
  virtual ~VarTable();
  VarTable(VarTable const&) = delete;
  VarTable& operator=(VarTable const&) = delete;

  // The value of `name`, or null when there is no such variable.
  AnyValue const* getVariable(String const& name) const;
  // Inserts a new variable at its sorted place (the name must not exist).
  void defineVariable(String const& name, AnyValue const& value);
  // Replaces the value: -1 when the name does not exist, else 0.
  int32_t setVariable(String const& name, AnyValue const& value);
  // Removes the variable when it exists.
  void deleteVariable(String const& name);
  int32_t count() const { return int32_t(entries_.size()); }
  String const& nameAt(int32_t i) const { return entries_[size_t(i)]->name; }

private:
  struct Entry {
    String name;
    AnyValue value;
  };
  // The index of name, or of its sorted place (found false).
  size_t locate(String const& name, bool& found) const;
  std::vector<Entry*> entries_;
};

class ZqlVarTable : public VarTable {
public:
  // The predefined variables with their initial values.
  ZqlVarTable();
};

// The process's variable table; null when no interface exists.
ZqlVarTable* zqlVarTable();
void setZqlVarTable(ZqlVarTable* table);
