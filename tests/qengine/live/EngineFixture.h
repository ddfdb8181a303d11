// Fixture of the engine's live tests: a database server and a query engine
// started as root on one temporary server directory (OMBREL), SERVERS
// naming both, so that the proxies find the engine through the schema
// "Environ" and the engine finds the data through the database server.
//
// Data is written through the database interface (libomdb_s, this process)
// by small table builders; rows come back through the proxies (zql/) and
// are compared as Vals: numbers by value, texts, dates and times in their
// ISO texts, NULL. A checkpoint after the data is written lists the new
// schemas in the server's configuration, where the engine looks them up.
#pragma once

#include <gtest/gtest.h>

#include <zfound/Date.h>
#include <zfound/DbConnection.h>
#include <zfound/Exception.h>
#include <zfound/MsgHeader.h>
#include <zfound/Num.h>
#include <zfound/Time.h>
// After the foundation: the interface's function TimeStamp hides the class.
#include <dbm/DbInterface.h>
#include <zeph/Dict.h>
#include <zeph/Records.h>

#include "Environ.h"
#include "ZQLCmd.h"

#include "TestServer.h"
#include "TestSupport.h"

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qetest {

// One value of a result row.
struct Val {
  enum Kind { kNull, kNum, kText } kind = kNull;
  double d = 0;
  std::string s;
  static Val null() { return Val(); }
  static Val num(double v) {
    Val x;
    x.kind = kNum;
    x.d = v;
    return x;
  }
  static Val text(std::string v) {
    Val x;
    x.kind = kText;
    x.s = std::move(v);
    return x;
  }
  bool operator==(Val const& o) const {
    if (kind != o.kind) return false;
    if (kind == kNum) return d == o.d || std::fabs(d - o.d) <= 1e-9 * std::max(std::fabs(d), std::fabs(o.d));
    return kind == kNull || s == o.s;
  }
  bool operator<(Val const& o) const {
    if (kind != o.kind) return kind < o.kind;
    if (kind == kNum) return d < o.d && !(*this == o);
    return s < o.s;
  }
  std::string show() const {
    if (kind == kNull) return "NULL";
    if (kind == kText) return "'" + s + "'";
    char b[64];
    std::snprintf(b, sizeof b, "%.15g", d);
    return b;
  }
};
using Row = std::vector<Val>;
using Rows = std::vector<Row>;

inline std::string show(Rows const& rows, size_t max = 20) {
  std::string out;
  for (size_t i = 0; i < rows.size() && i < max; ++i) {
    out += "  (";
    for (size_t k = 0; k < rows[i].size(); ++k) out += (k ? ", " : "") + rows[i][k].show();
    out += ")\n";
  }
  if (rows.size() > max) out += "  ... " + std::to_string(rows.size()) + " rows\n";
  return out;
}

inline std::string isoOf(Date const& d) {
  if (d.isNull()) return std::string();
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", int(d.year()), int(d.month()), int(d.day()));
  return b;
}

inline std::string isoOf(Time const& t) {
  if (t.isNull()) return std::string();
  int32_t s = t.value();
  char b[16];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", int(s / 3600 % 24), int(s / 60 % 60), int(s % 60));
  return b;
}

// The current row of a command as Vals.
inline Row rowOf(ZQLCmd& cmd) {
  Row r;
  for (int32_t k = 0; k < cmd.ncols(); ++k) {
    switch (cmd.valueType(k)) {
      case 0:
      case 1: {
        Num n;
        cmd.columnValue(k, n);
        r.push_back(n.isNull() ? Val::null() : Val::num(std::strtod(toCharPtr(n), nullptr)));
        break;
      }
      case 2: {
        String s;
        cmd.columnValue(k, s);
        r.push_back(s.isNull() ? Val::null() : Val::text(std::string(toCharPtr(s), size_t(s.length()))));
        break;
      }
      case 3:
      case 6: {
        int32_t v = 0;
        cmd.columnValue(k, v);
        bool isNull = cmd.valueType(k) == 3 ? v == -1 : v == INT32_MIN;
        r.push_back(isNull ? Val::null() : Val::num(v));
        break;
      }
      case 4: {
        Date d;
        cmd.columnValue(k, d);
        r.push_back(d.isNull() ? Val::null() : Val::text(isoOf(d)));
        break;
      }
      case 5: {
        Time t;
        cmd.columnValue(k, t);
        r.push_back(t.isNull() ? Val::null() : Val::text(isoOf(t)));
        break;
      }
      default: r.push_back(Val::text("?")); break;
    }
  }
  return r;
}

// The outcome of one query text through the proxies.
struct Result {
  int32_t status = 0;  // the last run(): 9 finished, -1 failed
  std::string error;   // errorDesc when it failed
  Rows rows;
  std::vector<std::string> names;
  int32_t batches = 0;   // getRow requests that brought rows
  int32_t maxBatch = 0;  // rows of the largest batch
};

// Runs `text` as the query tool does: set, parse, start, run steps, rows.
inline Result query(Environ& env, std::string const& text) {
  Result res;
  ZQLCmd cmd(env);
  cmd.set(String(text.c_str()));
  if (cmd.parse() != 0 || cmd.startRun() == -1) {
    res.status = -1;
    String e = cmd.errorDesc();
    res.error = e.isNull() ? "" : toCharPtr(e);
    return res;
  }
  int32_t r;
  while ((r = cmd.run()) == 0) {
    if (!cmd.hasOutput()) continue;
    res.names.clear();
    for (int32_t k = 0; k < cmd.ncols(); ++k) res.names.push_back(toCharPtr(cmd.columnName(k)));
    int32_t inBatch = 0, g;
    while ((g = cmd.getRow()) == 0) {
      res.rows.push_back(rowOf(cmd));
      ++inBatch;
    }
    (void)inBatch;
  }
  res.status = r;
  if (r == -1) {
    String e = cmd.errorDesc();
    res.error = e.isNull() ? "" : toCharPtr(e);
  }
  return res;
}

// Rows of `sql` on a native evaluator file.
inline Rows nativeRows(sqlite3* db, std::string const& sql, std::string* error = nullptr) {
  Rows out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    if (error) *error = sqlite3_errmsg(db);
    return out;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    Row r;
    for (int k = 0; k < sqlite3_column_count(st); ++k) {
      switch (sqlite3_column_type(st, k)) {
        case SQLITE_INTEGER: r.push_back(Val::num(double(sqlite3_column_int64(st, k)))); break;
        case SQLITE_FLOAT: r.push_back(Val::num(sqlite3_column_double(st, k))); break;
        case SQLITE_TEXT: r.push_back(Val::text(reinterpret_cast<char const*>(sqlite3_column_text(st, k)))); break;
        default: r.push_back(Val::null()); break;
      }
    }
    out.push_back(std::move(r));
  }
  sqlite3_finalize(st);
  return out;
}

inline Rows sorted(Rows r) {
  std::sort(r.begin(), r.end());
  return r;
}

// The processes whose parent is `parent` (the engine's workers).
inline std::vector<pid_t> childrenOf(pid_t parent) { return zftest::childProcesses(parent); }

// The last of `now` that is not among `before` (a worker started since
// `before` was taken), 0 when there is none.
inline pid_t newOne(std::vector<pid_t> const& now, std::vector<pid_t> const& before) {
  pid_t found = 0;
  for (pid_t p : now)
    if (std::find(before.begin(), before.end(), p) == before.end()) found = p;
  return found;
}

// The process has ended (a worker whose engine was killed is an orphan,
// which the machine's reaper may take a while to reap).
inline bool gone(pid_t pid) { return zftest::processEnded(pid); }

// Waits (at most 60 seconds) until process `pid` has used `ms` more
// milliseconds of processor time: a worker running a long statement gets
// there, one still setting up (a connect, a schema opened) does not,
// however loaded the machine. False when the process ended first.
inline bool waitForCpu(pid_t pid, int ms) {
  int64_t const first = zftest::processorTicks(pid);
  int64_t const needed = int64_t(ms) * sysconf(_SC_CLK_TCK) / 1000;
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (first >= 0 && std::chrono::steady_clock::now() < end) {
    int64_t const now = zftest::processorTicks(pid);
    if (now < 0) return false;
    if (now - first >= needed) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The day number of y-m-d and its text in the database interface's
// buffer form (SFld takes the day count).
inline std::string dayText(int y, int m, int d) { return std::to_string(Date(d, m, y).value()); }

// A table keyed by a number: its handle and its fields.
struct KeyedTable {
  int32_t t = -1;
  int32_t k = -1;  // "k", the key of index "byk"
  int32_t v = -1;  // the value field; -1 when there is none
};

// Makes table `name` of `schema`: "k", a NOT NULL number of `keyLen` digits
// that is the key of index "byk" (completed), and, unless `value` is null,
// field `value` of `type` (0 number, 1 text), `len` and `dec`. Its t is -1
// when any of it cannot be made.
inline KeyedTable makeKeyed(int32_t schema, char const* name, int32_t keyLen, char const* value = nullptr,
                            int32_t type = 0, int32_t len = 0, int32_t dec = 0) {
  int32_t t = CreateTable(schema, name, "", 0, 0, value ? 2 : 1);
  if (t < 0) return {};
  int32_t k = AddTabField(t, "k", "", 0, 0, 0, keyLen, 0, 1, nullptr, nullptr);
  int32_t v = value ? AddTabField(t, value, "", 0, type, 0, len, dec, 0, nullptr, nullptr) : -1;
  if (k < 0 || (value && v < 0)) return {};
  int32_t ix = CreateIndex(t, "byk", 1, 0);
  if (ix < 0 || AddIndField(ix, k, 0, 0, 0) != 0 || CompleteIndex(ix) < 0) return {};
  return {t, k, v};
}

// Adds the record k = `key` with `value` (none when null) to `kt`:
// AddRecord's result.
inline int32_t addKeyed(KeyedTable const& kt, std::string const& key, char const* value = nullptr) {
  InitRecord(kt.t);
  SFld(kt.k, 0, key.c_str());
  if (value) SFld(kt.v, 0, value);
  return AddRecord(kt.t);
}

// A server and an engine on one directory, with the client environment.
class EngineFixture : public ::testing::Test {
protected:
  void SetUp() override {
    zftest::startUpOnce("qenginetest");
    if (geteuid() != 0) GTEST_SKIP() << "the servers must be started by root";
    dir_ = std::make_unique<zftest::TempDir>();
    db_ = std::make_unique<zftest::TestServer>(*dir_, "omsrv", dbServerConfig());
    engine_ = std::make_unique<zftest::TestServer>(*dir_, "qeng", "Schemas\tEnviron\n" + engineConfig());
    engine_->setProgram(engineProgram());
    ombrel_ = std::make_unique<zftest::ScopedEnv>("OMBREL", dir_->path());
    servers_ = std::make_unique<zftest::ScopedEnv>("SERVERS", "omsrv;qeng");
    ASSERT_TRUE(db_->start()) << db_->log();
    ASSERT_TRUE(engine_->start()) << engine_->log();
  }

  void TearDown() override {
    CloseAllSchemas();
    // Both end on SIGTERM, removing their queues and semaphores.
    if (engine_) engine_->terminate();
    if (db_) db_->terminate();
  }

  virtual std::string engineProgram() const { return "qengine"; }
  // The engine's configuration lines of its own.
  virtual std::string engineConfig() const { return std::string(); }
  // The database server's configuration lines: a journal, so that the
  // server can take a transaction back.
  virtual std::string dbServerConfig() const {
    std::string const journal = dir_->file("journal");
    ::mkdir(journal.c_str(), 0700);
    return "JournalDir\t" + journal + "\n";
  }

  // Makes schema `name` on the database server: its handle.
  int32_t makeSchema(std::string const& name) {
    int32_t s = CreateSchema(("omsrv/" + name).c_str(), name.c_str());
    EXPECT_GE(s, 0) << "CreateSchema " << name;
    return s;
  }

  // Lists the schemas in the server's configuration (a checkpoint writes it).
  void publish(int32_t schema) { DbCheckPoint(schema); }

  std::unique_ptr<zftest::TempDir> dir_;
  std::unique_ptr<zftest::TestServer> db_;
  std::unique_ptr<zftest::TestServer> engine_;
  std::unique_ptr<zftest::ScopedEnv> ombrel_;
  std::unique_ptr<zftest::ScopedEnv> servers_;
};

// The customer and orders tables of the engine's examples, written both
// through the database interface (into `schema`) and into `native` (may be
// null). Customers 1..nCust, orders 1..nOrders spread over them.
struct Shop {
  int32_t customer = -1, orders = -1;
  int32_t fCustno = -1, fName = -1, fCity = -1;
  int32_t fOrderno = -1, fOcust = -1, fTotal = -1, fOdate = -1;

  static char const* cityOf(int i) {
    static char const* const kCities[] = {"Paris", "Lyon", "Nantes", "Lille", "Paris"};
    return kCities[i % 5];
  }

  bool make(int32_t schema, int nCust, int nOrders, sqlite3* native) {
    customer = CreateTable(schema, "customer", "customers", 0, 0, 3);
    if (customer < 0) return false;
    fCustno = AddTabField(customer, "custno", "", 0, 0, 0, 6, 0, 1, nullptr, nullptr);
    fName = AddTabField(customer, "name", "", 0, 1, 0, 20, 0, 0, nullptr, nullptr);
    fCity = AddTabField(customer, "city", "", 0, 1, 0, 20, 0, 0, nullptr, nullptr);
    int32_t ci = CreateIndex(customer, "bycustno", 1, 0);
    if (ci < 0 || AddIndField(ci, fCustno, 0, 0, 0) < 0 || CompleteIndex(ci) < 0) return false;
    orders = CreateTable(schema, "orders", "orders", 0, 0, 4);
    if (orders < 0) return false;
    fOrderno = AddTabField(orders, "orderno", "", 0, 0, 0, 8, 0, 1, nullptr, nullptr);
    fOcust = AddTabField(orders, "custno", "", 0, 0, 0, 6, 0, 0, nullptr, nullptr);
    fTotal = AddTabField(orders, "total", "", 0, 0, 0, 12, 2, 0, nullptr, nullptr);
    fOdate = AddTabField(orders, "odate", "", 0, 2, 0, 0, 0, 0, nullptr, nullptr);
    int32_t oi = CreateIndex(orders, "byorderno", 1, 0);
    if (oi < 0 || AddIndField(oi, fOrderno, 0, 0, 0) < 0 || CompleteIndex(oi) < 0) return false;
    int32_t oc = CreateIndex(orders, "bycust", 0, 0);
    if (oc < 0 || AddIndField(oc, fOcust, 0, 0, 0) < 0 || CompleteIndex(oc) < 0) return false;
    if (native) {
      sqlite3_exec(native,
                   "CREATE TABLE customer(custno INTEGER, name TEXT, city TEXT);"
                   "CREATE TABLE orders(orderno INTEGER, custno INTEGER, total REAL, odate TEXT);"
                   "BEGIN",
                   nullptr, nullptr, nullptr);
    }
    for (int i = 1; i <= nCust; ++i) {
      std::string name = "cust" + std::to_string(i);
      InitRecord(customer);
      SFld(fCustno, 0, std::to_string(i).c_str());
      SFld(fName, 0, name.c_str());
      SFld(fCity, 0, cityOf(i));
      AddRecord(customer);
      if (native) {
        std::string sql = "INSERT INTO customer VALUES(" + std::to_string(i) + ",'" + name + "','" + cityOf(i) + "')";
        sqlite3_exec(native, sql.c_str(), nullptr, nullptr, nullptr);
      }
    }
    for (int i = 1; i <= nOrders; ++i) {
      int c = 1 + (i * 7) % nCust;
      long cents = 1000 + (i * 137) % 90000;
      int day = 1 + i % 28, month = 1 + i % 12;
      InitRecord(orders);
      SFld(fOrderno, 0, std::to_string(i).c_str());
      SFld(fOcust, 0, std::to_string(c).c_str());
      SFld(fTotal, 0, std::to_string(cents).c_str());
      SFld(fOdate, 0, dayText(2024, month, day).c_str());
      AddRecord(orders);
      if (native) {
        char sql[256];
        std::snprintf(sql, sizeof sql, "INSERT INTO orders VALUES(%d,%d,%ld.%02ld,'2024-%02d-%02d')", i, c, cents / 100,
                      cents % 100, month, day);
        sqlite3_exec(native, sql, nullptr, nullptr, nullptr);
      }
    }
    if (native) sqlite3_exec(native, "COMMIT", nullptr, nullptr, nullptr);
    return true;
  }
};

}  // namespace qetest
