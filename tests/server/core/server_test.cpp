// Server services: temporary ids, the ignore list, logical names, deferred
// unlinks, schema registration, version numbers of stamps, the assertion
// report and the reporting routines into the system log.
#include "CoreFixture.h"

#include <blkfile/CacheBuffer.h>
#include <svcore/ServerObject.h>

#include <zfound/PhysLayout.h>
#include <zfound/SysLog.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <utility>
#include <vector>

using namespace coretest;

namespace {

class ServerTest : public CoreTest {};

TEST_F(ServerTest, NewTempIdSkipsZero) {
  // Starting one below the top of the 32-bit range shows the wrap: 0xfffffffe gives 0xffffffff,
  // the counter then wraps to 0, which is skipped, so the next ids are 1 and 2.
  Server::lastTempId = 0xfffffffeu;
  EXPECT_EQ(Server::newTempId(), 0xffffffffu);
  EXPECT_EQ(Server::newTempId(), 1u);
  EXPECT_EQ(Server::newTempId(), 2u);
}

TEST_F(ServerTest, IgnoreTrans) {
  // Each case gives a comma-separated list, a transaction number and whether that number is
  // ignored; "3,120" with 12 shows a match must be a whole entry, and the empty list matches
  // nothing.
  struct Case {
    char const* list;
    int32_t n;
    bool result;
  } const cases[] = {{"3,12,40", 12, true}, {"3,120", 12, false}, {"", 12, false},
                     {"12", 12, true},      {"3,12", 3, true},    {"1,2", 12, false}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.list);
    // SCOPED_TRACE above names the list in any failure, since the cases differ only in it.
    Server::ignore_sd = c.list;
    EXPECT_EQ(Server::ignoreTrans(c.n), c.result);
  }
}

TEST_F(ServerTest, LogicalName) {
  // A leading digit of the name is dropped, so "2abc" and "abc" both give "data.abc"; an empty
  // name still gets the dot.
  EXPECT_EQ(zftest::str(svcore::logicalName("data", "2abc")), "data.abc");
  EXPECT_EQ(zftest::str(svcore::logicalName("data", "abc")), "data.abc");
  EXPECT_EQ(zftest::str(svcore::logicalName("data", "")), "data.");
}

TEST_F(ServerTest, DeferredUnlinks) {
  // Before anything is deferred no path belongs to the list.
  EXPECT_FALSE(Server::belongsDeferUnlink("/x/a.tab", ""));
  Server::deferUnlink("/x/a.tab", "sales", "a.tab");
  Server::deferUnlink("/x/dir", "", "");
  // An entry with an empty schema and name is found by its path; one with a schema is found by
  // name and schema together, so "a.tab" under "hr" is not found.
  EXPECT_TRUE(Server::belongsDeferUnlink("/x/dir", ""));
  EXPECT_FALSE(Server::belongsDeferUnlink("/x/other", ""));
  EXPECT_TRUE(Server::belongsDeferUnlink("a.tab", "sales"));
  EXPECT_FALSE(Server::belongsDeferUnlink("a.tab", "hr"));
  // Storage reaches the same list through its hook.
  svstore::StorageEnv::deferUnlink("/y/b.tab", "hr", "b.tab");
  EXPECT_TRUE(Server::belongsDeferUnlink("b.tab", "hr"));
  ASSERT_NE(Server::defunlink, nullptr);
  // Two entries come from Server and one through the storage hook, so both routes append to the
  // one list held by defunlink.
  EXPECT_EQ(Server::defunlink->size(), 3u);
}

TEST_F(ServerTest, AddAndDelSchemaKeepConfigurationAndLayoutInStep) {
  // The configuration holds ServerId 5 and one schema, hr at 1.1.1; the layout maps hr.* to a
  // packed part.
  writeConfig("srv", "ServerId\t5\nSchemas\thr:1.1.1\n");
  tmp.write("layout", "hr.*\tPACKED\t/data/hr\n");
  Server::configFile = new SvConfigFile("srv");
  PhysLayout layout(String(tmp.file("layout").c_str()));
  // physLayout_sd points at a stack object, so it is set back to null at the end, before the
  // layout goes out of scope.
  Server::physLayout_sd = &layout;
  EXPECT_EQ(Server::id(), 5);
  EXPECT_EQ(Server::instId(), 1);

  // Adding sales appends "sales:1.2.3" after hr and puts two layout entries after hr's: "sales.$*"
  // at index 1 and "sales.*" at 2, whose part is the directory joined with the schema name.
  ASSERT_TRUE(Server::addSchema("/data/sales", "sales", SvConfigFile::schemaId(1, 2, 3)));
  EXPECT_EQ(zftest::str(Server::configFile->getSchemas()), "hr:1.1.1,sales:1.2.3");
  ASSERT_EQ(layout.nEntries(), 3);
  EXPECT_EQ(zftest::str(layout.entry(1)->pattern()), "sales.$*");
  EXPECT_EQ(zftest::str(layout.entry(2)->pattern()), "sales.*");
  EXPECT_EQ(zftest::str(layout.entry(2)->part(0)), "/data/sales/sales");
  EXPECT_NE(layout.find("sales.$class"), nullptr);

  // An unknown schema is refused and leaves the layout and the schema list as they were.
  EXPECT_FALSE(Server::delSchema("nosuch"));
  EXPECT_EQ(layout.nEntries(), 3);
  EXPECT_EQ(zftest::str(Server::configFile->getSchemas()), "hr:1.1.1,sales:1.2.3");

  // Deleting sales removes both its layout entries (3 to 1) and its schema entry.
  EXPECT_TRUE(Server::delSchema("sales"));
  EXPECT_EQ(layout.nEntries(), 1);
  EXPECT_EQ(zftest::str(Server::configFile->getSchemas()), "hr:1.1.1");
  Server::physLayout_sd = nullptr;
}

TEST_F(ServerTest, VersNumFindsTheVersionOfAStamp) {
  // With no configuration every stamp gets -1, and the same holds while version handling is off.
  EXPECT_EQ(Server::versNum(TimeStamp()), -1) << "no configuration: no versions";
  Server::configFile = new SvConfigFile();
  EXPECT_EQ(Server::versNum(TimeStamp()), -1);
  // Version handling is now on: stamps t, t+10 and t+20 are versions 0 to 2, and the current
  // version is 3.
  Server::configFile->setHandleVersions(true);
  Server::stateFile = new StateFile(String(tmp.file("st").c_str()));
  TimeStamp t;
  t.setNow();
  TimeStamp s0 = t, s1 = t, s2 = t;
  s1 += 10;
  s2 += 20;
  Server::stateFile->versionStamp(0) = s0;
  Server::stateFile->versionStamp(1) = s1;
  Server::stateFile->versionStamp(2) = s2;
  Server::currVersion = 3;
  TimeStamp before = t, mid = t, after = t;
  before -= 5;
  mid += 15;
  after += 30;
  // Trace: t-5 and t itself are not later than version 0's stamp, so 0; t+15 is after s1 and not
  // after s2, so 2; t+30 is after every stamp, so it gets the current version 3.
  EXPECT_EQ(Server::versNum(before), 0);
  EXPECT_EQ(Server::versNum(s0), 0) << "not later than version 0";
  EXPECT_EQ(Server::versNum(mid), 2);
  EXPECT_EQ(Server::versNum(after), 3);
  // Storage asks through its hook.
  EXPECT_EQ(svstore::StorageEnv::versNum(mid), 2);
}

TEST_F(ServerTest, AssertionReport) {
  shown().clear();
  // A non-fatal assertion becomes one warning, "Warning: file:line assertion failed (expr).",
  // caught by the recording handler.
  Server::_assert("x > 0", "file.cpp", 12, false);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0], "Warning: file.cpp:12 assertion failed (x > 0).");
  // The fatal case ends its process, so it runs in a child; the original handler is put back first
  // so the child's message reaches its output, and recording is restored after.
  displayErrorHandler(old_);
  zftest::RunResult r = zftest::runInChild([] {
    svstore::StorageEnv::_assert("n <= last()", "blk.cpp", 7, true);
    return 0;
  });
  displayErrorHandler(recordWarning);
  EXPECT_NE(r.status, 0);
  EXPECT_NE((r.out + r.err).find("Error: blk.cpp:7 assertion failed (n <= last())."), std::string::npos)
      << r.out << r.err;
}

TEST_F(ServerTest, ResetRestoresStartValues) {
  // Each value set here differs from its start value, so the checks below show reset restoring it.
  Server::currCP = 1;
  Server::cachePageSize_sd = 8192;
  Server::nMeth = 5;
  Server::deferUnlink("/a", "", "");
  Server::disableLog();
  Server::reset();
  EXPECT_EQ(Server::currChkPoint(), -1);
  EXPECT_EQ(Server::cachePageSize(), 1024);
  EXPECT_EQ(Server::nMethods(), 0);
  EXPECT_EQ(Server::defunlink, nullptr);
  EXPECT_FALSE(Server::logDisabled());
  EXPECT_EQ(Server::protocolVersion(), 1101);
  EXPECT_EQ(Server::version(), 3302);
  EXPECT_EQ(Server::currVers(), -1);
}

TEST_F(ServerTest, ConvLastExceptionTurnsLockedIntoModLocked) {
  // Locked with an owner text comes back as ModLocked, code 15, keeping the owner; NoIntegrity
  // comes back with code 5.
  Exception::last(Locked("client 7"));
  Exception& e = Server::convLastException();
  EXPECT_EQ(e.code(), 15);
  EXPECT_EQ(zftest::str(static_cast<ModLocked&>(e).owner()), "client 7");
  Exception::last(NoIntegrity());
  EXPECT_EQ(Server::convLastException().code(), 5);
  // Clears the last exception so later tests do not see it.
  Exception::last(Exception(0));
}

TEST_F(ServerTest, SetCacheSizeGoesToThePageCache) {
  // 10 is refused; 128 is accepted and becomes the page cache's size, which cleanUp then frees.
  EXPECT_FALSE(Server::setCacheSize(10));
  EXPECT_TRUE(Server::setCacheSize(128));
  EXPECT_EQ(CacheBuffer::size(), 128);
  CacheBuffer::cleanUp();
}

// Start-up raises the file-size limit to 2 GB - 1 but never lowers one
// that is already higher or unlimited.
TEST(ServerLimits, FileSizeLimitOnlyRaised) {
  struct Case {
    uint64_t cur;
    uint64_t want;
  } const cases[] = {{0, 0x7fffffff},
                     {4096, 0x7fffffff},
                     {0x7fffffff, 0x7fffffff},
                     {0x80000000ull, 0x80000000ull},
                     {uint64_t(1) << 40, uint64_t(1) << 40},
                     {uint64_t(RLIM_INFINITY), uint64_t(RLIM_INFINITY)}};
  // Trace: 0 and 4096 are below 0x7fffffff and are raised to it; 0x80000000, 1 << 40 and
  // RLIM_INFINITY are already higher and kept.
  for (Case const& c : cases) EXPECT_EQ(Server::raisedFileLimit(c.cur), c.want) << c.cur;
}

// The reporting routines reach the system log at the level each names,
// notices as notices, under "<program><<server name>>". Each logs the text
// alone, whatever the flags say (an error's flags on a warning leave it a
// warning), with its newline (the log writes it as a blank).
std::vector<std::pair<int, std::string>> logged;
std::string loggedIdent;
// Sends that fail for want of a descriptor before the sink writes again.
int failingSends = 0;

class SysLogTest : public ServerTest {
protected:
  void SetUp() override {
    ServerTest::SetUp();
    SysLogSink sink;
    // The sink takes captureless lambdas, so they record through these globals rather than fixture
    // members.
    sink.open = [](char const* ident, int, int) { loggedIdent = ident; };
    // While failingSends is positive a write is dropped with errno EMFILE, as a send short of a
    // descriptor would be; otherwise priority and text are recorded.
    sink.write = [](int priority, char const* text) {
      if (failingSends > 0) {
        --failingSends;
        errno = EMFILE;
        return;
      }
      logged.emplace_back(priority, text);
    };
    sink.close = nullptr;
    // setSink returns the previous sink; TearDown reinstates it after Server::tearDown.
    old_ = SysLog::setSink(sink);
    logged.clear();
    failingSends = 0;
    // The server name gives the "<demo>" part of the ident.
    Server::name_sd = String("demo");
  }
  void TearDown() override {
    Server::tearDown();
    SysLog::setSink(old_);
    ServerTest::TearDown();
  }
  SysLogSink old_{};
};

TEST_F(SysLogTest, ReportingRoutinesUseTheirOwnLevels) {
  struct Case {
    int (*routine)(int, char const*, char const*);
    int priority;
  } const cases[] = {{&Server::logError, LOG_ERR},   {&Server::logWarning, LOG_WARNING},
                     {&Server::logAlert, LOG_ALERT}, {&Server::logDebug, LOG_DEBUG},
                     {&Server::logInfo, LOG_INFO},   {&Server::logNotice, LOG_NOTICE}};
  // All six routines get error flags, yet each logs at its own priority, and each text carries a
  // trailing blank for its newline.
  for (Case const& k : cases) k.routine(MSG_ERROR, "Title", "text");
  ASSERT_EQ(logged.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(logged[i].first, cases[i].priority) << i;
    EXPECT_EQ(logged[i].second, "text ") << i;
  }
  EXPECT_EQ(loggedIdent, "ombrel<demo>");
}

// A send short of a descriptor (EMFILE) is made once more, with a
// descriptor of the log's own reserve given up for it; the server's files
// stay open and the caller's errno is kept.
TEST_F(SysLogTest, ASendShortOfADescriptorIsMadeAgain) {
  // The test's own descriptor shows afterwards that giving up the reserve closed none of the
  // process's other files.
  int const mine = ::open(tmp.write("held", "x").c_str(), O_RDONLY);
  ASSERT_GE(mine, 0);
  Server::createSysLog();
  failingSends = 1;
  // ENOENT is set so the check after the send shows the EMFILE of the failed send does not reach
  // the caller.
  errno = ENOENT;
  Server::logWarning(0, "T", "once lost");
  EXPECT_EQ(errno, ENOENT);
  // The reserve is gone: a send that fails twice is lost.
  failingSends = 2;
  // Two failures lose both the send and its retry, so only "once lost " and "after " are recorded.
  Server::logNotice(0, "T", "lost");
  failingSends = 0;
  Server::logNotice(0, "T", "after");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], std::make_pair(int(LOG_WARNING), std::string("once lost ")));
  EXPECT_EQ(logged[1], std::make_pair(int(LOG_NOTICE), std::string("after ")));
  // F_GETFD gives -1 only if the descriptor has been closed.
  EXPECT_NE(::fcntl(mine, F_GETFD), -1) << "a descriptor of the server was closed";
  ::close(mine);
}

// The listing of modified objects names only the objects a request reached.
TEST_F(ServerTest, ModifiedObjectsListTheAccessedOnes) {
  // The first listing comes before any lookup of the new server object, so nothing is marked
  // accessed.
  Server::makeObject();
  ServerObject* const server = ServerObject::object();
  Server::listModObjs();
  EXPECT_FALSE(sawWarning("-->accessed"));
  // After this lookup by id, the next listing shows the server object, oid 1879048192, marked
  // accessed.
  ASSERT_EQ(GServObj::object(server->getId()), server);
  shown().clear();
  Server::listModObjs();
  EXPECT_TRUE(sawWarning("oid(1879048192): Server(") && sawWarning("-->accessed"));
  shown().clear();
  // listObjects names the object again but without the accessed mark.
  Server::listObjects();
  EXPECT_TRUE(sawWarning("oid(1879048192): Server("));
  EXPECT_FALSE(sawWarning("-->accessed"));
  Server::dropObject();
}

}  // namespace
