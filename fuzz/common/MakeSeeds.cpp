// fuzz_seeds DIR: writes the seed corpus of every fuzz target into
// DIR/<target>/corpus/ and the inputs of the defects once found into
// DIR/<target>/regress/. Binary seeds are made by the system's own writers
// (stored forms, channel words, expression code, message files), the others
// are texts in each reader's format, plus edge cases. Run by hand when a
// harness's input format changes; the files it writes are kept in the
// repository.
#include <msgcat/MsgEditor.h>
#include <msgcat/MsgSection.h>
#include <zfound/AnyValue.h>
#include <zfound/Date.h>
#include <zfound/DbConnection.h>
#include <zfound/Exception.h>
#include <zfound/Expr.h>
#include <zfound/InCheck.h>
#include <zfound/LoopConnection.h>
#include <zfound/MsgHeader.h>
#include <zfound/Num.h>
#include <zfound/ObjectId.h>
#include <zfound/Portable.h>
#include <zfound/Privilege.h>
#include <zfound/Stream.h>
#include <zfound/String.h>
#include <zfound/Time.h>
#include <zfound/TimeStamp.h>

#include "FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
// Root of the output tree, set once by main from its single argument before any seed function
// runs; every file is written below it.
std::string top;

// Writes one file at top/target/kind/name, creating the directories first; the trunc mode replaces
// an existing file of that name, so running the tool again rewrites each seed instead of appending
// to it.
void put(std::string const& target, std::string const& kind, std::string const& name, std::string const& bytes) {
  fs::path dir = fs::path(top) / target / kind;
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}
// seed and regress differ only in the subdirectory they write to: corpus for one, regress for the
// other.
void seed(std::string const& t, std::string const& n, std::string const& b) { put(t, "corpus", n, b); }
void regress(std::string const& t, std::string const& n, std::string const& b) { put(t, "regress", n, b); }

// One byte holding v, for values 0 to 255; u8(255) is the byte 0xFF.
std::string u8(int v) { return std::string(1, char(v)); }

// A string literal with embedded NULs, whole but without its terminating NUL.
template <size_t N>
std::string withNuls(char const (&text)[N]) {
  // N counts the literal's terminating NUL, so N - 1 keeps every embedded NUL and drops only the
  // last; "a\0b" has N = 4 and gives three bytes.
  return std::string(text, N - 1);
}
// High byte first: u16(1000) gives 0x03 0xE8, and u32 joins two such halves, so u32(0x80000005)
// gives 80 00 00 05.
std::string u16(int v) { return u8(v >> 8 & 0xFF) + u8(v & 0xFF); }
std::string u32(uint32_t v) { return u16(int(v >> 16)) + u16(int(v & 0xFFFF)); }
// A length byte followed by the bytes, the shape Input::text reads on the harness side:
// text("abc") is 03 'a' 'b' 'c'. A string longer than 255 bytes does not fit the length byte.
std::string text(std::string const& s) { return u8(int(s.size())) + s; }
// Words in the input's big-endian order.
std::string beWords(std::vector<uint32_t> const& w) {
  // Each word goes through u32, so {60000, 1} becomes the eight bytes 00 00 EA 60 00 00 00 01 on
  // any host.
  std::string s;
  for (uint32_t x : w) s += u32(x);
  return s;
}
// Words as the host holds them (what a socket or a queue carries).
std::string hostWords(std::vector<uint32_t> const& w) {
  // A plain copy of the vector's memory, so the byte order is the machine's: on a little-endian
  // host the word 1 becomes 01 00 00 00.
  return std::string(reinterpret_cast<char const*>(w.data()), w.size() * 4);
}
std::string fileBytes(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator stop the line from being read as a function
  // declaration; a file that cannot be opened yields an empty string.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void regexpSeeds() {
  // One row per case: a flags byte, a pattern and a subject. Each seed is these, followed by the
  // fixed tail that the regexp harness reads after them.
  struct {
    int flags;
    char const* p;
    std::string t;
  } const cases[] = {
      {0, "abc", "xxabcxx"},      {0, "^ab*c$", "abbbc"}, {0, "\\(a*\\)b\\1", "aabaa"},
      {0, "[^a-z]+", "ab12"},     {0, "a{2,3}", "aaaa"},  {0, "x\\{0,2\\}", "x{0,2}"},
      {1, "a?c*.dat", "abc.dat"}, {1, "*.tab", "x.tab"},  {4, "a\\tb\\x41", "a\tbA"},
      {2, "ab", "xab"},
  };
  // Seeds are named case0, case1 and so on, in the order of the table.
  int i = 0;
  for (auto const& c : cases)
    seed("regexp", "case" + std::to_string(i++),
         u8(c.flags) + text(c.p) + text(c.t) + text("<&\\1>") + u16(0) + u8(0) + u8(255));
  // Exponential blow-up of unbounded repetitions.
  regress("regexp", "dotstar-128", u8(0) + text(".*.*.*.*.*x") + text(std::string(128, 'a')) + text("") + u16(0));
  // Same layout as dotstar-128, with flags 3, a pattern of stars ending in x, and 64 a's that hold
  // no x.
  regress("regexp", "filestar-64", u8(3) + text("*******x") + text(std::string(64, 'a')) + text("") + u16(0));
  // Builds \(a*\) followed by eight \1* groups and then x; the subject is 200 a's with no x, so
  // the pattern can never match and every way of dividing the a's among the groups is open to
  // trial.
  std::string br = "\\(a*\\)";
  for (int k = 0; k < 8; ++k) br += "\\1*";
  regress("regexp", "backref-budget", u8(0) + text(br + "x") + text(std::string(200, 'a')) + text("") + u16(0));
}

void formatSeeds() {
  // Each format seed is selector byte 0 and then the raw format with no length prefix, so the
  // format runs to the end of the input.
  char const* formats[] = {"%d %5.2f %s %S %N %c",
                           "%-10s|%010d|%x|%X|%o|%b",
                           "%#,2N %e %g",
                           "%\"3n-4n\"s %>s %<S",
                           "%.3%= %4%- %$HOME %${LANGUAGE}",
                           "%B %*d %.*s",
                           "%\"*\"s",
                           "100%%"};
  int i = 0;
  for (char const* f : formats) seed("format", "format" + std::to_string(i++), u8(0) + f);
  // Mask seeds take selector 1, the mask as a length-prefixed text, then the sample input
  // "1234567abc" as raw bytes after it.
  char const* masks[] = {"3n-4n", "3N-4n", "3nc", "10x", "r5n", "R3n.2n", "2a", "3U-3L", "511x"};
  i = 0;
  for (char const* m : masks) seed("format", "mask" + std::to_string(i++), u8(1) + text(m) + "1234567abc");
  String compiled("3n-4n");
  // After compileMask the String's bytes are copied by its length() rather than up to a NUL, so
  // the compiled form goes into the seed whole.
  compiled.compileMask();
  seed("format", "compiled", u8(1) + text(std::string(toCharPtr(compiled), size_t(compiled.length()))) + "1234567");
  // Selector 2 carries a date mask and one four-byte big-endian value; selector 3 carries a digit
  // text and two further bytes.
  seed("format", "datemask", u8(2) + text("dd/mm/yyyy hh:mm") + u32(12345));
  seed("format", "check", u8(3) + text("123456") + u8(4) + u8('7'));
  // A mask quoted in a format, and a mask, that begin with byte 1.
  regress("format", "marker-quoted", u8(0) + "%\"\1x\"s %\"\1\"S");
  regress("format", "marker-mask", u8(1) + text("\1l___") + "1234");
  // A String format that would make millions of characters to cut away.
  std::string big;
  // 256 copies of "%.65535q" joined into one format of 2048 characters.
  for (int k = 0; k < 256; ++k) big += "%.65535q";
  regress("format", "full-string", u8(0) + big);
}

void storedSeeds() {
  // The texts cover zero, both signs, a fraction and values of very large and very small
  // magnitude, each parsed into a Num.
  char const* nums[] = {"0", "1", "-1", "123.456", "-99999999999999999999999999.99", "1e-150", "9.999e195"};
  int i = 0;
  for (char const* t : nums) {
    Num n(t);
    char b[16];
    char* p = b;
    n.store(p);
    // The seed takes the whole 16-byte buffer after selector 0, whatever count store wrote.
    seed("stored", "natural" + std::to_string(i), u8(0) + std::string(b, 16));
    std::vector<char> packed(64);
    char* q = packed.data();
    // store advances q, so q - packed.data() is the count of bytes written; a number for which
    // store returns false gets no packed seed, while i still advances, so packedN always matches
    // naturalN.
    if (n.store(q, 12, 2))
      seed("stored", "packed" + std::to_string(i),
           u8(1) + u8(12) + u8(2) + std::string(packed.data(), size_t(q - packed.data())));
    ++i;
  }
  // i goes on from 7 after the loop above, so these are named special7, special8 and special9.
  for (Num const& n : {Num(), -Num(), Num(0)}) {
    char b[16];
    char* p = b;
    n.store(p);
    seed("stored", "special" + std::to_string(i++), u8(0) + std::string(b, 16));
  }
  std::string mem;
  // mem gathers, for each String, a 0 byte and then its stored form in a buffer sized exactly by
  // storeLength.
  for (char const* s : {"", "hello"}) {
    String v(s);
    std::vector<char> b(size_t(v.storeLength()));
    char* p = b.data();
    v.store(p);
    mem += u8(0) + std::string(b.data(), b.size());
  }
  // The memory seed opens with selector 2 and the two stored Strings, then fixed bytes for the
  // harness's later reads.
  seed("stored", "memory", u8(2) + mem + u8(1) + u32(0x80000005) + u32(0x80000006) + u8(2) + u16(5) + u16(7));
  // The file is written through stdio by stNum, stString and stInt and read back whole; it lies in
  // the directory made by init, which init's exit handler removes.
  std::string path = zffuzz::init() + "/seed.bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  stNum(f, Num("-12.5"));
  stString(f, String("text"));
  stInt(f, -7);
  std::fclose(f);
  seed("stored", "file", u8(3) + text(std::string{0, 1, 2}) + fileBytes(path));
  // Forms no store writes: digits under zero, a leading zero digit.
  regress("stored", "digits-under-zero", u8(0) + std::string("\x00\x64\x01\x23", 4) + std::string(12, '\0'));
  regress("stored", "leading-zero-digit", u8(0) + std::string("\x00\x97\x00\x00\x00\x01", 6) + std::string(10, '\0'));
}

void connSeeds() {
  // The LoopConnection keeps the words written to it, and words() returns them for writing out
  // big-endian.
  LoopConnection c(64);
  String s("abc");
  Num n("-12.25");
  AnyValue a(n);
  Privilege p;
  c << int32_t(7) << s << n << toDate(100) << toTime(3600) << a << ObjectId(5, 6) << p;
  std::string kinds;
  // Eight kind bytes, one for each of the eight values sent on the line above.
  for (int k : {0, 1, 3, 4, 5, 6, 7, 9}) kinds += char(k);
  seed("conn", "values", u8(63) + text(kinds) + beWords(c.words()));
  LoopConnection e(64);
  // The error object sends itself over the connection; its words follow a one-byte kinds text.
  InvalidTable(42).send(&e);
  seed("conn", "error", u8(63) + text(std::string(1, char(11 + 14 * 11))) + beWords(e.words()));
  // An expression compiled from source and then sent through the connection like any value.
  Expr x{String("1 + 2 * 3")};
  LoopConnection w(64);
  w << x;
  seed("conn", "expr", u8(63) + text(std::string(1, char(12))) + beWords(w.words()));
  // Only two words follow, and the first is 60000, far more than the input holds.
  seed("conn", "hostile-length", u8(3) + text(std::string(1, char(1))) + beWords({60000, 0x61626364}));
}

void msgheaderSeeds() {
  // Nine words: a three-word header with two body words, then a second header at word 5 with one
  // body word at word 8.
  std::vector<uint32_t> w(3 + 2 + 3 + 1);
  s_MsgBuff h;
  h.clientId = 0x70000000;
  h.objId = 5;
  h.serverOp = int16_t(DBM_PUTRECORD);
  h.setLength(2);
  h.write(w.data());
  w[3] = 1;
  w[4] = 2;
  // h is reused, so the second header keeps the first one's clientId and objId, and only the
  // operation and length change.
  h.serverOp = int16_t(DBM_GETINFO);
  h.setLength(1);
  h.write(w.data() + 5);
  w[8] = 9;
  std::string bytes = hostWords(w);
  // Two 16-bit values come first, 1000 and the batch's byte count plus 4 (36 + 4 = 40), then the
  // batch as a text and four empty texts.
  seed("msgheader", "batch",
       u16(1000) + u16(int(bytes.size()) + 4) + text(bytes) + text("") + text("") + text("") + text(""));
  // The same header again, now with zero length and the continued flag set, written out alone as
  // three words.
  h.setLength(0);
  h.setContinued(true);
  std::vector<uint32_t> c(3);
  h.write(c.data());
  std::string cont = hostWords(c);
  seed("msgheader", "parts",
       u16(10) + u16(16) + text(cont) + text("") + text("") + text("") + text("") + u16(4) + text(""));
}

// A reply part in the input's form: return word, status, length, flags, body.
std::string part(int32_t ret, int16_t status, std::vector<uint32_t> const& body, bool more = false) {
  // The fields follow the order the clientreply harness reads them: a u32 for objId, a u16 for
  // serverOp, a length byte it takes modulo capacity + 1, then a flags byte of which only bits
  // 0xC0 are kept. With capacity 4 + 60 = 64, a three-word body keeps its three words.
  return u32(uint32_t(ret)) + u16(uint16_t(status)) + u8(int(body.size())) + u8(more ? 0x40 : 0) + beWords(body);
}

void clientReplySeeds() {
  // Script bytes pick actions modulo 8: 0 sends a GETINFO request, 2 executes, 3 reads an int32
  // and 4 reads a String.
  std::string script = {0, 3, 4, 0, 2};
  seed("clientreply", "plain", u8(60) + text(script) + u8(2) + part(3, 0, {7, 3, 0x61626300}) + part(1, 0, {}));
  LoopConnection e(64);
  InvalidTable(42).send(&e);
  // The body is the error object's words as InvalidTable wrote them, with return word -1.
  seed("clientreply", "error", u8(60) + text(std::string{0, 2}) + u8(1) + part(-1, 12, e.words()));
  // The first byte gives capacity 4 + 4 = 8, so both bodies fit (4 % 9 = 4); the six int reads run
  // through the four words of the continued part and the two of the next.
  seed("clientreply", "parts",
       u8(4) + text(std::string{0, 3, 3, 3, 3, 3, 3}) + u8(2) + part(2, 0, {1, 2, 3, 4}, true) + part(2, 0, {5, 6}));
  // The library's own "reply pending" word with an error status: two 12-byte
  // reply parts.
  regress("clientreply", "pending-marker",
          u8(60) + text(std::string{0, 2, 3, 3}) + u8(2) + part(DbConnection::kReplyPending, 12, {}, true) +
              part(DbConnection::kReplyPending, 12, {}));
  // Three reply parts: the first returns kReplyPending with two body words, and two ordinary parts
  // follow it.
  regress("clientreply", "pending-marker-plain",
          u8(60) + text(std::string{0, 3, 3, 0, 2}) + u8(3) + part(DbConnection::kReplyPending, 0, {7, 8}) +
              part(5, 0, {1}) + part(6, 0, {2}));
}

// A Connect part as a client sends it through the relay, host order.
std::string connectPart(std::string const& server, bool hugeName = false) {
  // Capacity 253 leaves room for every field of the connect request.
  LoopConnection c(253);
  c << int32_t(1101);
  // With hugeName, 60000 and one word are sent where the server name would be, and the later
  // fields are left out, so the part ends right after them.
  if (hugeName)
    c << int32_t(60000) << int32_t(0x61616161);
  else
    c << String(server.c_str());
  if (!hugeName)
    c << String("node") << String("prog") << String("args") << String("tty") << int32_t(0) << String("user")
      << int32_t(0);
  std::vector<uint32_t> body = c.words();
  std::vector<uint32_t> w(3);
  s_MsgBuff h;
  // clientId is set to the part's byte length: the 12-byte header plus 4 for each body word.
  h.clientId = int32_t(12 + 4 * body.size());
  h.objId = DbConnection::kServerObject;
  h.serverOp = int16_t(DBM_CONNECT);
  h.setLength(int32_t(body.size()));
  h.write(w.data());
  w.insert(w.end(), body.begin(), body.end());
  return hostWords(w);
}

void relaySeeds() {
  seed("relay", "connect", u8(0) + connectPart("alpha"));
  // Twelve raw bytes, a header with no body.
  seed("relay", "short", u8(0) + std::string("\x0c\0\0\0\0\0\0\x70\x01\0\0\0", 12));
  // The server name is given as a relative path reaching outside its directory, and as "." in the
  // next seed.
  regress("relay", "server-dotdot", u8(0) + connectPart("../outside"));
  regress("relay", "server-dot", u8(0) + connectPart("."));
  regress("relay", "connect-cut-name", u8(0) + connectPart("", true));
}

void configSeeds() {
  seed(
      "config", "served",
      u8(1) + text("s3") + "# served\nServerId\t\t7\nSchemas\t\ts1,s2:x\nCacheSize\t\t512\nObjectRepository\t\t/obj\n");
  seed("config", "remote",
       u8(0) + text("n1") + "Host\t\th\nServerId\t\t3\nNamespaces\t\tn1,n2\nLockWait\t30\nUnknown\tzz\n");
  std::string longList(1200, 'x');
  // Two Schemas lines, each with a 1200-character value.
  regress("config", "merged-lists",
          u8(0) + text("s1") + "Host\t\th\nSchemas\t\ts1," + longList + "\nSchemas\t\t" + longList + "y\n");
  // The explicit length 35 takes in the whole literal: 8 + 12 + 11 bytes of lines, then the NUL, a
  // space, 0 and the newline.
  regress("config", "nul-value", u8(1) + text("s2") + std::string("Host\t\th\nSchemas\t\ts1\nLockWait\t\t3\0 0\n", 35));
  regress("config", "hash-key", u8(1) + text("s2") + "Host\t\th\nSchemas\t\ts1\n  #Kept\t\t1\n");
}

void textSeeds() {
  // The 5 and "dbf01" together form a length-prefixed text, followed by a four-byte, a one-byte
  // and a two-byte value.
  std::string lay = u8(5) + "dbf01" + u32(123456) + u8(3) + u16(1024);
  seed("disklayout", "entries",
       lay + "# layout\ndb*\tPACKED\t/data/a\nix*\tROUNDROBIN\t8K\t/x,/y,/z\nlg*\tRANGED\t/p:1M,/q:2.5K,/r\n");
  seed("disklayout", "bad", lay + "a\tROUNDROBIN\t2x\t/x\n");
  // Fifteen bytes, counted so that the NUL between /x and /y stays in the line.
  regress("disklayout", "nul-in-line", lay + std::string("a\tPACKED\t/x\0/y\n", 15));

  // Three short lines, then seven day names and twelve month names, one per line: 22 lines in all.
  std::string es = ",\n.\ninter\n";
  for (char const* d : {"dom", "lun", "mar", "mie", "jue", "vie", "sab"}) es += std::string(d) + "\n";
  for (int m = 1; m <= 12; ++m) es += "mes" + std::to_string(m) + "\n";
  seed("natsettings", "spanish", es);
  seed("natsettings", "short", ";\n:\n");
  seed("natsettings", "equal", ".\n.\n");

  seed("envfile", "plain", "# env\nZF_A=1\nZF_B=$ZF_A/x:$HOME\n\nZF_C=\n");
  seed("envfile", "long-name", "ZF_D=$" + std::string(40, 'N') + "\n");
  seed("argfile", "words", "-f --count 5 \"a quoted word\" last");
  seed("argfile", "open-quote", "\"never closed");
  // The byte 4 before "chal" is its length, the same as text("chal").
  seed("collset", "spanish", u8(4) + "chal" + "# order\na\tA\nb\nc\nch\td\nd\nll\nn\n\no\nz\n");
  seed("collset", "small", u8(3) + "abc" + "a\nb\nc\n");
  // In "\0005" the octal escape takes at most three digits, so it is a NUL followed by '5', and
  // each word stays separated by a single NUL.
  seed("oparser", "options", withNuls("-f\0--count\0005\0-t\0abc\0--mode\0sl\0rest"));
  seed("oparser", "bad-number", withNuls("--count\0x1"));
  seed("oparser", "negated", withNuls("--noflagged\0-n\0-3"));
}

// The stored form of `depth` nested calls of "string" around the long 1,
// written by the byte table of the stored form: the text, the flags, the
// code length in units, then each unit with its operands (a text as a String
// stored form, a long as 4 bytes; pad units as in memory).
std::string nestedCode(int depth) {
  std::string out;
  auto l32 = [&](int32_t v) {
    char b[4];
    stlong(v, b);
    out.append(b, 4);
  };
  auto unit = [&](uint16_t u) {
    char b[2];
    stshort(u, b);
    out.append(b, 2);
  };
  // n counts memory units: one per unit and two more for its operand. op inserts a pad before any
  // unit with an operand when n is even. Depth 1 traces as pad, string 4, pad, int 8, function 9,
  // int 12, arg_end 13, stop 14, null 15, so n = 15.
  int32_t n = 0;                               // units in memory
  std::vector<std::pair<uint16_t, int>> code;  // unit, operand kind (0 none, 1 text, 2 long)
  auto op = [&](uint16_t u, int kind) {
    if (kind != 0 && n % 2 == 0) {
      code.push_back({Instruction::pad, 0});
      ++n;
    }
    code.push_back({u, kind});
    n += 1 + (kind != 0 ? 2 : 0);
  };
  for (int k = 0; k < depth; ++k) {
    op(Instruction::string_type, 1);
    op(Instruction::int_type, 2);
    op(Instruction::function, 0);
  }
  op(Instruction::int_type, 2);
  for (int k = 0; k < depth; ++k) op(Instruction::arg_end, 0);
  op(Instruction::stop, 0);
  op(Instruction::null, 0);
  // The header is three longs: a zero source length, zero flags, and n, which counts memory units
  // (pads and operand units included) and not output bytes.
  l32(0);  // no source text
  l32(0);  // flags
  l32(n);
  for (auto const& [u, kind] : code) {
    unit(u);
    if (kind == 1) {
      l32(6);
      out += "string";
    } else if (kind == 2) {
      // Only int_type units are given kind 2 here, so each long operand written is 1.
      l32(u == Instruction::int_type ? 1 : 0);
    }
  }
  return out;
}

void exprSeeds() {
  char const* sources[] = {
      "1 + 2 * 3 - -4",
      "object i = 0; while (i < 5) { i += 1; if (i == 3) continue; } i",
      "object s = 'x'; if (s like 'x') s = s + (today - today); else s = 'n'; s",
      "k in (1, 2, 5) ? 'in' : 'out'",
      "year(date(0)) between 1980 and 1990",
      "object n = 3; n *= 2; return n - 1;",
      "'a' when 1 == 2 'b'",
      "string(monthname(date(40)))",
      "'abc' match 'a*'",
  };
  int i = 0;
  // Each source becomes an exprcompile seed; when it compiles to a non-null Expr, its stored form,
  // sized by storeLength, also becomes the exprload seed with the same number.
  for (char const* s : sources) {
    seed("exprcompile", "source" + std::to_string(i), s);
    Expr e{String(s)};
    if (!e.isNull()) {
      std::vector<char> b(size_t(e.storeLength()));
      e.store(b.data());
      seed("exprload", "code" + std::to_string(i), std::string(b.data(), b.size()));
    }
    ++i;
  }
  // Code nested deeper than an evaluation runs: refused when loaded or bound.
  std::string deep;
  // 3000 nested "string(" around 1, closed by 3000 parentheses.
  for (int k = 0; k < 3000; ++k) deep += "string(";
  deep += "1";
  deep += std::string(3000, ')');
  regress("exprcompile", "nested-calls", deep);
  regress("exprload", "nested-calls", nestedCode(5000));
  Expr shallow;
  std::string ten = nestedCode(10);
  // Depth 10 must load for the deep case to test nesting alone; a failure is only reported, and
  // every seed is still written.
  if (!shallow.load(ten.data(), int32_t(ten.size())))
    std::fprintf(stderr, "fuzz_seeds: nested code of depth 10 does not load: %s\n", toCharPtr(shallow.errorDescr()));
}

void msgSeeds() {
  // init sets DATADIR and LANGUAGE, so the editor's files go under the temporary directory.
  std::string const& dir = zffuzz::init();
  (void)dir;
  MsgEditor ed(String("seed"), String("english"));
  ed.path();
  MsgSection* main = ed.section(String("main"));
  main->add(String("HELLO"), String("Hello, %s."));
  main->add(String("LINK"), String("~HELLO"));
  main->add(String("LOOP"), String("~LOOP"));
  main->add(String("HIGH"), String(String::kHighLength, nullptr));
  ed.section(String("gn"))->add(String("K"), String("other"));
  // If writing fails, the error is printed and no message seeds are made.
  if (!ed.write()) {
    std::fprintf(stderr, "fuzz_seeds: %s\n", toCharPtr(ed.errorText()));
    return;
  }
  std::string file = fileBytes(toCharPtr(ed.path() + "/seed.msg"));
  seed("msgedit", "written", file);
  // The msgfile seed names section main and three keys as texts, then the written file; the next
  // seed names section gn, key K and two empty texts.
  seed("msgfile", "written", text("main") + text("HELLO") + text("LINK") + text("LOOP") + file);
  seed("msgfile", "other", text("gn") + text("K") + text("") + text("") + file);
  // A cut file whose first text claims 32,767 bytes.
  regress("msgedit", "cut-text",
          std::string("\0\0\0\x20\x7f\xff"
                      "a",
                      7));
}

// ---- omdbreply: calls, then the server's reply parts ------------------------------

// A call: group (0 schemas, 2 records, 4 cursors, 5 transactions, 6 data
// definition), the call in it, three arguments.
std::string omCall(int group, int call, int a = 0, int b = 0, int c = 0) {
  // The group goes in the top three bits and the call in the low five: omCall(2, 1) gives 0x41 and
  // then three argument bytes.
  return u8(group << 5 | call) + u8(a) + u8(b) + u8(c);
}
std::string omCalls(std::vector<std::string> const& calls) {
  // A count byte, then the four bytes of each call.
  std::string s = u8(int(calls.size()));
  for (std::string const& c : calls) s += c;
  return s;
}
// A reply: return word, status, flags (1: MSG_CONT), body words; a body
// longer than one part goes in several, as a server sends it.
std::string omPart(int32_t ret, std::vector<uint32_t> const& body = {}, bool more = false, int16_t status = 0) {
  std::string out;
  size_t at = 0;
  // The do-while makes an empty body still give one part with length 0. A part is flagged
  // continued when more is set or words remain, so a body of MSG_PART_WORDS + 1 words gives two
  // parts, the first flagged. Unlike part above, the length here is a u16 that follows the flags
  // byte.
  do {
    size_t n = std::min(body.size() - at, size_t(MSG_PART_WORDS));
    bool cont = more || at + n < body.size();
    std::vector<uint32_t> words(body.begin() + long(at), body.begin() + long(at + n));
    out += u32(uint32_t(ret)) + u16(uint16_t(status)) + u8(cont ? 1 : 0) + u16(int(n)) + beWords(words);
    at += n;
  } while (at < body.size());
  return out;
}
template <class F>
std::vector<uint32_t> omWords(F write) {
  // Capacity 8192 words, far more than any seed body here needs.
  LoopConnection c(8192);
  write(c);
  return c.words();
}

constexpr int32_t kOmSchemaObj = 0x1001, kOmTableObj = 0x2002, kOmCursorObj = 0x4004;

// One field of a described table and the key part of its one index.
struct OmField {
  char const* name;
  int32_t type, len, dim = 0;
};
std::vector<uint32_t> omDescription(std::vector<OmField> const& fields, int32_t partOffset = 0,
                                    int32_t partLength = 0) {
  return omWords([&](Connection& c) {
    // The fields count is sent as the vector's size, and one index with one key part follows the
    // fields; the key part takes partOffset and partLength as given.
    c << String("a table") << int32_t(0) << int32_t(0) << Expr() << int32_t(0x5001) << int32_t(fields.size());
    for (OmField const& f : fields) {
      c << String(f.name) << f.type << int32_t(0) << Expr() << String() << f.dim << f.len << int32_t(0) << int32_t(0);
      InCheck::sendEmpty(c);
      c << Expr() << "" << ObjectId() << "" << int32_t(0);
    }
    c << int32_t(1) << int32_t(0) << String("pk") << int32_t(0) << int32_t(1);
    c << int32_t(0) << int32_t(0) << partOffset << partLength;
    c << Privilege();
  });
}

// The replies that open schema "s" holding table "t" (number 4097).
std::string omOpen(char const* tables = "t:4097", int32_t n = 1) {
  // Two replies in order: the schema open, with return word kOmSchemaObj, then the table list text
  // with return word n.
  return omPart(kOmSchemaObj, omWords([](Connection& c) {
                  c << int32_t(1101) << int32_t(0) << String("d") << Privilege() << int32_t(0);
                })) +
         omPart(n, omWords([&](Connection& c) { c << String(tables); }));
}
// A part with no body whose return word is id.
std::string omConnect(int32_t id = 7) { return omPart(id); }
std::string omBegun() {
  // Return word 0, with a default TimeStamp as its body.
  return omPart(0, omWords([](Connection& c) {
                  class TimeStamp ts;
                  c << ts;
                }));
}

void omdbReplySeeds() {
  std::vector<OmField> const plain = {{"id", 10, 9}, {"name", 1, 12}};
  // A record: instance, modification stamp, the fields; in a block its
  // number follows.
  auto record = [](int32_t n, char const* name, bool inBlock) {
    // A record holds n, two zero words, n * 10 and the name; inside a block, n is added after
    // them.
    return omWords([&](Connection& c) {
      c << n << int32_t(0) << int32_t(0) << n * 10 << String(name);
      if (inBlock) c << n;
    });
  };
  // a is taken by value so it can be extended and returned without copying the caller's vector.
  auto join = [](std::vector<uint32_t> a, std::vector<uint32_t> const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::string const open = omCall(0, 0);
  // The calls come first, then every reply part in the order the calls use them.
  seed("omdbreply", "read",
       omCalls({open, omCall(2, 0, 0, 0), omCall(2, 1, 0, 0), omCall(2, 9)}) + omConnect() + omOpen() +
           omPart(kOmTableObj, omDescription(plain)) + omPart(5, record(5, "abc", false)) + omPart(5, {50}) +
           omPart(12));
  seed("omdbreply", "cursor",
       omCalls({open, omCall(4, 0), omCall(4, 1, 0, 3), omCall(4, 3), omCall(4, 5)}) + omConnect() + omOpen() +
           omPart(kOmTableObj, omDescription(plain)) + omPart(kOmCursorObj) +
           omPart(-2, join(record(1, "a", true), record(2, "b", true))) + omPart(2) + omPart(0));
  seed("omdbreply", "write",
       omCalls({open, omCall(5, 0), omCall(2, 2), omCall(2, 6), omCall(5, 2)}) + omConnect() + omOpen() +
           omPart(kOmTableObj, omDescription(plain)) + omBegun() + omPart(0));
  seed("omdbreply", "design",
       omCalls({open, omCall(6, 0, 0, 0, 1), omCall(6, 1, 1, 0, 0), omCall(6, 4, 1)}) + omConnect() + omOpen() +
           omBegun() + omPart(0x3003, {4098}) + omPart(0) + omBegun() + omPart(1) + omPart(0) +
           omPart(kOmTableObj, omDescription(plain)) + omBegun() + omPart(0) + omPart(0));
  seed("omdbreply", "schemas",
       omCalls({omCall(0, 3)}) + omConnect() + omPart(0, omWords([](Connection& c) { c << String("s\tt"); })));
  // A description in two parts.
  std::vector<uint32_t> whole = omDescription({{"id", 10, 9}, {"a", 1, 300}, {"b", 1, 300}});
  // The description is split after word 20; the first part is flagged continued and both carry
  // return word kOmTableObj.
  std::vector<uint32_t> first(whole.begin(), whole.begin() + 20), rest(whole.begin() + 20, whole.end());
  seed("omdbreply", "parts",
       omCalls({open, omCall(2, 9)}) + omConnect() + omOpen() + omPart(kOmTableObj, first, true) +
           omPart(kOmTableObj, rest) + omPart(3));

  // Every field type, an array among them, and a block of two such records.
  std::vector<OmField> const all = {{"id", 10, 9},     {"name", 1, 12}, {"qty", 0, 4},     {"small", 0, 2},
                                    {"amount", 0, 12}, {"big", 0, 20},  {"day", 2, 0},     {"at", 3, 0},
                                    {"ok", 5, 1},      {"ref", 8, 0},   {"vals", 10, 9, 4}};
  auto full = [](int32_t n, bool inBlock) {
    return omWords([&](Connection& c) {
      // The values follow the order of the fields in all: a row text, four Nums, then date, time,
      // flag, reference and the array.
      c << n << int32_t(0) << int32_t(0) << n << String("row") << Num(12L) << Num(-3L) << Num(2.5) << Num(123456789L);
      c << int32_t(20000) << int32_t(3600) << int32_t(1) << int32_t(4097) << n;
      c << Connection::kCounterMarker << int32_t(4) << int32_t(7);  // a run of four 7s
      if (inBlock) c << n;
    });
  };
  seed("omdbreply", "types",
       omCalls({open, omCall(2, 0), omCall(4, 0), omCall(4, 1, 0, 2)}) + omConnect() + omOpen() +
           omPart(kOmTableObj, omDescription(all)) + omPart(3, full(3, false)) + omPart(kOmCursorObj) +
           omPart(-2, join(full(1, true), full(2, true))));
  seed("omdbreply", "build",
       omCalls({open, omCall(6, 1, 0, 4, 0)}) + omConnect() + omOpen() + omPart(kOmTableObj, omDescription(plain)) +
           omBegun() + omPart(1) + omPart(0) + omPart(kOmCursorObj) + omBegun() + omPart(5) + omPart(-3) + omPart(0) +
           omPart(0));
  seed("omdbreply", "convert",
       omCalls({open, omCall(6, 14, 0, 1)}) + omConnect() + omOpen("t:4097\tu:4098", 2) +
           omPart(kOmTableObj, omDescription(plain)) + omPart(kOmTableObj + 1, omDescription(plain)) + omBegun() +
           omPart(1, {0, uint32_t(-1)}) + omPart(0) + omPart(0));

  // The conversations that once ended or endangered the client.
  regress("omdbreply", "schema-list-highest",
          omCalls({omCall(0, 3)}) + omConnect() + omPart(0, {uint32_t(Connection::kHighLength)}));
  regress("omdbreply", "create-refused",
          omCalls({open, omCall(6, 0, 0, 0, 0), omCall(2, 9, 1), omCall(2, 0, 1)}) + omConnect() + omOpen() +
              omBegun() + omPart(-1) + omPart(0));
  // The connect reply returns 0x7fffffff, the largest int32.
  regress("omdbreply", "connect-id-highest", omCalls({open}) + omConnect(0x7fffffff) + omOpen());
  regress("omdbreply", "version-highest",
          omCalls({omCall(0, 6), omCall(0, 1, 0, 0, 3)}) + omConnect() + omPart(0x7fffffff) + omPart(0x7fffffff));
  regress("omdbreply", "key-part-overflow",
          omCalls({open, omCall(2, 0)}) + omConnect() + omOpen() +
              omPart(kOmTableObj, omDescription({{"name", 1, 20}}, 7, 0x7fffffff)));
  regress("omdbreply", "block-count-claimed",
          omCalls({open, omCall(4, 0), omCall(4, 1)}) + omConnect() + omOpen() +
              omPart(kOmTableObj, omDescription({{"id", 10, 9}, {"big", 1, 65000}})) + omPart(kOmCursorObj) +
              omPart(-32767, record(1, "x", true)));
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the output root; anything else prints usage and returns 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds FUZZDIR\n");
    return 2;
  }
  top = argv[1];
  regexpSeeds();
  formatSeeds();
  // storedSeeds is the first to call init; later calls, such as the one in msgSeeds, return the
  // same directory.
  storedSeeds();
  connSeeds();
  msgheaderSeeds();
  clientReplySeeds();
  omdbReplySeeds();
  relaySeeds();
  configSeeds();
  textSeeds();
  exprSeeds();
  msgSeeds();
  return 0;
}
