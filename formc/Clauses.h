// The meaning of the clauses: the operations the grammar's actions call
// for the header clauses and for each field declaration, and the state the
// parser keeps between them.
#pragma once

#include "Model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace formc {

struct SubformRef {
  std::string name;
  std::vector<std::string> args;
};

struct ParseState {
  int32_t cur = 0;                // the record attributes apply to
  int32_t afterMult = -1;         // first record declared after a multi-line field
  std::vector<std::string> args;  // actual arguments being read
};
ParseState& ps();

// The parser (generated): 0 when the source parsed.
int parseForm();

// The value of an integer token's text (a leading '-' allowed) when it lies
// in [lo, hi]; else E_NUM_RANGE is reported and `lo` given instead.
int32_t intArg(std::string const& text, int32_t lo, int32_t hi);

// Header clauses.
void addFormal(std::string const& name, int32_t dir);
void useSchema(std::string const& name);
void defineMessage(std::string const& name, std::string const& text);
void addMsgtable(std::string const& name, std::string const& first, std::string const* second);
void addLanguage(std::string const& lang);
void setLabel(std::string const& label);
void windowDone();

// Field declarations.
void fieldsStart();
void bindName(std::string const& name);
void beginInternal(std::string const& name);
void nextField();
void endOfDecls();
void internalType(uint16_t type, int32_t length, int32_t decimals);
void internalNum(int32_t digits, int32_t decimals, bool withDecimals);
void internalDate(int32_t n);
void internalTime(int32_t n);
void internalDbField(std::vector<std::string> const& ref);
void internalEnum(std::string const& name);
void setReference(std::string const& first, std::string const& last);

// Attributes.
void attrEnumOrWord(std::string const& name);
void attrSubform(SubformRef const& ref, bool manual, std::string const* callback);
void attrSubforms(std::vector<SubformRef> const& refs, bool manual, std::string const* callback);
void pushArg(std::string const& text);
std::vector<std::string>* argList();
void attrRequired(bool on);
void attrDisplayOnly(std::string const* when);
void attrSkip(std::string const* when);
void attrHas(int slot, std::string const* when, std::string const* callback);
void attrDefault(std::string const& text);
void attrIs(std::string const& text);
void attrCheckDigit(bool no, std::string const* style);
void attrHelpManual(std::string const* callback);
void attrMsgSym(int kind, std::string const* name);
void attrMsgExpr(int kind, std::string const& text);
void attrMask(std::string const& text);
void attrRelConst(int32_t op, Constant c);
void attrRelField(int32_t op, std::string const& name);
void attrBetween(int32_t negated, Constant lo, Constant hi);
void attrInList(int32_t kind, std::vector<Constant> const& values);
void attrCheckExpr(std::string const& text);
void attrInTable(int32_t kind, std::vector<std::string> const& table, std::string const* index,
                 std::vector<Constant> const& keys, std::vector<std::string> const& display, int32_t descending);
void attrLength(int32_t n);
void attrAutodup();
void attrAutoenter();
void attrAutoincr(int32_t step);
void attrNext(bool next, std::string const& name);
void attrRows(int32_t n, bool displayed);
void attrMultIgnore(int32_t bits);
void attrUnique();
void attrCheckAfter(std::string const& group);
void attrDbField(std::vector<std::string> const& ref);

}  // namespace formc
