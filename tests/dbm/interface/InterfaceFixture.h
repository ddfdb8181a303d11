// The fixture of the interface suite: the same test sources run against
// either database library. What the libraries do differently is stated
// once, in `kLib`; the backend (a temporary "dbase" directory here, a live
// server for the client library) is set up and removed by the fixture. The
// build of the suite names its library with a compile definition:
// ZF_IFACE_LOCAL for libzxdb_s, ZF_IFACE_OMDB for libomdb_s. The client
// library's build starts a server of its own for every test (a temporary
// directory, its own ServerId, a journal so that aborts undo, SERVERS
// naming it); the server is stopped and its queues and semaphores removed
// at the end of the test, also when it failed.
//
// Every test starts with schema "shop" made through the design calls and
// opened again by a fresh OpenSchema:
//   table "item"  code (numeric 9, unique index 0 "bycode"), name (text 20),
//                 qty (numeric 4, non-unique index 1 "byqty"), and one field
//                 of every other type the design calls take;
//   table "note"  id (numeric 9, unique index 0), text (text 40).
#pragma once

#include <dbm/DbInterface.h>
#include <zeph/Cursors.h>
#include <zeph/Dict.h>
#include <zeph/Proc.h>
#include <zeph/Records.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <zfound/InCheck.h>
#include <zfound/Message.h>
#include <zfound/ObjectId.h>

#include "ChildRun.h"
#include "SchemaSets.h"
#include "TestSupport.h"
#if defined(ZF_IFACE_OMDB)
#include "TestServer.h"
#endif

namespace ifacetest {

using namespace zftest;

// What the two libraries do differently by design, one entry a difference;
// the reasons stand beside each library's values below.
struct LibTraits {
  int32_t dbmsType;          // dbmsType()
  int32_t prefix;            // record bytes before the first field
  bool lockSchemaUsesMode;   // LockSchema takes semaphores by its mode (else: 0 always)
  bool tabEquiv;             // GetTabEquiv compares the definitions
  int32_t newTableSize;      // declared size of a table CreateTable makes with size 0
  bool writesGiveNumber;     // AddRecord, PutRecord, DelRecord, FreeRecord answer with the record number (else 0)
  bool getByNumber;          // GetRecord mode 0 reads by record number
  bool namesAreFiles;        // table names must be plain file-name components
  bool objectTypes;          // fields of type 8 (object id) and 9 (binary object) exist
  bool renamesFields;        // RenameField renames (0, or -1 with code 7 for a taken name)
  bool programBlocks;        // a cursor's block holds as many records as the program sets (capacity)
  bool countRestarts;        // CountCursor moves the cursor back to its first record
  bool keyPartBlank;         // a key shown in a refusal has a blank after each part
  bool schemaHandleWhole;    // _GetSchPtr refuses a handle with table bits (else reads its schema slot)
  bool fieldOverflowRaised;  // a field past the number CreateTable was given ends the program (else -1 and a warning)
  int32_t chownRefused;      // what ChownSchema answers to a user who does not own the schema
  bool cursorRefusalRaised;  // a cursor refused for want of SELECT ends the program (else -1, code 21, a warning)
  bool schemaListOwned;      // GetSchemas gives the caller its own allocation (else the library's buffer)
  bool findLocks;            // FindRecord locks the record it finds until FreeRecord
  bool refusalNamesOwner;    // an open refused for want of privileges leaves the owner in _io_err_detail
  bool refusedConversionDropsNew;  // a conversion the message function stops deletes the new table
  bool tableLockOutlivesWrites;    // a whole-table lock taken outside a transaction outlives a write's own one
  bool maskShowsValue;             // a mask named by a variable shows the variable's value (else its name)
  bool descendingParts;            // a key part flagged descending (AddIndField flag 1) orders downward
  bool cursorSkipsLocked;          // a cursor of flag 2 steps past a record locked elsewhere (else -2)
  int32_t emptyRefused;            // what DelAllRecords answers without the DELETE bit
  bool openReportEnds;             // a failed open asked to report (flag 4) ends the program (else a warning, -1)
  bool checksFiles;                // _DbVerifyConsist checks an index's file (else -1: the server keeps its own)
  bool enumsCountedFirst;          // an enumeration is declared with its count (_AddEnumItem, no name) before its items
  bool serverCalls;           // UpdateRecord, GetDbTable, the object-id calls and _AttachTable work (else -1, code 17)
  bool localCalls;            // SaneTrans, the download stamp and _RenameSchema work (else -1 and a report)
  int32_t renamedNameLength;  // the characters of a name that RenameTable keeps
  bool cursorSelects;         // a cursor fills only its key fields (flag 0x200) or its selected fields
  bool designBesideOpeners;   // design calls go ahead while another process has the schema open (else -2)
  bool buildsAlone;           // BuildIndex builds a table's only index from the records (else -1)
  bool attributesReplace;     // a default, check or value list set again replaces the old one (else -1)
  bool takesValueTables;      // _SetInCheck takes a value table (else value lists only: -1)
  bool corruptRefusesWrites;  // a write of a transaction already corrupt is refused, -1 (else made, undone at the end)
  int32_t schemaNameLength;   // the characters of a schema's name that tell schemas apart (0: all of them)
  bool keepsEveryDouble;      // a floating field keeps any finite double (else 1e-200 to below 1e196: -1, refused)
};

#if defined(ZF_IFACE_LOCAL)
// The local library: tables are files of the program.
inline constexpr LibTraits kLib{
    .dbmsType = 2,
    .prefix = 4,
    .lockSchemaUsesMode = true,
    .tabEquiv = true,
    .newTableSize = 0,
    .writesGiveNumber = true,
    .getByNumber = true,
    .namesAreFiles = true,
    // A table is a file of fixed-size records with no store of objects
    // beside it: CalcItype gives -1 for types 8 and 9, AddTabField refuses them.
    .objectTypes = false,
    .renamesFields = true,
    .programBlocks = true,
    // CountCursor counts by walking the cursor, which then starts again.
    .countRestarts = true,
    .keyPartBlank = true,
    .schemaHandleWhole = true,
    .fieldOverflowRaised = true,
    // Only the owner or the super-user may give the schema away: the
    // library refuses anyone else itself.
    .chownRefused = -1,
    // The library checks the table's bits itself before making a cursor.
    .cursorRefusalRaised = false,
    // GetSchemas lists every "dbase" directory afresh into an allocation
    // the caller frees.
    .schemaListOwned = true,
    // FindRecord locks the record it finds, as a locking read does.
    .findLocks = true,
    // The open reads the privileges itself and names nothing beyond the code.
    .refusalNamesOwner = false,
    // A conversion stopped by the message function leaves both tables as
    // they were: the caller deletes the new one when it wants to.
    .refusedConversionDropsNew = false,
    // A whole-table lock is the data file's and lasts until FreeTable; the
    // end of a transaction flushes the table and keeps it.
    .tableLockOutlivesWrites = true,
    // The descriptor keeps a mask named by a variable as it stores it, the
    // name, and compiles the variable's value at each open.
    .maskShowsValue = false,
    // Keys order as their bytes, whatever a part's flags: the descending
    // flag is kept for the schema tools.
    .descendingParts = false,
    // Cursor flag 2 skips records locked elsewhere: the block steps past
    // a locked record by its key.
    .cursorSkipsLocked = true,
    // DelAllRecords refuses a table without DELETE itself: -1 and the
    // warning "(21)".
    .emptyRefused = -1,
    // A failed open reported on request (flag 4) is raised as an error.
    .openReportEnds = true,
    // The indexes are files of the program, which the consistency check
    // reads.
    .checksFiles = true,
    // An enumeration's items go into the descriptor one by one.
    .enumsCountedFirst = false,
    // Without a server there is no object to update in place, to find by
    // its id or to attach: those calls report that the library does not
    // carry them and answer -1 (code 17). The data files are read
    // directly: SetTableCache keeps no cache.
    .serverCalls = false,
    // The log and the data files are the library's own: SaneTrans clears
    // the transaction's mark, the data file keeps the download stamp, and
    // a schema is renamed with its directory.
    .localCalls = true,
    // A table's name is its files' name, 10 characters.
    .renamedNameLength = 10,
    // Every record read from the files is read whole.
    .cursorSelects = false,
    // A change of design needs the schema alone: while another process
    // has it open the design calls answer -2 (a temporary table excepted).
    .designBesideOpeners = false,
    // An index is built from the data file's records.
    .buildsAlone = true,
    // The descriptor holds a field's default, check and value list once:
    // setting one again is refused.
    .attributesReplace = false,
    // _SetInCheck takes value lists alone: a value table reaches the
    // descriptor as a schema designer writes it, in its stored form.
    .takesValueTables = false,
    // Every change of a transaction is logged and made; a corrupt one is
    // undone from the log at its end.
    .corruptRefusesWrites = false,
    // A schema is a directory and a descriptor file named by the first 10
    // characters of its name, which the descriptor stores.
    .schemaNameLength = 10,
    // A floating field is a double in the table's file.
    .keepsEveryDouble = true,
};
#elif defined(ZF_IFACE_OMDB)
// The client library: tables are objects of a server.
inline constexpr LibTraits kLib{
    .dbmsType = 1,
    // A record buffer starts with the 32 bytes of the server's record prefix.
    .prefix = 32,
    // The server has one schema lock: LockSchema ignores its mode.
    .lockSchemaUsesMode = false,
    // GetTabEquiv is the local library's conversion aid and gives nothing here.
    .tabEquiv = false,
    // The server sizes its tables: a table keeps the declared size it was
    // created with (0).
    .newTableSize = 0,
    // AddRecord, PutRecord, DelRecord and FreeRecord are requests without an answer:
    // they give 0, and a refusal (a duplicate key) reaches the program at
    // the end of its transaction, not from the call.
    .writesGiveNumber = false,
    // Records are found by key only: GetRecord mode 0 (by record number)
    // reports "IO_NO_MORE_RECNO".
    .getByNumber = false,
    // A name like "." is the server's to judge, and CreateTable defines the
    // table locally until its last field.
    .namesAreFiles = false,
    // The server stores object ids (type 8) and binary objects (type 9).
    .objectTypes = true,
    // The server has no request that renames a field: RenameField does
    // nothing and answers 1 (true), whatever the name.
    .renamesFields = false,
    // The server fills a cursor's block with as many records as it chooses.
    .programBlocks = false,
    // The server counts a cursor's records: the walk stays where it was.
    .countRestarts = false,
    // A key in a refusal is shown field by field, nothing after the last.
    .keyPartBlank = false,
    // _GetSchPtr reads only the schema slot of a handle.
    .schemaHandleWhole = false,
    // A field past the number declared is a warning: the table is defined
    // here until its last field, and the program may go on defining it.
    .fieldOverflowRaised = false,
    // The server judges who may give a schema away; its refusal is a
    // failed request, false.
    .chownRefused = 0,
    // The server judges privileges: outside a transaction its refusal of a
    // cursor is raised as the server reported it, as every refused
    // request that has no refusal code of its own.
    .cursorRefusalRaised = true,
    // GetSchemas keeps the servers' list in a buffer of the library that
    // the next call reuses; the caller copies what it keeps.
    .schemaListOwned = false,
    // The server's FindRecord takes no record lock: a record is locked by
    // a read that asks for it, which FreeRecord releases.
    .findLocks = false,
    // The server answers a refused attach with the schema owner's user id.
    .refusalNamesOwner = true,
    // The message function's nonzero answer to the server's refusal asks
    // for the new table to be deleted.
    .refusedConversionDropsNew = true,
    // The server frees a client's locks when its transaction ends, and a
    // write outside the program's transaction is a transaction of its own:
    // a table lock taken outside a transaction ends with the first write.
    .tableLockOutlivesWrites = false,
    // The server keeps the name; the library's descriptor holds the
    // variable's value, read at each attach, as a described table does.
    .maskShowsValue = true,
    // The server orders a part sent as descending downward.
    .descendingParts = true,
    // Cursor flag 2 asks the server to lock without waiting: a fetch
    // whose first record is locked elsewhere answers -2.
    .cursorSkipsLocked = false,
    // The server's refusal of Clear marks the program's transaction: -3,
    // and the transaction ends rolled back.
    .emptyRefused = -3,
    // A failed open reported on request is a warning: a program of the
    // server goes on without the schema (-1 and the code).
    .openReportEnds = false,
    // The indexes are the server's: the consistency check has no file to
    // read and answers -1.
    .checksFiles = false,
    // The server takes an enumeration whole: the library is told its count
    // first and sends it with its last item.
    .enumsCountedFirst = true,
    // The server's objects are updated in place, found by their ids and
    // attached on request; SetTableCache keeps read records in the client.
    .serverCalls = true,
    // The server keeps its journal and its files: SaneTrans, the download
    // stamp and _RenameSchema report that they are not available with a
    // database server and answer -1 (the null stamp); _RenameSchema leaves
    // code 1, as a refused design call.
    .localCalls = false,
    // The server keeps a renamed table's name as the table list gives it,
    // 14 characters.
    .renamedNameLength = 14,
    // The server sends a key-fields-only cursor its keys and a cursor with
    // selected fields those fields alone; the others stay zero.
    .cursorSelects = true,
    // The server orders design beside its other clients.
    .designBesideOpeners = true,
    // The server builds an index by walking the table through another of
    // its indexes: a table's only index is not rebuilt while it has rows.
    .buildsAlone = false,
    // Each attribute is a request to the server, which takes the new value.
    .attributesReplace = true,
    // The server takes either kind of value check through _SetInCheck.
    .takesValueTables = true,
    // A request cannot join a transaction its connection holds corrupt: a
    // write answers -1 and sends nothing; the server aborts what the
    // transaction sent before at its end.
    .corruptRefusesWrites = true,
    // The server keeps a schema's whole name.
    .schemaNameLength = 0,
    // A floating field goes to the server as a decimal number, which holds
    // 1e-200 to below 1e196.
    .keepsEveryDouble = false,
};
#else
#error "the build of the interface suite names its library (ZF_IFACE_LOCAL or ZF_IFACE_OMDB)"
#endif

// The name a program gives CreateSchema and OpenSchema for schema `name`.
// The client library's CreateSchema connects to the server named before
// the slash and has no default server: a bare name reaches no server
// (and the connection's failure ends the program), so the client build
// names the test's server.
inline std::string schemaPath(std::string const& name) {
#if defined(ZF_IFACE_OMDB)
  return "ifsrv/" + name;
#else
  return name;
#endif
}

// One field of the test tables: name, type, length, decimals, the storage
// type CalcItype gives, and a value as text that reads back the same.
struct FieldDef {
  char const* name;
  int32_t type, length, decimals, itype;
  char const* value;
};

// "item": the key fields first, then every other field type.
inline std::vector<FieldDef> const& itemFields() {
  static std::vector<FieldDef> const f = {
      {"code", 0, 9, 0, 3, "1"},     {"name", 1, 20, 0, 0, "widget"}, {"qty", 0, 4, 0, 2, "7"},
      {"tiny", 0, 2, 0, 1, "42"},    {"price", 0, 15, 2, 4, "12.5"},  {"big", 0, 20, 0, 8, "123456789012345678"},
      {"sold", 2, 0, 0, 5, "15000"}, {"at", 3, 0, 0, 6, "3600"},      {"ratio", 4, 0, 0, 4, "0.25"},
      {"flag", 5, 1, 0, 1, "1"},     {"whole", 10, 9, 0, 3, "99"},
  };
  return f;
}

class Interface : public ::testing::Test {
protected:
  static constexpr int32_t kSchema = 0x10000;

  void SetUp() override {
    startUpOnce("ifacetest-1.0");
#if defined(ZF_IFACE_OMDB)
    if (::geteuid() != 0) GTEST_SKIP() << "the server must be started by root";
    // The server journals, so that an abort undoes what was written.
    std::string journal = tmp_.file("journal");
    ::mkdir(journal.c_str(), 0700);
    server_ = std::make_unique<TestServer>("ifsrv", "JournalDir\t" + journal + "\nBackup\t1\n");
    ASSERT_TRUE(server_->start()) << server_->log();
    ombrel_ = std::make_unique<ScopedEnv>("OMBREL", server_->dir().path());
    servers_ = std::make_unique<ScopedEnv>("SERVERS", server_->name());
#endif
    env_ = std::make_unique<ScopedEnv>("dbase", tmp_.path());
    ::mkdir((tmp_.path() + "/log").c_str(), 0700);
    logEnv_ = std::make_unique<ScopedEnv>("LOGDIR", tmp_.path() + "/log");
    SetLogStatus(0);
    // Every test starts in transaction mode 0, whatever the test before it
    // in this process left (a child inherits the mode).
    BeginTrans(0);
    EndTransaction();
    makeShop();
    if (HasFatalFailure()) return;
    ASSERT_EQ(OpenSchema(schemaPath("shop").c_str(), 0x10), kSchema) << _io_errno_;
    item_ = FindDbTable(kSchema, "item");
    note_ = FindDbTable(kSchema, "note");
    ASSERT_GT(item_, 0);
    ASSERT_GT(note_, 0);
    buf_ = _GetTabBuff(item_);
  }
  void TearDown() override {
    EndTransaction();
    CloseAllSchemas();
    peer_ = ChildRun();  // a peer still running is ended by its id
    for (int fd : peerGo_)
      if (fd >= 0) ::close(fd);
#if defined(ZF_IFACE_OMDB)
    if (server_) {
      server_->stop();
      server_->removeIpc();
      EXPECT_FALSE(server_->ipcExists());
    }
#endif
  }

  // Creates "shop" through the design calls and closes it. A new index is
  // finished by CompleteIndex, as the schema tools do: the client library
  // sends it to the server then (the local library has nothing to do).
  void makeShop() {
    int32_t sh = CreateSchema(schemaPath("shop").c_str(), "Test shop");
    ASSERT_EQ(sh, kSchema) << _io_errno_;
    int32_t t = CreateTable(sh, "item", "Items", 0, 0, int32_t(itemFields().size()));
    ASSERT_GT(t, 0) << _io_errno_;
    for (FieldDef const& f : itemFields())
      ASSERT_GT(AddTabField(t, f.name, f.name, 0, f.type, 0, f.length, f.decimals, 0, nullptr, nullptr), 0)
          << f.name << " " << _io_errno_;
    int32_t i0 = CreateIndex(t, "bycode", 1, 0);
    ASSERT_GE(i0, 0);
    ASSERT_EQ(AddIndField(i0, FindDbField(t, "code"), 0, 0, 0), 0);
    ASSERT_GE(CompleteIndex(i0), 0) << _io_errno_;
    int32_t i1 = CreateIndex(t, "byqty", 0, 0);
    ASSERT_GE(i1, 0);
    ASSERT_EQ(AddIndField(i1, FindDbField(t, "qty"), 0, 0, 0), 0);
    ASSERT_GE(CompleteIndex(i1), 0) << _io_errno_;
    int32_t n = CreateTable(sh, "note", "Notes", 0, 0, 2);
    ASSERT_GT(n, 0);
    ASSERT_GT(AddTabField(n, "id", "", 0, 0, 0, 9, 0, 0, nullptr, nullptr), 0);
    ASSERT_GT(AddTabField(n, "text", "", 0, 1, 0, 40, 0, 0, nullptr, nullptr), 0);
    int32_t ni = CreateIndex(n, "byid", 1, 0);
    ASSERT_EQ(AddIndField(ni, FindDbField(n, "id"), 0, 0, 0), 0);
    ASSERT_GE(CompleteIndex(ni), 0) << _io_errno_;
    ASSERT_EQ(CloseSchema(sh), 0);
  }

  // True when the result of AddRecord or PutRecord means the record was
  // written.
  static bool added(int32_t r) { return kLib.writesGiveNumber ? r > 0 : r == 0; }
  // What PutRecord, DelRecord or FreeRecord of record `n` answers.
  static int32_t wrote(int32_t n) { return kLib.writesGiveNumber ? n : 0; }
  int32_t field(int32_t table, char const* name) { return FindDbField(table, name); }
  // Sets field `name` of the table's record buffer from text.
  void put(int32_t table, char const* name, std::string const& text) {
    ASSERT_EQ(SFld(field(table, name), 0, text.c_str()), 0) << name;
  }
  std::string get(int32_t table, char const* name) {
    char out[128] = {};
    GetFld(field(table, name), 0, out, sizeof out);
    return out;
  }
  // An "item" record with code, qty and name; every other field initial.
  void item(int32_t code, int32_t qty, std::string const& name = "") {
    InitRecord(item_);
    put(item_, "code", std::to_string(code));
    put(item_, "qty", std::to_string(qty));
    put(item_, "name", name.empty() ? "n" + std::to_string(code) : name);
  }
  // Reads "item" by code: the record number, -1 when none.
  int32_t find(int32_t code) {
    InitRecord(item_);
    put(item_, "code", std::to_string(code));
    return GetRecord(item_, 1, 0, 0);
  }
  // The codes of a walk over index `idx` through a cursor (forward or back).
  std::vector<int32_t> walk(int32_t idx, bool forward = true) {
    std::vector<int32_t> out;
    int32_t c = CreateCursor(item_ | idx, 0);
    EXPECT_GT(c, 0);
    if (c <= 0) return out;
    while ((forward ? FetchCursor(c) : FetchCursorPrev(c)) > 0) out.push_back(std::stoi(get(item_, "code")));
    DeleteCursor(c);
    return out;
  }

  // A value table on `field`: the value must be a key of index `index`.
  // A library whose _SetInCheck refuses a value table (kLib.takesValueTables)
  // has it written into the descriptor as a schema designer writes it: the
  // stored form goes into the field and the schema is written.
  void setReference(int32_t field, int32_t index) {
    Integrity ref(false, ObjectId(0, uint32_t(index)));
    ASSERT_EQ(_SetInCheck(field, &ref, nullptr), kLib.takesValueTables ? 0 : -1);
    if (kLib.takesValueTables) return;
    ASSERT_EQ(_GetFldPtr(field)->incheck, nullptr) << "a refused value table leaves no check";
    int32_t len = 0;
    uint8_t* bytes = StoreInCheck(&ref, &len);
    ASSERT_NE(bytes, nullptr);
    s_field* f = _GetFldPtr(field);
    s_schema* sp = _GetSchPtr(kSchema);
    f->d.incheck = s_blob{static_cast<uint8_t const*>(_MemValPut(sp, bytes, len)), len};
    def_Free(bytes, __FILE__, __LINE__);
    f->incheck = LoadInCheck(f->d.incheck.data, len);
    ASSERT_NE(f->incheck, nullptr);
    sp->rewrite = 1;
  }

  // Runs `body` in a child process that opens "shop" afresh, for what ends
  // the program (a raised refusal) or needs another process. The parent's
  // schemas are closed meanwhile, so that the child never uses or ends the
  // parent's connection to the server; "shop" is opened again here after.
  RunResult inChild(std::function<int()> const& body) {
    EndTransaction();
    CloseAllSchemas();
    RunResult r = runInChild([&] {
      if (OpenSchema(schemaPath("shop").c_str(), 0x10) != kSchema) return 90;
      int rc = body();
      EndTransaction();
      CloseAllSchemas();
      return rc;
    });
    reopen();
    return r;
  }
  // Runs `body` through inChild for a refusal that is raised: the report's
  // title and text go to standard error and the child ends as a client
  // does (its schemas closed, so the server lets its client go at once)
  // with status 3. A child that ends otherwise had nothing raised.
  RunResult raisedInChild(std::function<void()> const& body) {
    return inChild([&] {
      fatalErrorHandler([](int, char const* title, char const* text) {
        std::fprintf(stderr, "%s: %s\n", title ? title : "", text ? text : "");
        CloseAllSchemas();
        ::_exit(3);
        return 0;
      });
      body();
      return 0;
    });
  }
  // A second process for what another process holding something looks
  // like: it runs steps[0] at once and each further step when the parent
  // calls advance(), printing each step's result, and ends its transaction
  // and closes its schemas after the last step once the parent calls
  // endPeer(). The steps open what they use (the peer starts with no schema
  // open). The parent's schemas are closed before the fork, so that the
  // peer never shares the parent's connection to the server, and stay
  // closed: the test opens what it needs again. startPeer answers the first
  // step's result (-999 when the peer printed none).
  int32_t startPeer(std::vector<std::function<int32_t()>> steps) {
    EndTransaction();
    CloseAllSchemas();
    if (::pipe(peerGo_) != 0) return -999;
    int go = peerGo_[0];
    peer_ = startChild([steps, go] {
      for (size_t i = 0; i <= steps.size(); ++i) {
        if (i > 0) {
          char c;
          if (::read(go, &c, 1) != 1) break;
        }
        if (i == steps.size()) break;
        std::printf("step %d\n", int(steps[i]()));
        std::fflush(stdout);
      }
      EndTransaction();
      CloseAllSchemas();
      return 0;
    });
    return peerResult();
  }
  // Runs the peer's next step: its result.
  int32_t advance() {
    char c = 1;
    if (::write(peerGo_[1], &c, 1) != 1) return -999;
    return peerResult();
  }
  // Lets the peer end and waits for it.
  RunResult endPeer() {
    char c = 1;
    EXPECT_EQ(::write(peerGo_[1], &c, 1), 1);
    RunResult r = peer_.wait();
    for (int& fd : peerGo_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    return r;
  }
  int32_t peerResult() {
    std::string line = peer_.readLine();
    return line.rfind("step ", 0) == 0 ? int32_t(std::stol(line.substr(5))) : -999;
  }

  // Closes every schema and opens "shop" again: handles stay the same.
  // Closes the schema and opens it again; with `restart` the server (where
  // there is one) is stopped and started in between, so that what was
  // written is read from its files as a new start finds them.
  void reopen(bool restart = false) {
    EndTransaction();
    CloseAllSchemas();
#if defined(ZF_IFACE_OMDB)
    if (restart) {
      ASSERT_EQ(server_->stop(), 0) << server_->log();
      ASSERT_TRUE(server_->start()) << server_->log();
    }
#else
    (void)restart;
#endif
    EXPECT_EQ(OpenSchema(schemaPath("shop").c_str(), 0x10), kSchema) << _io_errno_;
    item_ = FindDbTable(kSchema, "item");
    note_ = FindDbTable(kSchema, "note");
    buf_ = item_ > 0 ? _GetTabBuff(item_) : nullptr;
  }

  // A table `name` of `fields` (name, type, length), made through the
  // design calls with CreateTable's `flags` (1: temporary): its handle.
  struct Col {
    char const* name;
    int32_t type, length;
  };
  int32_t table(char const* name, std::vector<Col> const& fields, int32_t flags = 0) {
    int32_t t = CreateTable(kSchema, name, "", flags, 0, int32_t(fields.size()));
    EXPECT_GT(t, 0) << name << " " << _io_errno_;
    for (Col const& c : fields)
      EXPECT_GT(AddTabField(t, c.name, "", 0, c.type, 0, c.length, 0, 0, nullptr, nullptr), 0) << c.name;
    return t;
  }
  // A finished index `name` over the fields named in `parts`, with
  // CreateIndex's `flags` beside unique (2: temporary): its handle.
  int32_t index(int32_t t, char const* name, bool unique, std::vector<char const*> const& parts, int32_t flags = 0) {
    int32_t ix = CreateIndex(t, name, (unique ? 1 : 0) | flags, 0);
    EXPECT_GE(ix, 0) << name;
    for (char const* p : parts) EXPECT_EQ(AddIndField(ix, FindDbField(t, p), 0, 0, 0), 0) << p;
    EXPECT_GE(CompleteIndex(ix), 0) << name << " " << _io_errno_;
    return ix;
  }

  // What the run time's handler was told by the last refusal, "key: detail",
  // and the table handle it named.
  static std::string& told() {
    static std::string t;
    return t;
  }
  static int32_t& toldTable() {
    static int32_t t;
    return t;
  }
  static void tell(int32_t table, char const* key, char const* detail) {
    toldTable() = table;
    told() = std::string(key) + ": " + (detail ? detail : "");
  }

#if defined(ZF_IFACE_OMDB)
  std::unique_ptr<TestServer> server_;
  std::unique_ptr<ScopedEnv> ombrel_, servers_;
#endif
  ChildRun peer_;
  int peerGo_[2] = {-1, -1};
  TempDir tmp_;
  SchemaSetSweep sweep_{tmp_.path()};
  std::unique_ptr<ScopedEnv> env_, logEnv_;
  int32_t item_ = 0, note_ = 0;
  char* buf_ = nullptr;
};

}  // namespace ifacetest
