// The data and queries of the differential suite, shared by the engine's
// suite (diff_test.cpp) and the query tool's (tests/zql/live): one
// generator writes the same rows through the database interface and into a
// native SQLite file, and every query is written for both.
#pragma once

#include "EngineFixture.h"

#include <sstream>

namespace qetest {

// Rows generated into data, ids 1 through kRows; make checks the engine's record count against it,
// and the queries also probe ids just past it, such as 301.
inline constexpr int kRows = 300;

// The fields of table data and the columns of its native twin.
struct Data {
  // Handles of the two tables, -1 until make has created them; the remaining members are the field
  // handles AddTabField returns, used by SFld below.
  int32_t t = -1, cat = -1;
  int32_t fId, fN2, fN6, fTxt, fD, fT, fFlag, fI, fArr, fGrp;
  int32_t cGrp, cLabel;

  // Builds the engine tables and their native twins, then fills both with the same generated rows.
  // The engine table data gets ten fields and indexes on id, grp and d; cat gets grp and label
  // with an index on grp. Any failed engine create, field or index step returns false at once. The
  // native CREATE statements' result is never checked. The result is true only when the engine's
  // data table ends up holding exactly kRows records.
  bool make(int32_t schema, sqlite3* native) {
    t = CreateTable(schema, "data", "", 0, 0, 10);
    if (t < 0) return false;
    fId = AddTabField(t, "id", "", 0, 0, 0, 6, 0, 1, nullptr, nullptr);
    fN2 = AddTabField(t, "n2", "", 0, 0, 0, 12, 2, 0, nullptr, nullptr);
    fN6 = AddTabField(t, "n6", "", 0, 0, 0, 28, 6, 0, nullptr, nullptr);
    fTxt = AddTabField(t, "txt", "", 0, 1, 0, 16, 0, 0, nullptr, nullptr);
    fD = AddTabField(t, "d", "", 0, 2, 0, 0, 0, 0, nullptr, nullptr);
    fT = AddTabField(t, "t", "", 0, 3, 0, 0, 0, 0, nullptr, nullptr);
    fFlag = AddTabField(t, "flag", "", 0, 5, 0, 1, 0, 0, nullptr, nullptr);
    fI = AddTabField(t, "i", "", 0, 10, 0, 9, 0, 0, nullptr, nullptr);
    fArr = AddTabField(t, "arr", "", 3, 0, 0, 4, 0, 0, nullptr, nullptr);
    fGrp = AddTabField(t, "grp", "", 0, 1, 0, 4, 0, 0, nullptr, nullptr);
    // Each index is created, given its one field and completed; AddIndField must return 0 and the
    // other two calls must not return a negative value.
    int32_t ix = CreateIndex(t, "byid", 1, 0);
    if (ix < 0 || AddIndField(ix, fId, 0, 0, 0) != 0 || CompleteIndex(ix) < 0) return false;
    int32_t ig = CreateIndex(t, "bygrp", 0, 0);
    if (ig < 0 || AddIndField(ig, fGrp, 0, 0, 0) != 0 || CompleteIndex(ig) < 0) return false;
    int32_t idd = CreateIndex(t, "byd", 0, 0);
    if (idd < 0 || AddIndField(idd, fD, 0, 0, 0) != 0 || CompleteIndex(idd) < 0) return false;
    cat = CreateTable(schema, "cat", "", 0, 0, 2);
    if (cat < 0) return false;
    cGrp = AddTabField(cat, "grp", "", 0, 1, 0, 4, 0, 1, nullptr, nullptr);
    cLabel = AddTabField(cat, "label", "", 0, 1, 0, 8, 0, 0, nullptr, nullptr);
    int32_t ic = CreateIndex(cat, "bygrp", 1, 0);
    if (ic < 0 || AddIndField(ic, cGrp, 0, 0, 0) != 0 || CompleteIndex(ic) < 0) return false;

    // The batch ends in BEGIN, so every native INSERT below runs in one transaction, matched by
    // the COMMIT after the engine's EndTransaction.
    sqlite3_exec(native,
                 "CREATE TABLE data(id INTEGER, n2 REAL, n6 REAL, txt TEXT, d TEXT, t TEXT, flag INTEGER, i INTEGER, "
                 "arr_1 INTEGER, arr_2 INTEGER, arr_3 INTEGER, grp TEXT);"
                 "CREATE TABLE cat(grp TEXT, label TEXT); BEGIN;",
                 nullptr, nullptr, nullptr);
    BeginTransaction();
    // Each pass fills one engine record and builds one native INSERT with the columns in the same
    // order. A value is left out when id is a multiple of that column's prime (11, 13, 17, 19, 23,
    // 29, 31): the engine field is simply not set and the native side gets NULL.
    for (int id = 1; id <= kRows; ++id) {
      std::string sql = "INSERT INTO data VALUES(" + std::to_string(id);
      InitRecord(t);
      SFld(fId, 0, std::to_string(id).c_str());
      // NUM(12,2): cents, negatives too.
      if (id % 11 != 0) {
        // Cents span -100000 to 99999, so native values run from -1000.00 to 999.99. The engine
        // gets the integer text while the native side gets it divided by 100; for id 1, 7919 -
        // 100000 = -92081 is stored as "-92081" and as -920.81.
        long cents = long(id) * 7919 % 200000 - 100000;
        SFld(fN2, 0, std::to_string(cents).c_str());
        char b[32];
        std::snprintf(b, sizeof b, "%.2f", double(cents) / 100);
        sql += std::string(",") + b;
      } else {
        sql += ",NULL";
      }
      // NUM(28,6): units and millionths, twelve digits.
      if (id % 13 != 0) {
        // The engine gets the units and six zero-padded micro digits with no point, and the native
        // side gets them with a point. For id 1, units 104729 and micro 7 give "104729000007" and
        // 104729.000007.
        long units = long(id) * 104729 % 1000000, micro = long(id) * 7 % 1000000;
        char b[64];
        std::snprintf(b, sizeof b, "%ld%06ld", units, micro);
        SFld(fN6, 0, b);
        std::snprintf(b, sizeof b, "%ld.%06ld", units, micro);
        sql += std::string(",") + b;
      } else {
        sql += ",NULL";
      }
      if (id % 17 != 0) {
        // For id 1, 31 % 97 = 31 and 'a' + 1 = 'b' give "t31b"; the digits run 0 to 96 with any
        // letter, which the LIKE and range queries on txt depend on.
        std::string txt = "t" + std::to_string(id * 31 % 97) + std::string(1, char('a' + id % 26));
        SFld(fTxt, 0, txt.c_str());
        sql += ",'" + txt + "'";
      } else {
        sql += ",NULL";
      }
      if (id % 19 != 0) {
        // The day is the date's value plus 0 to 1499 (id 1 adds 37). The engine field gets that
        // integer value as text, and the native column gets the ISO text, so native date
        // comparisons are string comparisons.
        Date d = toDate(Date(1, 1, 2020).value() + id * 37 % 1500);
        SFld(fD, 0, std::to_string(d.value()).c_str());
        sql += ",'" + isoOf(d) + "'";
      } else {
        sql += ",NULL";
      }
      if (id % 23 != 0) {
        // For id 1, 977 stays 976 after rounding down to even. The engine gets secs / 2 + 1 = 489,
        // and the native side gets the ISO text of toTime(976).
        int32_t secs = (id * 977 % 86400) / 2 * 2;  // kept in two-second steps
        SFld(fT, 0, std::to_string(secs / 2 + 1).c_str());
        sql += ",'" + isoOf(toTime(secs)) + "'";
      } else {
        sql += ",NULL";
      }
      if (id % 29 != 0) {
        // Flag is 1 for multiples of 3, but the null rule wins first, so id 87 (3 × 29) has no
        // flag at all.
        SFld(fFlag, 0, id % 3 == 0 ? "1" : "0");
        sql += id % 3 == 0 ? ",1" : ",0";
      } else {
        sql += ",NULL";
      }
      if (id % 31 != 0) {
        // Values span -50000 to 49999; for id 1, 31337 - 50000 = -18663.
        long i = long(id) * 31337 % 100000 - 50000;
        SFld(fI, 0, std::to_string(i).c_str());
        sql += "," + std::to_string(i);
      } else {
        sql += ",NULL";
      }
      // The array field's three elements, written at element index k, map to native columns arr_1
      // to arr_3; for id 1 they are 1, 2 and 3.
      for (int k = 0; k < 3; ++k) {
        SFld(fArr, k, std::to_string((id + k) % 10).c_str());
        sql += "," + std::to_string((id + k) % 10);
      }
      // Every row gets a group g0 to g6 from id % 7, and grp is never null. Only g0 to g5 are
      // added to cat below, so rows in g6 have no partner there.
      std::string grp = "g" + std::to_string(id % 7);
      SFld(fGrp, 0, grp.c_str());
      sql += ",'" + grp + "')";
      AddRecord(t);
      sqlite3_exec(native, sql.c_str(), nullptr, nullptr, nullptr);
    }
    for (int g = 0; g < 6; ++g) {
      std::string grp = "g" + std::to_string(g), label = "L" + std::to_string(g);
      InitRecord(cat);
      SFld(cGrp, 0, grp.c_str());
      SFld(cLabel, 0, label.c_str());
      AddRecord(cat);
      sqlite3_exec(native, ("INSERT INTO cat VALUES('" + grp + "','" + label + "')").c_str(), nullptr, nullptr,
                   nullptr);
    }
    // Both sides are committed only after all rows and cat entries are in, the engine first.
    EndTransaction();
    sqlite3_exec(native, "COMMIT", nullptr, nullptr, nullptr);
    // The count is checked only on data; cat's six records are not counted.
    return TabNRecords(t) == kRows;
  }
};

// The queries, written with single-quoted literals for the native file;
// the tool's text has them in double quotes.
inline char const* const kQueries[] = {
    // filters
    "SELECT id FROM data WHERE n2 > 0",
    "SELECT id, n2 FROM data WHERE n2 BETWEEN -100 AND 100",
    "SELECT id FROM data WHERE n2 >= 250.5 AND n2 < 900",
    "SELECT id, txt FROM data WHERE txt LIKE 't1%'",
    "SELECT id FROM data WHERE txt = 't5a'",
    "SELECT id, txt FROM data WHERE txt > 't8' AND txt <= 't9z'",
    "SELECT id FROM data WHERE id IN (1, 5, 77, 300, 301)",
    "SELECT id FROM data WHERE id % 5 = 0 AND id < 100",
    "SELECT id, n6 FROM data WHERE n6 > 500000",
    "SELECT id, n6 FROM data WHERE n6 < 1000.5",
    "SELECT id, i FROM data WHERE i < 0 AND i > -20000",
    "SELECT id FROM data WHERE flag = 1",
    "SELECT id FROM data WHERE NOT flag",
    "SELECT id FROM data WHERE id = 150",
    "SELECT id FROM data WHERE id > 290",
    "SELECT id FROM data WHERE id >= 10 AND id <= 12",
    "SELECT id, arr_1, arr_2, arr_3 FROM data WHERE arr_1 = 3 AND arr_3 > 4",
    "SELECT id FROM data WHERE grp = 'g3'",
    "SELECT id FROM data WHERE grp IN ('g1', 'g6') AND n2 < 0",
    "SELECT id FROM data WHERE grp > 'g4'",
    "SELECT id FROM data WHERE NOT (n2 > 0)",
    "SELECT id FROM data WHERE n2 > 0 OR i > 0",
    "SELECT id FROM data WHERE n2 = 10",
    "SELECT id FROM data WHERE custom_missing IS NULL",  // an error on both sides
    // nulls
    "SELECT id FROM data WHERE txt IS NULL",
    "SELECT id FROM data WHERE n2 IS NOT NULL AND n6 IS NULL",
    "SELECT id, ifnull(n2, -1), coalesce(txt, 'none') FROM data WHERE id < 40",
    "SELECT count(*), count(n2), count(txt), count(d), count(t), count(flag), count(i) FROM data",
    "SELECT sum(n2), total(n2), min(n2), max(n2) FROM data WHERE n2 IS NULL",
    "SELECT id FROM data WHERE flag IS NULL",
    "SELECT id FROM data WHERE i = NULL",
    "SELECT id, nullif(arr_1, 0) FROM data WHERE id < 25",
    "SELECT id FROM data WHERE d IS NULL OR t IS NULL",
    // dates and times
    "SELECT id, d FROM data WHERE d >= '2023-01-01'",
    "SELECT id FROM data WHERE d BETWEEN '2021-03-01' AND '2021-06-30'",
    "SELECT id, d FROM data WHERE d < '2020-03-01'",
    "SELECT min(d), max(d) FROM data",
    "SELECT strftime('%Y', d) AS y, count(*) FROM data GROUP BY y",
    "SELECT id, date(d, '+1 month') FROM data WHERE id < 30",
    "SELECT id, julianday(d) - julianday('2020-01-01') FROM data WHERE id < 50",
    "SELECT id, t FROM data WHERE t < '06:00:00'",
    "SELECT id, time(t, '+1 hour') FROM data WHERE id < 30",
    "SELECT id FROM data WHERE t BETWEEN '10:00:00' AND '12:00:00'",
    "SELECT count(*) FROM data WHERE d > date('2022-01-01', '-6 months')",
    "SELECT strftime('%m', d) AS m, min(t), max(t) FROM data GROUP BY m",
    // grouping
    "SELECT grp, count(*), sum(n2), avg(n2), min(n2), max(n2) FROM data GROUP BY grp",
    "SELECT grp, count(*) FROM data GROUP BY grp HAVING count(*) > 42",
    "SELECT flag, count(*), sum(i) FROM data GROUP BY flag",
    "SELECT arr_1, count(*), avg(n6) FROM data GROUP BY arr_1",
    "SELECT count(DISTINCT grp), count(DISTINCT arr_2) FROM data",
    "SELECT grp, sum(n6) FROM data GROUP BY grp",
    "SELECT grp, flag, count(*) FROM data GROUP BY grp, flag",
    "SELECT id / 50 AS b, sum(n2), max(txt) FROM data GROUP BY b",
    "SELECT grp, max(d) FROM data WHERE d IS NOT NULL GROUP BY grp",
    "SELECT sum(arr_1 + arr_2 + arr_3) FROM data",
    "SELECT total(i), avg(i) FROM data",
    // ordering
    "SELECT id, n2 FROM data ORDER BY n2 DESC, id",
    "SELECT id, txt FROM data ORDER BY txt, id",
    "SELECT id, txt FROM data ORDER BY txt DESC NULLS FIRST, id",
    "SELECT id FROM data ORDER BY d, id LIMIT 10",
    "SELECT id, i FROM data ORDER BY i, id LIMIT 5 OFFSET 100",
    "SELECT grp, count(*) AS n FROM data GROUP BY grp ORDER BY n DESC, grp",
    "SELECT id, arr_2 FROM data ORDER BY arr_2 DESC, id DESC LIMIT 20",
    "SELECT id, t FROM data ORDER BY t, id",
    "SELECT id FROM data ORDER BY id DESC LIMIT 3",
    // joins
    "SELECT d.id, c.label FROM data d JOIN cat c ON c.grp = d.grp WHERE d.id < 60",
    "SELECT d.id, c.label FROM data d LEFT JOIN cat c ON c.grp = d.grp WHERE d.id < 60",
    "SELECT c.label, count(*), sum(d.n2) FROM cat c JOIN data d ON d.grp = c.grp GROUP BY c.label",
    "SELECT c.label, count(d.id) FROM cat c LEFT JOIN data d ON d.grp = c.grp AND d.n2 > 500 GROUP BY c.label",
    "SELECT a.id, b.id FROM data a JOIN data b ON b.id = a.id + 1 WHERE a.id < 20",
    "SELECT a.id, b.id FROM data a JOIN data b ON a.grp = b.grp AND a.id < b.id WHERE a.id < 12 AND b.id < 30",
    "SELECT d.id FROM data d, cat c WHERE d.grp = c.grp AND c.label = 'L2' AND d.flag = 1",
    "SELECT c.grp, d.id FROM cat c CROSS JOIN data d WHERE d.id <= 2",
    "SELECT d.id, c.label FROM data d JOIN cat c USING (grp) WHERE d.n6 > 900000",
    "SELECT x.id FROM data x JOIN data y ON y.id = x.arr_1 + 1 WHERE x.id < 50",
    // subqueries and common table expressions
    "SELECT id FROM data WHERE n2 > (SELECT avg(n2) FROM data)",
    "SELECT id FROM data WHERE grp IN (SELECT grp FROM cat WHERE label > 'L3')",
    "SELECT id FROM data d WHERE EXISTS (SELECT 1 FROM cat c WHERE c.grp = d.grp AND c.label = 'L1')",
    "SELECT id, (SELECT label FROM cat c WHERE c.grp = d.grp) FROM data d WHERE id < 30",
    "WITH big AS (SELECT id, n2 FROM data WHERE n2 > 800) SELECT count(*), sum(n2) FROM big",
    "WITH g AS (SELECT grp, max(n2) AS m FROM data GROUP BY grp) SELECT d.id FROM data d JOIN g ON g.grp = d.grp "
    "AND g.m = d.n2",
    "SELECT grp, n FROM (SELECT grp, count(*) AS n FROM data GROUP BY grp) WHERE n > 40",
    "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 10) "
    "SELECT k.n, d.txt FROM k JOIN data d ON d.id = k.n * 7",
    // set operations
    "SELECT grp FROM data UNION SELECT grp FROM cat",
    "SELECT grp FROM data WHERE id < 10 UNION ALL SELECT grp FROM cat",
    "SELECT grp FROM data INTERSECT SELECT grp FROM cat",
    "SELECT grp FROM data EXCEPT SELECT grp FROM cat",
    "SELECT id FROM data WHERE n2 > 0 EXCEPT SELECT id FROM data WHERE i > 0",
    "SELECT id FROM data WHERE flag = 1 INTERSECT SELECT id FROM data WHERE id % 2 = 0",
    // computations
    "SELECT id, n2 * 2, n2 + n6, i / 7, i % 7 FROM data WHERE id < 40",
    "SELECT id, round(n2, 1), abs(i), -n2 FROM data WHERE id < 40",
    "SELECT id, cast(n2 AS INTEGER), cast(i AS TEXT) FROM data WHERE id < 30",
    "SELECT id, upper(txt), length(txt), substr(txt, 2, 2) FROM data WHERE id < 40",
    "SELECT id, txt || '-' || grp FROM data WHERE id < 20",
    "SELECT id, CASE WHEN n2 > 0 THEN 'pos' WHEN n2 < 0 THEN 'neg' ELSE 'nil' END FROM data WHERE id < 50",
    "SELECT id, arr_1 * arr_2 - arr_3 FROM data WHERE id < 30",
    "SELECT id, max(arr_1, arr_2, arr_3), min(arr_1, arr_2) FROM data WHERE id < 30",
    "SELECT id, row_number() OVER (PARTITION BY grp ORDER BY id) FROM data WHERE id < 50",
    "SELECT id, sum(n2) OVER (ORDER BY id) FROM data WHERE id < 30",
    "SELECT DISTINCT grp, flag FROM data",
    "SELECT count(*) FROM data WHERE n6 * 2 > n2",
};

// Turns a native query into the tool's text by changing every single quote to a double quote and
// adding a semicolon. For example, "txt = 't5a'" becomes "txt = \"t5a\";". A quote character
// inside a literal would be changed as well.
inline std::string toolText(std::string sql) {
  for (char& c : sql)
    if (c == '\'') c = '"';
  return sql + ";";
}

// Two lines of values separated by '|' (as the query tool's delimited
// output and the SQLite shell print them): numbers compared by value,
// texts as they are.
inline bool sameLine(std::string const& a, std::string const& b) {
  // Identical lines match without being split.
  if (a == b) return true;
  std::vector<std::string> x, y;
  std::stringstream sa(a), sb(b);
  // getline with '|' drops a trailing empty field and keeps inner ones: "a||b" gives three fields
  // and an empty line gives none. Both lines must give the same count.
  for (std::string v; std::getline(sa, v, '|');) x.push_back(v);
  for (std::string v; std::getline(sb, v, '|');) y.push_back(v);
  if (x.size() != y.size()) return false;
  for (size_t k = 0; k < x.size(); ++k) {
    if (x[k] == y[k]) continue;
    char* ea = nullptr;
    char* eb = nullptr;
    double da = std::strtod(x[k].c_str(), &ea), db = std::strtod(y[k].c_str(), &eb);
    // Differing fields match only if both are non-empty and strtod consumes each one whole. "1.5"
    // against "1.50" goes on to the value test, while "t5a" against "t5b" fails here.
    if (x[k].empty() || y[k].empty() || *ea || *eb) return false;
    // The tolerance is 1e-9 times the larger magnitude, but never less than 1e-9. So 0.1 and
    // 0.1000000001 match, and near 1e6 a difference up to 1e-3 passes.
    if (std::fabs(da - db) > 1e-9 * std::max(1.0, std::max(std::fabs(da), std::fabs(db)))) return false;
  }
  return true;
}

// Changes of the suite's tables, written for the native file: inserts
// (every kind, nulls, a select), updates by key, by a key range, by a
// range of another index, of the key itself and by a filter, deletes by
// key, by range and by a filter.
inline char const* const kWrites[] = {
    "INSERT INTO data VALUES (1001, 12.5, 123456.000001, 'new', '2024-02-29', '13:14:16', 1, -7, 1, 2, 3, 'g9')",
    "INSERT INTO data(id, grp) VALUES (1002, 'g1')",
    // Constants of every form an INSERT of one row may hold.
    "INSERT INTO data(grp, txt, n6, n2, i, id) VALUES ('g1', 12.50, +2., -.5, +12, 1005)",
    "INSERT INTO data VALUES (1006, 0.1, -0.000001, 'its', '2024-01-31', '23:59:58', 0, -123456789, -1, 0, +1, 'g2')",
    "INSERT INTO cat(label, grp) VALUES ('L' || 'x', 'g7')",
    "INSERT INTO cat(label, grp) VALUES ('Ly', 'g8')",
    "INSERT INTO data VALUES (1003, -0.01, 0.5, 'x', '1999-12-31', '00:00:00', 0, 0, 0, 0, 0, 'g2'), "
    "(1004, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'g3')",
    "INSERT INTO data SELECT id + 2000, n2, n6, txt, d, t, flag, i, arr_1, arr_2, arr_3, grp FROM data WHERE id < 15",
    "UPDATE data SET txt = 'upd', n2 = n2 + 1 WHERE id = 7",
    "UPDATE data SET n6 = n6 * 2, d = date(d, '+1 day'), t = time(t, '+2 seconds') WHERE id BETWEEN 50 AND 80",
    "UPDATE data SET flag = 1 - flag, i = i + 1 WHERE grp = 'g3'",
    "UPDATE data SET id = id + 5000 WHERE id > 290 AND id < 1000",
    "UPDATE data SET arr_2 = arr_1 + arr_3, txt = NULL WHERE id % 10 = 0",
    "DELETE FROM data WHERE id = 5",
    "DELETE FROM data WHERE id BETWEEN 100 AND 120",
    "DELETE FROM data WHERE txt LIKE 't1%'",
    "UPDATE cat SET label = 'X' || label WHERE grp > 'g2'",
    "DELETE FROM cat WHERE grp = 'g0'",
};

// Runs every query through the engine and on the native file and compares
// their rows (sorted when the query has no ORDER BY); the count compared.
inline int compareQueries(Environ& env, sqlite3* native) {
  // Counts only the queries whose rows were actually compared; refused queries and failed engine
  // runs are not counted.
  int compared = 0;
  for (char const* q : kQueries) {
    SCOPED_TRACE(q);
    std::string nerr;
    // A non-empty nerr after nativeRows means SQLite refused the query.
    Rows want = nativeRows(native, q, &nerr);
    Result got = query(env, toolText(q));
    if (!nerr.empty()) {
      // A query SQLite refuses is refused by the engine too.
      EXPECT_EQ(got.status, -1);
      EXPECT_FALSE(got.error.empty());
      continue;
    }
    // Rows are compared only when the engine's status is 9; any other status is reported and the
    // query is skipped without being counted.
    EXPECT_EQ(got.status, 9) << got.error;
    if (got.status != 9) continue;
    // A query counts as ordered only if it has ORDER BY and no "OVER (". The window queries carry
    // ORDER BY inside OVER but no outer order, so both of their sides are sorted before
    // comparison.
    bool ordered =
        std::string(q).find("ORDER BY") != std::string::npos && std::string(q).find("OVER (") == std::string::npos;
    Rows a = ordered ? got.rows : sorted(got.rows);
    Rows b = ordered ? want : sorted(want);
    EXPECT_EQ(a, b) << "engine:\n" << show(a) << "native:\n" << show(b);
    ++compared;
  }
  return compared;
}

// Makes every change of kWrites through the engine and on the native file,
// then compares the tables whole and the queries again.
inline void compareWrites(Environ& env, sqlite3* native) {
  // Writes run one by one on both sides in list order, and later ones see earlier effects. The id
  // shift applies only to ids 291 to 300, leaving the 1001 to 1006 inserts alone, and the LIKE
  // delete sees the txt values earlier updates changed. SQLite's error text is shown and then
  // freed.
  for (char const* w : kWrites) {
    SCOPED_TRACE(w);
    Result r = query(env, toolText(w));
    EXPECT_EQ(r.status, 9) << r.error;
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(native, w, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
  }
  // Both tables are compared whole, row for row in key order, with no sorting or numeric
  // tolerance.
  for (char const* q : {"SELECT * FROM data ORDER BY id", "SELECT * FROM cat ORDER BY grp"}) {
    SCOPED_TRACE(q);
    Rows want = nativeRows(native, q);
    Result got = query(env, toolText(q));
    // ASSERT returns from compareWrites on a failed table read, so the remaining table and the
    // query comparison are skipped.
    ASSERT_EQ(got.status, 9) << got.error;
    EXPECT_EQ(got.rows, want) << "engine:\n" << show(got.rows, 400) << "native:\n" << show(want, 400);
  }
  // After the writes, at least 95 queries must still run and compare on both sides.
  EXPECT_GE(compareQueries(env, native), 95);
}

}  // namespace qetest
