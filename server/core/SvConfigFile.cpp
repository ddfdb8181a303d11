// The server's configuration keys: defaults, reading with checks, setters,
// the schema registry with its ids, and storing in the fixed key order.
#include <svcore/SvConfigFile.h>

#include <svcore/Server.h>

#include <blkfile/CacheBuffer.h>

#include <zfound/CharClass.h>
#include <zfound/Message.h>

#include <cctype>
#include <vector>

namespace {

// The largest id the three packed fields can hold: schemaId(255, 63, 63) is 255<<12 | 63<<6 | 63 =
// 1048575. usedSchemaId stops advancing at it, and nextSchemaId refuses anything past it.
constexpr int32_t kMaxSchemaId = 0xFFFFF;  // 20 bits: 8 + 6 + 6
// Reading refuses a CachePageSize outside 1 to this many KB.
constexpr int32_t kMaxCachePageKb = 16;

// The entries of a ','-separated list.
std::vector<String> entries(String const& list) {
  // Splits on ',' and keeps empty entries: "a,,b" gives "a", "", "b". A null list gives no
  // entries, but a non-null empty one gives a single empty entry.
  std::vector<String> out;
  if (list.isNull()) return out;
  char const* s = toCharPtr(list);
  long n = list.length();
  long start = 0;
  for (long i = 0; i <= n; ++i) {
    if (i == n || s[i] == ',') {
      out.emplace_back(s + start, i - start);
      start = i + 1;
    }
  }
  return out;
}

// The ':'-separated fields of one entry.
std::vector<String> fields(String const& entry) {
  // Splits on ':' the same way. The result always holds at least one element, so fields(...)[0] in
  // schemaName is always there.
  std::vector<String> out;
  char const* s = toCharPtr(entry);
  long n = entry.length();
  long start = 0;
  for (long i = 0; i <= n; ++i) {
    if (i == n || s[i] == ':') {
      out.emplace_back(s + start, i - start);
      start = i + 1;
    }
  }
  return out;
}

// Rebuilds a list split by entries: joining the pieces with "," gives back the same text.
String join(std::vector<String> const& parts, char const* sep) {
  String out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Each stored line is the key, two tabs, the value and a newline.
void putLine(FILE* f, char const* key, String const& value) {
  String line = String(key) + "\t\t" + value + "\n";
  std::fwrite(toCharPtr(line), 1, size_t(line.length()), f);
}

void putLine(FILE* f, char const* key, int32_t value) { putLine(f, key, toString(value)); }

// A text key whose reading refuses an empty value: left out while empty,
// so that the stored file reads back.
void putText(FILE* f, char const* key, String const& value) {
  if (value.length() > 0) putLine(f, key, value);
}

// An empty text is not all digits. This makes parseSchemaId refuse "1..2"; a sign such as "-" is
// refused too.
bool allDigits(String const& s) {
  if (s.length() == 0) return false;
  char const* p = toCharPtr(s);
  for (long i = 0; i < s.length(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(p[i]))) return false;
  return true;
}

}  // namespace

// Only defaults; no file is read.
SvConfigFile::SvConfigFile() { setDefaults(); }

// Keys the file leaves out keep the values setDefaults gave them.
SvConfigFile::SvConfigFile(String const& name) {
  setDefaults();
  read(name, 'i');
}

SvConfigFile::~SvConfigFile() = default;

// options_ = 1 sets bit 0 (Backup on) and clears bit 1 (Mirroring). nextSchId_ = -1 means unset:
// nextSchemaId then returns -1, usedSchemaId does nothing, storeOthers leaves the key out, and
// initialSchemaId may fill it.
void SvConfigFile::setDefaults() {
  options_ = 1;
  cachePageSize_ = 1;
  cacheSize_ = 256;
  ckPointFreq_ = 3600;
  ckPointLowBound_ = 300;
  ckPointUpBound_ = 15;
  tolerant_ = true;
  dbase_ = String();
  diskConfiguration_ = String();
  handleVersions_ = false;
  hkMsgBound_ = 100;
  journalBuff_ = 32;
  journalDir_ = String();
  journalFlushFreq_ = 0;
  numLocks_ = 1024;
  numLocksPClient_ = 256;
  lkUnifyBound_ = 200;
  lkUnifyPercent_ = 0;
  lkWait_ = 120;
  matureTime_ = 600;
  maxAttachsPClient_ = 0;
  nextSchId_ = -1;
  numNotifies_ = 1024;
  pendLockNotifTime_ = 0;
  profFile_ = String();
  profileFreq_ = 0;
  // Not a name under /tmp: the server runs as root and truncates its run log
  // when it starts recording, and a fixed name in a directory every user may
  // write is one a user can plant a link at beforehand.
  runLogFile_ = "/var/log/ombrel.log";
  stateFile_ = "/etc/ombrel.state";
  transTimeOut_ = 0;
}

int32_t SvConfigFile::toLong(String const& value) { return toInt(value, 10); }

// true/on and false/off are taken as words. Anything else is read as a number, and nonzero counts
// as true: "2" is true, "0" false.
bool SvConfigFile::toBool(String const& value) {
  if (icmp(value, "true") == 0 || icmp(value, "on") == 0) return true;
  if (icmp(value, "false") == 0 || icmp(value, "off") == 0) return false;
  return toLong(value) != 0;
}

// Each part is masked, not checked, so an out-of-range part wraps. (1, 2, 3) gives 4096 + 128 + 3
// = 4227, and (256, 0, 1) gives just 1.
int32_t SvConfigFile::schemaId(int32_t a, int32_t b, int32_t c) { return (a & 255) << 12 | (b & 63) << 6 | (c & 63); }

// Needs exactly three dot-separated parts, each all digits; otherwise -1. "1.2.3" gives 4227,
// while "1.2" and "1.-2.3" give -1. A large part is masked rather than refused: "300.0.1" gives
// 44<<12 | 1 = 180225.
int32_t SvConfigFile::parseSchemaId(String const& text) {
  std::vector<String> parts;
  char const* s = toCharPtr(text);
  long n = text.length();
  long start = 0;
  for (long i = 0; i <= n; ++i) {
    if (i == n || s[i] == '.') {
      parts.emplace_back(s + start, i - start);
      start = i + 1;
    }
  }
  if (parts.size() != 3) return -1;
  for (String const& p : parts)
    if (!allDigits(p)) return -1;
  return schemaId(toLong(parts[0]), toLong(parts[1]), toLong(parts[2]));
}

// Unpacks the three fields back to dotted text, so 4227 becomes "1.2.3".
String SvConfigFile::schemaIdText(int32_t id) {
  return toString((id >> 12) & 255) + "." + toString((id >> 6) & 63) + "." + toString(id & 63);
}

namespace {

// The keys whose value is a logical one.
bool logicalKey(ConfigFile::Token t) {
  // These keys accept true/on/false/off or an integer, and their value is applied through toBool.
  return t == ConfigFile::TK_BACKUP || t == ConfigFile::TK_MIRRORING || t == ConfigFile::TK_CORRUPTIONTOLERANT ||
         t == ConfigFile::TK_HANDLEVERSIONS;
}

// The keys whose value is a text (a path, an id in its own form).
bool textKey(ConfigFile::Token t) {
  // These keys skip the integer check; NextSchemaId is parsed later, by parseSchemaId.
  return t == ConfigFile::TK_DBASE || t == ConfigFile::TK_DISKCONFIGURATION || t == ConfigFile::TK_JOURNALDIR ||
         t == ConfigFile::TK_NEXTSCHEMAID || t == ConfigFile::TK_PROFILEFILE || t == ConfigFile::TK_RUNLOGFILE ||
         t == ConfigFile::TK_STATEFILE;
}

}  // namespace

void SvConfigFile::resolveOthers(Token token, String const& keyword, String const& value, int32_t line) {
  // These three skip checkNullValue. An empty JournalDir or RunLogFile is stored empty. An empty
  // NextSchemaId fails parseSchemaId, so it warns and stays unset.
  bool mayBeEmpty = token == TK_JOURNALDIR || token == TK_RUNLOGFILE || token == TK_NEXTSCHEMAID;
  // The hosts, schemas, namespaces, server id and object repository keys have no case here. Like
  // an unrecognised keyword, they only warn and store nothing.
  bool known = token != TK_UNKNOWN && token != TK_HOST && token != TK_SCHEMAS && token != TK_NAMESPACES &&
               token != TK_SERVERID && token != TK_OBJECTREPOSITORY;
  if (!known) {
    // A line whose keyword and value are separated by blanks reads as one
    // unknown keyword: the report names the line and says what separates.
    warning(appMsg("UNKNOWNSVENTRY"), &filename, line, toCharPtr(keyword));
    return;
  }
  // When checkNullValue refuses the value, the line is dropped and the field keeps its earlier
  // value.
  if (!mayBeEmpty && !checkNullValue(keyword, value, line)) return;
  // A value the key cannot take stops the start with the key and the value
  // as written: read as 0, it would be refused later in other words, or
  // taken silently.
  int32_t v = 0;
  if (logicalKey(token)) {
    if (icmp(value, "true") != 0 && icmp(value, "on") != 0 && icmp(value, "false") != 0 && icmp(value, "off") != 0 &&
        !readInt32(toCharPtr(value), v)) {
      error(appMsg("CNFNOTLOGICAL"), &filename, line, &keyword, &value);
      return;
    }
  } else if (!textKey(token) && !readInt32(toCharPtr(value), v)) {
    error(appMsg("CNFNOTNUMBER"), &filename, line, &keyword, &value);
    return;
  }
  switch (token) {
    // Backup and Mirroring each switch one bit of options_, bit 0 and bit 1. Any other bits are
    // kept.
    case TK_BACKUP: options_ = toBool(value) ? (options_ | 1) : (options_ & ~1); break;
    case TK_MIRRORING: options_ = toBool(value) ? (options_ | 2) : (options_ & ~2); break;
    case TK_CACHEPAGESIZE:
      // A value such as 32 stops here, and cachePageSize_ keeps its earlier value.
      if (v < 1 || v > kMaxCachePageKb) {
        error(appMsg("INVCACHEPAGESIZE"), v);
        return;
      }
      cachePageSize_ = v;
      break;
    case TK_CACHESIZE:
      // The bounds come from CacheBuffer, and the report quotes both of them.
      if (v < CacheBuffer::kMinKb || v > CacheBuffer::kMaxKb) {
        error(appMsg("CNFOUTOFRANGE"), &filename, line, &keyword, &value, CacheBuffer::kMinKb, CacheBuffer::kMaxKb);
        return;
      }
      cacheSize_ = v;
      break;
    case TK_CKPOINTFREQ: ckPointFreq_ = v; break;
    case TK_CKPOINTLOWBOUND: ckPointLowBound_ = v; break;
    case TK_CKPOINTUPBOUND: ckPointUpBound_ = v; break;
    case TK_CORRUPTIONTOLERANT: tolerant_ = toBool(value); break;
    case TK_DBASE: {
      // Trailing slashes are trimmed but a lone "/" survives: "/data//" becomes "/data" and "/"
      // stays "/".
      String d = value;
      while (d.length() > 1 && toCharPtr(d)[d.length() - 1] == '/') d = String(toCharPtr(d), d.length() - 1);
      dbase_ = d;
      break;
    }
    case TK_DISKCONFIGURATION: diskConfiguration_ = value; break;
    case TK_HANDLEVERSIONS: handleVersions_ = toBool(value); break;
    case TK_HKEEPINGMSGBOUND: hkMsgBound_ = v; break;
    case TK_JOURNALBUFFER: journalBuff_ = v; break;
    case TK_JOURNALDIR: journalDir_ = value; break;
    case TK_JOURNALFLUSHFREQ: journalFlushFreq_ = v; break;
    case TK_LOCKS: numLocks_ = v; break;
    case TK_LOCKSPERCLIENT: numLocksPClient_ = v; break;
    case TK_LOCKUNIFYBOUND: lkUnifyBound_ = v; break;
    // Clamped instead of refused: 150 is stored as 100 and -5 as 0.
    case TK_LOCKUNIFYPERCENT: lkUnifyPercent_ = v < 0 ? 0 : (v > 100 ? 100 : v); break;
    case TK_LOCKWAIT: lkWait_ = v; break;
    case TK_MATURETIME: matureTime_ = v; break;
    case TK_MAXATTACHSPERCLIENT: maxAttachsPClient_ = v; break;
    case TK_NEXTSCHEMAID: {
      // id <= 0 covers both text that does not parse (-1) and "0.0.0", which packs to 0. Either
      // falls back to unset with a warning.
      int32_t id = parseSchemaId(value);
      if (id <= 0) {
        warning(appMsg("USINGDEFNEXTSCHID"));
        id = -1;
      }
      nextSchId_ = id;
      break;
    }
    case TK_NOTIFIES: numNotifies_ = v; break;
    case TK_PENDLOCKNOTIFTIME: pendLockNotifTime_ = v; break;
    case TK_PROFILEFILE: profFile_ = value; break;
    case TK_PROFILEFREQUENCY:
      // A negative frequency is refused and the earlier value kept; 0 is accepted.
      if (v < 0) {
        error(appMsg("INVPROFFREQ"), v);
        return;
      }
      profileFreq_ = v;
      break;
    case TK_RUNLOGFILE: runLogFile_ = value; break;
    case TK_STATEFILE: stateFile_ = value; break;
    case TK_TRANSTIMEOUT: transTimeOut_ = v; break;
    default: break;
  }
}

// Logical keys are written as 1 or 0, which toBool reads back through its numeric path. Text keys
// that may be read empty (RunLogFile, JournalDir) are written even when empty.
void SvConfigFile::storeOthers(FILE* f) {
  // An unset next id is left out: 255.63.63 would read back as a valid id.
  if (nextSchId_ >= 0) putLine(f, "NextSchemaId", schemaIdText(nextSchId_));
  putLine(f, "CacheSize", cacheSize_);
  putLine(f, "CkPointFreq", ckPointFreq_);
  putLine(f, "CkPointLowBound", ckPointLowBound_);
  putLine(f, "CkPointUpBound", ckPointUpBound_);
  putLine(f, "CorruptionTolerant", tolerant_ ? 1 : 0);
  putText(f, "Dbase", dbase_);
  putLine(f, "HandleVersions", handleVersions_ ? 1 : 0);
  putLine(f, "HKeepingMsgBound", hkMsgBound_);
  putLine(f, "Locks", numLocks_);
  putLine(f, "LocksPerClient", numLocksPClient_);
  putLine(f, "LockUnifyBound", lkUnifyBound_);
  putLine(f, "LockUnifyPercent", lkUnifyPercent_);
  putLine(f, "LockWait", lkWait_);
  putLine(f, "PendLockNotifTime", pendLockNotifTime_);
  // Bits 0 and 1 of options_ are written as 0 or 1 so that toBool restores each one.
  putLine(f, "Backup", options_ & 1);
  putLine(f, "Mirroring", (options_ >> 1) & 1);
  putLine(f, "Notifies", numNotifies_);
  putLine(f, "RunLogFile", runLogFile_);
  putText(f, "StateFile", stateFile_);
  putLine(f, "JournalBuffer", journalBuff_);
  putLine(f, "JournalDir", journalDir_);
  putLine(f, "JournalFlushFreq", journalFlushFreq_);
  putLine(f, "TransTimeOut", transTimeOut_);
  putLine(f, "MatureTime", matureTime_);
  putLine(f, "MaxAttachsPerClient", maxAttachsPClient_);
  putText(f, "DiskConfiguration", diskConfiguration_);
  putLine(f, "CachePageSize", cachePageSize_);
  putText(f, "ProfileFile", profFile_);
  putLine(f, "ProfileFrequency", profileFreq_);
}

// ---- setters ----

template <class T>
bool SvConfigFile::change(T& field, T const& v) {
  // Assigns and sets modified only on a real change. It always returns true, so a setter's result
  // comes from its own checks.
  if (!(field == v)) {
    field = v;
    modified = true;
  }
  return true;
}

// The options, journal dir, next schema id and run log file setters only compare: they succeed for
// the current value and change nothing. Cache page size and disk configuration are always refused.
bool SvConfigFile::setServerOptions(int32_t v) { return v == options_; }
bool SvConfigFile::setCachePageSize(int32_t) { return false; }
// An unchanged size succeeds without calling Server. Otherwise Server::setCacheSize must accept it
// first, and if it refuses, cacheSize_ stays as it was.
bool SvConfigFile::setCacheSz(int32_t v) {
  if (v == cacheSize_) return true;
  return Server::setCacheSize(v) && change(cacheSize_, v);
}
bool SvConfigFile::setCkPointFreq(int32_t v) { return v >= 0 && change(ckPointFreq_, v); }
bool SvConfigFile::setCkPointLowBound(int32_t v) { return v >= 0 && change(ckPointLowBound_, v); }
bool SvConfigFile::setCkPointUpBound(int32_t v) { return v >= 0 && change(ckPointUpBound_, v); }
bool SvConfigFile::setTolerant(bool v) { return change(tolerant_, v); }
bool SvConfigFile::setDbase(String const& v) { return dbase_.length() > 0 && change(dbase_, v); }
bool SvConfigFile::setDiskConfiguration(String const&) { return false; }
bool SvConfigFile::setHandleVersions(bool v) { return change(handleVersions_, v); }
bool SvConfigFile::setHkMsgBound(int32_t v) { return v >= 0 && change(hkMsgBound_, v); }
bool SvConfigFile::setJournalBuff(int32_t v) {
  // Always reports success. The field changes only when the value differs and
  // Server::setJournalBuff accepts it.
  if (v != journalBuff_ && Server::setJournalBuff(v)) change(journalBuff_, v);
  return true;
}
bool SvConfigFile::setJournalDir(String const& v) { return v == journalDir_; }
bool SvConfigFile::setJournalFlushFreq(int32_t v) { return v >= 0 && change(journalFlushFreq_, v); }
// The lock tables come later; until they exist a new size is only stored.
bool SvConfigFile::setNumLocks(int32_t v) {
  if (v == numLocks_) return true;
  return Server::setNumLocks(v) && change(numLocks_, v);
}
bool SvConfigFile::setNumLocksPClient(int32_t v) { return v >= 0 && change(numLocksPClient_, v); }
bool SvConfigFile::setLkUnifyBound(int32_t v) { return v >= 0 && change(lkUnifyBound_, v); }
// The unsigned cast folds the lower bound into the same compare: -1 becomes 4294967295, which is
// over 100 and refused.
bool SvConfigFile::setLkUnifyPercent(int32_t v) { return uint32_t(v) <= 100u && change(lkUnifyPercent_, v); }
bool SvConfigFile::setMatureTime(int32_t v) { return v >= 0 && change(matureTime_, v); }
bool SvConfigFile::setMaxAttachsPClient(int32_t v) { return v >= 0 && change(maxAttachsPClient_, v); }
bool SvConfigFile::setNextSchemaId(int32_t v) { return v == nextSchId_; }
bool SvConfigFile::setNumNotifies(int32_t v) {
  if (v == numNotifies_) return true;
  return Server::setNumNotifies(v) && change(numNotifies_, v);
}
bool SvConfigFile::setPendLockNotifTime(int32_t v) { return v >= 0 && change(pendLockNotifTime_, v); }
bool SvConfigFile::setProfileFile(String const& v) { return v.length() > 0 && change(profFile_, v); }
bool SvConfigFile::setProfileFreq(int32_t v) { return v >= 0 && change(profileFreq_, v); }
bool SvConfigFile::setRunLogFile(String const& v) { return v == runLogFile_; }
bool SvConfigFile::setTransTimeOut(int32_t v) { return v >= 0 && change(transTimeOut_, v); }

// ---- schema registry ----

bool SvConfigFile::addSchema(String const& name, int32_t schId) {
  // Appends "name:id" after a ',' when the list is not empty, with no check for a name already
  // present. Adding "b" with 4228 to "a:1.2.3" gives "a:1.2.3,b:1.2.4".
  if (filename.isNull()) return false;
  String entry = name + ":" + schemaIdText(schId);
  if (schemas.length() > 0) schemas += ",";
  schemas += entry;
  ++nschs;
  modified = true;
  return true;
}

String SvConfigFile::schemaName(int32_t n) const {
  std::vector<String> list = entries(schemas);
  // An index out of range gives a null String.
  if (n < 0 || size_t(n) >= list.size()) return String();
  return fields(list[size_t(n)])[0];
}

String SvConfigFile::hasSchDbase(int32_t n) const {
  std::vector<String> list = entries(schemas);
  if (n < 0 || size_t(n) >= list.size()) return String();
  std::vector<String> f = fields(list[size_t(n)]);
  // A second field counts as a directory only when it is not empty and does not start with a
  // digit. "x:1.2.3" gives null, while "x:/db:1.2.3" gives "/db".
  if (f.size() < 2 || f[1].length() == 0 || std::isdigit(static_cast<unsigned char>(toCharPtr(f[1])[0])))
    return String();
  return f[1];
}

bool SvConfigFile::removeSchDbase(int32_t n) {
  std::vector<String> list = entries(schemas);
  // Drops the directory field and rewrites the whole list: "x:/db:1.2.3" becomes "x:1.2.3". An
  // entry with no directory returns false and the list is left as it is.
  if (list.empty() || n < 0 || size_t(n) >= list.size() || hasSchDbase(n).isNull()) return false;
  std::vector<String> f = fields(list[size_t(n)]);
  list[size_t(n)] = f.size() >= 3 ? f[0] + ":" + f[2] : f[0];
  schemas = join(list, ",");
  modified = true;
  return true;
}

int32_t SvConfigFile::getSchId(int32_t n) const {
  std::vector<String> list = entries(schemas);
  if (n < 0 || size_t(n) >= list.size()) return -1;
  std::vector<String> f = fields(list[size_t(n)]);
  // name:id or name:dir:id; the id is the last field.
  if (f.size() < 2) return -1;
  String const& text = f.size() >= 3 ? f[2] : f[1];
  // Text that does not parse yields -1 here with no warning; only the zero-field case below
  // reports.
  int32_t id = parseSchemaId(text);
  if (id < 0) return -1;
  // "x:1.2.0" parses to 4224, whose low field is 0, so it warns and yields -1.
  if ((id & 63) == 0) {
    // A last field of 0 is the owner number of temporary objects.
    warning(appMsg("SCHIDZEROFIELD"), toCharPtr(f[0]), toCharPtr(text));
    return -1;
  }
  return id;
}

void SvConfigFile::usedSchemaId(int32_t id) {
  // Advances only while tracking (next >= 0), for an id at or past the next one and below the
  // maximum. With next 4227, using 4230 makes next 4231, and using 4200 changes nothing.
  if (nextSchId_ < 0 || id < nextSchId_ || id >= kMaxSchemaId) return;
  nextSchId_ = id + 1;
  modified = true;
}

void SvConfigFile::initialSchemaId(int32_t id) {
  // Fills only an unset (-1) or zero next id; a real one is kept.
  if (nextSchId_ == -1 || nextSchId_ == 0) nextSchId_ = id;
}

int32_t SvConfigFile::nextSchemaId() {
  SV_ASSERT(!filename.isNull(), "filename");
  if (nextSchId_ < 0) return -1;
  modified = true;
  // Ids with a zero low field are skipped: with next 4224 (1.2.0), 4225 is returned and next
  // becomes 4226. Reaching this point sets modified, even when the call then fails.
  if ((nextSchId_ & 63) == 0) ++nextSchId_;
  // At 0xFFFFF the id is still returned and next becomes 0x100000. On the next call that is bumped
  // to 0x100001, which is over the maximum, so it warns and returns -1.
  if (nextSchId_ > kMaxSchemaId) {
    warning(appMsg("SCHIDTOOBIG"));
    return -1;
  }
  return nextSchId_++;
}
