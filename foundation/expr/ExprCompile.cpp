// The expression compiler: code emission into the process-wide code buffer,
// compilation of a source text, the compiling and copying constructors, and
// the binding of the names in compiled code to the program's objects.
//
// Invariants:
//  - the code buffer grows by 1024 units and keeps what it holds; every
//    emission makes room for its units (alignment units included) first;
//  - a typed constant with a 4- or 16-byte operand has its instruction at an
//    odd unit index (one `pad` unit before it when needed), so the operand
//    starts on a 4-byte boundary; a text operand is an index into the
//    expression's own string table;
//  - control addresses are unit indexes that must fit one unit: code whose
//    addresses would not fit is refused instead of being truncated;
//  - the finished code is installed through Expr::setCode, which checks it
//    and computes the stored length, so compiled code meets the same checks
//    as stored code.
#include <zfound/Assert.h>
#include <zfound/Date.h>
#include <zfound/Expr.h>
#include <zfound/ExprCompile.h>
#include <zfound/Message.h>
#include <zfound/Num.h>
#include <zfound/String.h>
#include <zfound/Time.h>

#include <cstring>
#include <vector>

#include "ExprCompileImpl.h"

namespace {

// The code buffer shared by all compilations.
struct CodeBuffer {
  uint16_t* start = nullptr;
  long pos = 0;           // units written
  long cap = 0;           // units the buffer holds
  bool overflow = false;  // an address did not fit one unit
};

// A function-local static, so every Expr shares one buffer; begin() resets pos to zero, so only
// one compilation can use it at a time.
CodeBuffer& buff() {
  static CodeBuffer b;
  return b;
}

// The growth step in units, and the largest number of units a single ensure call may request.
constexpr long kChunk = 1024;

// Makes room for n more units, growing by 1024 units at a time.
void ensure(long n) {
  // The first call allocates one chunk; later growth keeps every unit written so far by copying
  // them into the larger array.
  CodeBuffer& b = buff();
  // The old array is deleted when the buffer grows, so a pointer into the buffer taken before an
  // emission is not valid after it.
  if (b.start == nullptr) {
    ZF_ASSERT(kChunk >= n);
    b.start = new uint16_t[kChunk];
    b.cap = kChunk;
  }
  // Example: with pos 1020 and cap 1024, a request for 5 units grows cap to 2048 and copies the
  // 1020 units already written.
  if (b.pos + n <= b.cap) return;
  // Growth adds one chunk only, so a single request larger than 1024 units could still not fit;
  // the assert guards that.
  ZF_ASSERT(kChunk >= n);
  uint16_t* grown = new uint16_t[size_t(b.cap + kChunk)];
  std::memcpy(grown, b.start, size_t(b.pos) * sizeof(uint16_t));
  delete[] b.start;
  b.start = grown;
  b.cap += kChunk;
}

// Writes without a capacity check, so callers must call ensure for all the units they emit.
// Returns the unit's index, which is the address later stored or patched.
long emitUnit(uint16_t u) {
  CodeBuffer& b = buff();
  b.start[b.pos] = u;
  return b.pos++;
}

// The expression being compiled.
Expr*& compiling() {
  // Set only while parse runs, so the free codeEnumValue and codeInEnum below reach the Expr being
  // parsed; it is null at other times.
  static Expr* e = nullptr;
  return e;
}

// Output callback for doFormat: appends each character to the String given as arg and returns the
// character unchanged.
int appendChar(int c, void* arg) {
  *static_cast<String*>(arg) += char(c);
  return c;
}

// Stores an address in a unit, noting one that does not fit.
void putAddress(uint16_t* at, long addr) {
  // An address outside 0 to 65535 sets the overflow flag and stores 0. parse turns the flag into
  // the EXPRTOOLONG error, so no wrapped address reaches installed code.
  if (addr < 0 || addr > 0xFFFF) {
    buff().overflow = true;
    addr = 0;
  }
  *at = uint16_t(addr);
}

// The largest 32-bit integer as a Num (the highest number).
Num numMaximum() { return toNum(int32_t(2147483647)); }

}  // namespace

// Before the message tables are ready, the default text is the format, or the key when there is no
// default. After that the table lookup is used, with the default as its fallback when one is
// given.
String exprMessage(char const* key, char const* deflt, FmtArg const* args, size_t count) {
  String fmt;
  if (!msgTablesReady())
    fmt = deflt ? deflt : key;
  else if (deflt)
    fmt = String(libMsg(key, deflt));
  else
    fmt = libMsg(key);
  // A null format yields a null String and skips formatting.
  if (!fmt) return fmt;
  FmtArgs list(args, count);
  String out;
  // Expands the format with the count arguments into out, one character at a time through
  // appendChar.
  doFormat(appendChar, &out, toCharPtr(fmt), list);
  return out;
}

// Keeps only the first error, so later errors in the same compilation never overwrite it.
void exprFirstError(Expr* e, String const& text) {
  if (e->errorDescr().isNull()) e->setError(text);
}

// ---------------------------------------------------------------------------
// Construction

Expr::Expr(String const& text, int (*isMsgTab)(char const*),
           bool (*enumResolver)(String const&, String const&, int32_t*&))
    : Expr() {
  // The resolvers are stored before compile, because enum names are looked up while parsing, in
  // codeEnumValue and codeInEnum.
  isMsgTab_ = isMsgTab;
  enumResolver_ = enumResolver;
  compile(text);
}

// Rebuilds the function and method tables from the source's names and handlers, then reinstalls a
// copy of the source's code through setCode, so it passes the same checks. The copy starts
// unresolved and with no error, so its names must be bound again with resolveObjects.
Expr::Expr(Expr const& e) : Expr() {
  // Empties the tables first, so the copy holds only the entries taken from the source.
  clearFunctions();
  clearMethods();
  for (long i = 0; i < e.functionCount(); ++i) {
    ExprFunction const* f = e.functionAt(i);
    if (f != nullptr) addFunction(f->name, f->run, f->check);
  }
  for (long i = 0; i < e.methodCount(); ++i) {
    ExprMethod const* m = e.methodAt(i);
    if (m != nullptr) addMethod(m->name, m->run, m->check);
  }
  isMsgTab_ = e.isMsgTab_;
  enumResolver_ = e.enumResolver_;
  propty = e.propty;
  // Code is installed only when the source has some. The result value is copied only when the copy
  // is not null after that.
  if (e.code_ != nullptr && e.len_ > 0) {
    setCode(std::vector<uint16_t>(e.code_, e.code_ + e.len_), e.strings_, e.flags_, e.text_);
  }
  // The text is assigned even when no code was installed.
  text_ = e.text_;
  if (e.result_ != nullptr && !isNull()) result_ = new AnyValue(*e.result_);
  error_ = String();
  resolved_ = false;
}

// ---------------------------------------------------------------------------
// The code buffer and emission

Expr* Expr::currExpr() { return compiling(); }

// Returns the index the next emitted unit will take. The code helpers return it as the start of
// their sequence, and that index may hold a pad unit that readers skip.
long Expr::bottom() {
  ZF_ASSERT(buff().start != nullptr);
  return buff().pos;
}

// Points one past the allocated capacity, not past the written units; it is null before the first
// allocation.
uint16_t* Expr::endbuff() { return buff().start == nullptr ? nullptr : buff().start + buff().cap; }

// clear() drops the previous code. pos is reset so a new compilation overwrites the shared buffer
// from its start, and overflow and flags start fresh.
void Expr::begin() {
  clear();
  // Makes sure the buffer exists, because bottom() asserts a non-null start.
  ensure(1);
  buff().pos = 0;
  buff().overflow = false;
  flags_ = 0;
}

// Copies the written units into a vector and passes them, with copies of the string table, flags
// and text, to setCode. setCode checks the code and computes the stored length.
void Expr::end() {
  CodeBuffer& b = buff();
  long n = b.pos;
  // When nothing was emitted, the expression stays as clear() left it.
  if (n == 0) return;
  std::vector<uint16_t> units(b.start, b.start + n);
  std::vector<String> strings = strings_;
  int32_t flags = flags_;
  String text = text_;
  setCode(units, strings, flags, text);
}

// Besides emitting the instruction, records in flags_ what the code needs. For example, function
// sets kIsComplex, and id_get sets both kHaveLValue and kIsComplex.
long Expr::code(Instruction::Id id) {
  ensure(1);
  switch (id) {
    case Instruction::void_value: flags_ |= kCanBeVoid; break;
    case Instruction::hour:
    case Instruction::today:
    case Instruction::user:
    case Instruction::function: flags_ |= kIsComplex; break;
    case Instruction::get_env: flags_ |= kHaveEnvVars; break;
    case Instruction::msg: flags_ |= kHaveMsgs; break;
    case Instruction::local_set:
    case Instruction::local_get:
    case Instruction::id_set:
    case Instruction::id_get:
    case Instruction::global_obj_set:
    case Instruction::global_obj_get:
    case Instruction::foreign_obj_set:
    case Instruction::foreign_obj_get: flags_ |= kHaveLValue | kIsComplex; break;
    default: break;
  }
  return emitUnit(uint16_t(id));
}

// Makes room for the pad, the instruction and its operand in one step. It pads when pos is even,
// so the instruction lands on an odd index and its operand on an even one: with pos 6, the pad
// goes at 6, the instruction at 7 and the operand at 8.
long Expr::align(Instruction::Id type) {
  ensure(2 + Instruction::operandUnits(type));
  if (buff().pos % 2 == 0) {
    emitUnit(Instruction::pad);
  }
  long addr = code(type);
  ZF_ASSERT(addr != -1);
  return addr;
}

// The operand takes two units written by writeLong. The returned index is that of int_type, not of
// any pad before it.
long Expr::code(int32_t v) {
  long at = align(Instruction::int_type);
  writeLong(buff().start + buff().pos, v);
  buff().pos += 2;
  return at;
}

long Expr::code(Date const& d) {
  long at = align(Instruction::date_type);
  writeLong(buff().start + buff().pos, d.value());
  buff().pos += 2;
  return at;
}

long Expr::code(Time const& t) {
  long at = align(Instruction::time_type);
  writeLong(buff().start + buff().pos, t.value());
  buff().pos += 2;
  return at;
}

// The Num operand's size comes from operandUnits, so the same count is used to make room and to
// advance pos.
long Expr::code(Num const& n) {
  long at = align(Instruction::num_type);
  writeNum(buff().start + buff().pos, n);
  buff().pos += Instruction::operandUnits(Instruction::num_type);
  return at;
}

// The text goes into the expression's string table, and only its index is stored in the code;
// readString resolves that index later.
long Expr::code(String const& s) {
  long at = align(Instruction::string_type);
  writeLong(buff().start + buff().pos, addString(s));
  buff().pos += 2;
  return at;
}

// A bool operand is a single unit, 1 for true and 0 for false, so it needs no alignment.
long Expr::code(bool b) {
  ensure(2);
  long at = emitUnit(Instruction::bool_type);
  emitUnit(b ? 1 : 0);
  return at;
}

// Emits the name, the indexed flag, a -1 id placeholder and the instruction, in the order
// ExprObject::load reads them. resolveObjects later overwrites the -1 with the bound id.
long Expr::codeLocalObj(char const* name, bool indexed) {
  long at = bottom();
  code(String(name));
  code(indexed);
  code(int32_t(-1));
  code(Instruction::global_obj_get);
  return at;
}

// Uses the same layout with the caller's instruction. For id_get and id_set, resolveObjects
// rewrites the instruction to its global or local form.
long Expr::codeLocalId(char const* name, Instruction::Id id, bool indexed) {
  long at = bottom();
  code(String(name));
  code(indexed);
  code(int32_t(-1));
  code(id);
  return at;
}

// Here the flag comes before the name. local_decl binding uses only the name and the -1 id that
// follow it.
long Expr::codeGlobalDecl(char const* name, bool initialised) {
  long at = code(initialised);
  code(String(name));
  code(int32_t(-1));
  code(Instruction::local_decl);
  return at;
}

// Emits two -1 placeholders. resolveObjects writes the class id into the first and the object id
// into the second, and load treats the first as the class id whenever two ints follow.
long Expr::codeForeignId(String const& name, Instruction::Id id, bool indexed) {
  long at = bottom();
  code(name);
  code(indexed);
  code(int32_t(-1));
  code(int32_t(-1));
  code(id);
  return at;
}

long Expr::codeGetEnv(char const* name) {
  long at = bottom();
  code(String(name));
  code(Instruction::get_env);
  return at;
}

// The count of candidate values comes before in; codeInEnum passes the number of values it
// emitted.
long Expr::codeIn(int32_t count) {
  long at = bottom();
  code(count);
  code(Instruction::in);
  return at;
}

// Registers the name, lowercased and merged with any existing entry, and stores its table index as
// the int operand. resolveObjects and checkBindings find the function through the int read just
// before function.
long Expr::codeFunction(char const* name) {
  long funcId = addFunction(String(name));
  ZF_ASSERT(funcId != -1);
  long at = bottom();
  code(String(name));
  code(int32_t(funcId));
  code(Instruction::function);
  return at;
}

// After the method instruction come the object reference and an arg_separ. execMethod and
// resolveObjects read these with ExprObject::load before the arguments.
long Expr::codeMethod(char const* name, String const& object) {
  long methId = addMethod(String(name));
  ZF_ASSERT(methId != -1);
  long at = bottom();
  code(String(name));
  code(int32_t(methId));
  code(Instruction::method);
  codeForeignId(object, Instruction::foreign_obj_get, false);
  code(Instruction::arg_separ);
  return at;
}

// The table, section and key texts come before msg; execMsg pops them in reverse order.
long Expr::codeMsg(char const* table, char const* section, char const* key) {
  long at = code(String(table));
  code(String(section));
  code(String(key));
  code(Instruction::msg);
  return at;
}

// Only the first value the resolver returns is used, and this code deletes the array the resolver
// returns. A missing resolver, enum or value compiles to the largest 32-bit number.
void Expr::codeEnumValue(String const& enumName, String const& valueName) {
  if (enumResolver_ != nullptr && !enumName.isNull() && !valueName.isNull()) {
    int32_t* values = nullptr;
    bool found = enumResolver_(enumName, valueName, values);
    if (found && values != nullptr) {
      code(toNum(values[0]));
      delete[] values;
      return;
    }
    delete[] values;
  }
  code(numMaximum());
}

void Expr::codeInEnum(String const& enumName) {
  if (enumResolver_ != nullptr && !enumName.isNull()) {
    int32_t* values = nullptr;
    // An empty value name asks for all values of the enum, returned as an array that ends with
    // 2147483647.
    bool found = enumResolver_(enumName, String(), values);
    if (found && values != nullptr) {
      int32_t n = 0;
      // Example: the values {3, 5, 2147483647} emit two numbers followed by in with count 2.
      for (; values[n] != 2147483647; ++n) code(toNum(values[n]));
      delete[] values;
      codeIn(n);
      return;
    }
    delete[] values;
  }
  // An unresolved enum tests membership in a one-element set that holds the largest 32-bit number.
  code(numMaximum());
  codeIn(1);
}

void codeEnumValue(char const* enumName, char const* valueName) {
  Expr* e = compiling();
  // Outside parse there is no Expr being compiled, so the assert fails and nothing is emitted.
  if (!ZF_ASSERT(e != nullptr)) return;
  e->codeEnumValue(String(enumName), String(valueName));
}

void codeInEnum(char const* enumName) {
  Expr* e = compiling();
  if (!ZF_ASSERT(e != nullptr)) return;
  e->codeInEnum(String(enumName));
}

// Patches the two address units after an emitted while, once the body and next addresses are
// known. at must index the while instruction, and both units must already be written.
void Expr::whileAddrFill(long at, long body, long next) {
  CodeBuffer& b = buff();
  if (!ZF_ASSERT(at >= 0 && at + 2 < b.pos && b.start[at] == Instruction::while_inst)) return;
  putAddress(b.start + at + 1, body);
  putAddress(b.start + at + 2, next);
}

// Patches, in order, the then, else and next addresses that follow an if instruction.
void Expr::ifAddrFill(long at, long thenAddr, long elseAddr, long next) {
  CodeBuffer& b = buff();
  if (!ZF_ASSERT(at >= 0 && at + 3 < b.pos && b.start[at] == Instruction::if_inst)) return;
  putAddress(b.start + at + 1, thenAddr);
  putAddress(b.start + at + 2, elseAddr);
  putAddress(b.start + at + 3, next);
}

// Patches the body and next addresses that follow a foreach instruction.
void Expr::foreachAddrFill(long at, long body, long next) {
  CodeBuffer& b = buff();
  if (!ZF_ASSERT(at >= 0 && at + 2 < b.pos && b.start[at] == Instruction::foreach_inst)) return;
  putAddress(b.start + at + 1, body);
  putAddress(b.start + at + 2, next);
}

// ---------------------------------------------------------------------------
// Compiling

bool Expr::compile(String const& text) {
  // A null text compiles to a single null instruction without parsing, and it always succeeds.
  if (text.isNull()) {
    begin();
    text_ = text;
    code(Instruction::null);
    end();
    return true;
  }
  return parse(text);
}

bool Expr::parse(String const& text) {
  // Set before _parse so the free helpers reach this Expr; it is reset at the end whatever the
  // outcome.
  compiling() = this;
  begin();
  text_ = text;
  current_ = 0;
  errorLine_ = 0;
  error_ = String();
  resolved_ = false;
  int r = _parse();
  bool ok = r == 0;
  // An address that did not fit fails the compilation, even when the parse itself succeeded.
  if (ok && buff().overflow) {
    exprFirstError(this, exprMessage("EXPRTOOLONG"));
    ok = false;
  }
  if (ok) {
    // The closing null is where resolveObjects stops. isNull after end() means setCode refused the
    // code.
    code(Instruction::null);
    end();
    ok = !isNull();
  }
  if (ok) {
    errorLine_ = 0;
    error_ = String();
  } else {
    // clear() would drop the error text, so it is saved first and restored after; when there is no
    // text, "parse error" is used.
    String why = error_;
    clear();
    if (why.isNull()) why = String("parse error");
    error_ = why;
  }
  highLander(String(String::kHighLength, nullptr));
  compiling() = nullptr;
  return ok;
}

// Returns the line of the last failure and, through text, its message; after a success these are 0
// and null.
long Expr::parseError(String& text) {
  text = error_;
  return errorLine_;
}

// ---------------------------------------------------------------------------
// Name binding

bool Expr::resolveForeach(Datum&) { return false; }

namespace {

// Reads the 32-bit operand at p, when the operand lies inside the code.
bool operandFits(uint16_t const* p, long units, uint16_t const* end) { return p + units <= end; }

}  // namespace

// Walks the code on a temporary stack, restoring the saved base afterwards, and binds each name.
// Success needs the walk to end at the null terminator and every function and method to have a run
// handler. On failure the code is cleared, but the first error text is kept.
bool Expr::resolveObjects() {
  if (isNull()) return true;
  AnyValue* savedBase = myStack;
  assignStack();
  Datum pc;
  pc.s = code_;
  long r = resolveObjects(pc);
  resetStack();
  myStack = savedBase;
  bool ok = r == Instruction::null && checkBindings();
  if (!ok) {
    String why = error_;
    clear();
    error_ = why;
    return false;
  }
  resolved_ = true;
  return true;
}

long Expr::resolveObjects(Datum& pc) {
  // One level per nested argument list: bounded like an evaluation, so that
  // compiled code nested too deeply is refused instead of exhausting the
  // stack.
  static int32_t depth = 0;
  // The RAII level restores depth on every return path.
  struct Level {
    Level() { ++depth; }
    ~Level() { --depth; }
  } level;
  if (depth > kMaxDepth) {
    if (error_.isNull()) error_ = exprMsg("EXPRBADCODE", "The expression code cannot run: %s.", "nesting too deep");
    return -1;
  }
  uint16_t const* end = code_ + len_;
  String name;
  uint16_t* lastLong = nullptr;  // the last long operand (an object's id)
  uint16_t* prevLong = nullptr;  // the one before it (a class id)

  // An unknown name fails the walk; the first error text is kept.
  auto unknown = [&]() -> long {
    if (error_.isNull()) {
      FmtArg arg(toCharPtr(name));
      error_ = exprMessage("UNEXISTENTOBJ", &arg, 1);
    }
    return -1;
  };
  // Binds the arguments of a call one after the other, up to and over the
  // closing arg_end.
  auto resolveArgs = [&]() -> bool {
    // Each recursive walk stops at arg_separ, which it has already stepped over, or at arg_end,
    // which this loop steps over. Anything else fails.
    for (;;) {
      long r = resolveObjects(pc);
      if (r == Instruction::arg_separ) continue;
      if (r == Instruction::arg_end) {
        ++pc.s;
        return true;
      }
      return false;
    }
  };

  while (pc.s != nullptr && pc.s < end) {
    uint16_t u = *pc.s;
    // An unknown instruction, or an operand that would run past the code, fails the walk.
    if (u > Instruction::kLast) return -1;
    long operands = Instruction::operandUnits(u);
    if (!operandFits(pc.s + 1, operands, end)) return -1;
    switch (u) {
      // arg_end is returned without being consumed, so the caller that owns the argument list
      // steps over it.
      case Instruction::null: return Instruction::null;
      case Instruction::arg_end: return Instruction::arg_end;
      case Instruction::arg_separ: ++pc.s; return Instruction::arg_separ;
      case Instruction::string_type:
        // The last string read is the name that the next binding instruction uses.
        name = readString(pc.s + 1);
        pc.s += 1 + operands;
        break;
      case Instruction::int_type:
        // Keeps the last two int operands, because a foreign reference emits a class-id
        // placeholder followed by an object-id placeholder.
        prevLong = lastLong;
        lastLong = pc.s + 1;
        pc.s += 1 + operands;
        break;
      case Instruction::function: {
        ++pc.s;
        ExprFunction* f = lastLong != nullptr ? functionAt(readLong(lastLong)) : nullptr;
        if (f == nullptr) return -1;
        // A check handler takes over its argument list through ExprStack, and arguments it did not
        // fetch are skipped without being bound. Without a check handler, each argument is bound
        // in turn.
        if (f->check != nullptr) {
          ExprStack st(this, pc);
          if (!f->check(st)) return -1;
          if (!st.wasExecuted() && !skipUnusedArgs(pc)) return -1;
        } else if (!resolveArgs()) {
          return -1;
        }
        break;
      }
      case Instruction::method: {
        ++pc.s;
        ExprMethod* m = lastLong != nullptr ? methodAt(readLong(lastLong)) : nullptr;
        // A method without a check handler cannot be bound. The error text names the method only
        // when the method exists.
        if (m == nullptr || m->check == nullptr) {
          if (error_.isNull() && m != nullptr) {
            FmtArg args[] = {FmtArg(toCharPtr(m->name)), FmtArg(toCharPtr(text_))};
            error_ = exprMessage("UNBOUND_METHOD", args, 2);
          }
          return -1;
        }
        ExprObject obj(this);
        long ret = obj.load(pc);
        // The object reference must be a foreign_obj_get followed by arg_separ, which is the
        // layout codeMethod emits.
        if (ret != Instruction::arg_separ || obj.ty() != Instruction::foreign_obj_get) return -1;
        ExprStack st(this, pc);
        if (!m->check(obj, st)) return -1;
        if (!st.wasExecuted() && !skipUnusedArgs(pc)) return -1;
        break;
      }
      case Instruction::msg:
        ++pc.s;
        if (!resolveArgs()) return -1;
        break;
      case Instruction::local_decl: {
        ++pc.s;
        if (lastLong == nullptr) return -1;
        int32_t id = readLong(lastLong);
        // Re-binding a variable already installed under the same id and name only resets its
        // value. Otherwise a new local is installed, and its id is written into the code.
        if ((resolved_ || localsInstalled_) && id >= 0 && id < localCount() && vars()[id] != nullptr &&
            vars()[id]->name == name) {
          // Bound before, or installed from stored code: the variable starts
          // empty again.
          localObjectValue(id, AnyValue());
        } else {
          id = int32_t(installLocalObject(name));
          writeLong(lastLong, id);
          if (id == -1) return unknown();
        }
        break;
      }
      case Instruction::local_set:
      case Instruction::local_get: {
        ++pc.s;
        if (lastLong == nullptr) return -1;
        int32_t id = int32_t(resolveLocalObject(name));
        writeLong(lastLong, id);
        if (id == -1) return unknown();
        break;
      }
      case Instruction::global_obj_set:
      case Instruction::global_obj_get: {
        ++pc.s;
        if (lastLong == nullptr) return -1;
        int32_t id = int32_t(resolveGlobalObj(name));
        writeLong(lastLong, id);
        if (id == -1) return unknown();
        break;
      }
      case Instruction::id_set:
      case Instruction::id_get: {
        if (lastLong == nullptr) return -1;
        // The error text is emptied first, so the one kept is the error this name produces.
        error_ = String();
        bool set = u == Instruction::id_set;
        int32_t id = int32_t(resolveGlobalObj(name));
        // The instruction is rewritten in place to its global or local form, so this lookup
        // happens only once. A global wins over a local with the same name.
        if (id != -1) {
          *pc.s = set ? Instruction::global_obj_set : Instruction::global_obj_get;
        } else {
          id = int32_t(resolveLocalObject(name));
          if (id != -1) *pc.s = set ? Instruction::local_set : Instruction::local_get;
        }
        ++pc.s;
        writeLong(lastLong, id);
        if (id == -1) return unknown();
        break;
      }
      case Instruction::foreign_obj_set:
      case Instruction::foreign_obj_get: {
        ++pc.s;
        // The ids go into the last and previous int operands, which match codeForeignId's two
        // placeholders.
        if (lastLong == nullptr || prevLong == nullptr) return -1;
        int32_t id = -1, classId = -1;
        if (!resolveForeignObj(name, id, classId)) return unknown();
        writeLong(lastLong, id);
        writeLong(prevLong, classId);
        break;
      }
      case Instruction::foreach_inst:
        // A derived kind binds the loop's header and leaves pc at its body.
        ++pc.s;
        // In this class resolveForeach returns false, so any foreach fails the walk here.
        if (!resolveForeach(pc)) return -1;
        break;
      default: pc.s += 1 + operands; break;
    }
  }
  // Running off the end without reaching a null fails the walk.
  return -1;
}

// Reads the object reference at the start of the code and returns its bound id, or -1 when the
// code does not start with one.
long Expr::address() {
  if (isNull()) return -1;
  ExprObject obj(this);
  Datum pc;
  pc.s = code_;
  if (obj.load(pc) == -1) return -1;
  return obj.id();
}

// Like address(), but returns the reference's name from the string table.
String Expr::symAddress() {
  if (isNull()) return String();
  ExprObject obj(this);
  Datum pc;
  pc.s = code_;
  if (obj.load(pc) == -1) return String();
  return obj.name();
}
