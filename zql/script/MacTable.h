// The macro table: up to 64 macros (name and text), kept sorted by name
// byte-wise and case-sensitively. One table exists per process while a
// script interface does (macTable()); the scanner expands macros in script
// text and the preprocessor in statement text.
//
// Expansion is bounded: a script's scan expands at most kMaxExpansions
// macros, and neither the expanded script nor a preprocessed statement
// passes kMaxExpandedText bytes. Past either the script or the statement is
// refused with the text of "MACROLIMIT" (expansionLimitText()), so that a
// macro which names itself, directly or through its neighbours, ends.
#pragma once

#include <zfound/String.h>

#include <cstdint>
#include <vector>

class MacTable {
public:
  static constexpr int32_t kMaxMacros = 64;
  static constexpr int32_t kMaxExpansions = 65536;
  static constexpr size_t kMaxExpandedText = size_t(1) << 20;

  // Replaces the text of an existing macro or inserts a new one: 0; -1 when
  // a new one would be the 65th (nothing changes).
  int32_t add(String const& name, String const& text);
  // 0 and the text when the macro exists, else -1.
  int32_t get(String const& name, String& text) const;
  int32_t count() const { return int32_t(macros_.size()); }

private:
  struct Macro {
    String name;
    String text;
  };
  size_t locate(String const& name, bool& found) const;
  std::vector<Macro> macros_;
};

// The message of a refused expansion.
String expansionLimitText();

// The process's macro table (null when none); creating a second one or
// deleting none is an internal error.
MacTable* macTable();
MacTable* createMacrosTab();
void deleteMacrosTab();
