// The parser of one batch of the schema language (generated from
// DdlGram.y) and the state its actions share.
#pragma once

#include "Nodes.h"

#include <cstdint>

namespace ddlc {

// What the actions of one batch build.
struct ParseState {
  Node* program = nullptr;  // List nodes of the statements so far, in source order
  // The table statement being read.
  char const* table = nullptr;
  FieldDef* fields = nullptr;
  FieldDef* cur = nullptr;  // the field whose attributes are being read
  int32_t nfields = 0;
  IndexDef* pkey = nullptr;
  IndexDef* indexes = nullptr;
};

// Parses one batch (up to the end of the input or a byte 0x01) into
// `program`: 0 when it parsed without any error message, else non-zero
// (the batch is then not to be run). A syntax error is reported with
// E_SYNTAX and parsing goes on after the next ';'.
int parseBatch(Node*& program);

// The handlers the statements name (Run.cpp).
int32_t RunCrSchema(Node const* args);
int32_t RunCrTable(Node const* args);
int32_t RunCrEnum(Node const* args);
int32_t RunCrIndex(Node const* args);
int32_t RunGrant(Node const* args);
int32_t RunGrantSch(Node const* args);
int32_t RunChgFile(Node const* args);

}  // namespace ddlc
