// Requests on the server object driven through the dispatch with a loop
// channel: request words in, reply words out. Covers Connect, the hostile
// requests, GetInfo, GetClientsInfo, Monitor, SetAttrib, Attach and Drop,
// the process lock with CheckPoint and the state file's parity, Stop, Shut,
// clients' liveness and transactions.
#include "InProcessFixture.h"
#include "RequestBody.h"

#include <svcore/Journal.h>
#include <svcore/SchemaFiles.h>
#include <svcore/ServerObject.h>

#include <blkfile/CacheBuffer.h>
#include <sindex/SvIndex.h>
#include <svcatalog/RequestEnv.h>
#include <svcatalog/SvField.h>
#include <svcatalog/SvSchema.h>
#include <svcatalog/SvTabRep.h>
#include <svcatalog/SvTable.h>
#include <svobject/Client.h>
#include <svobject/ClientEnv.h>
#include <svobject/Transaction.h>

#include <zfound/LoopConnection.h>
#include <zfound/PhysLayout.h>

#include <algorithm>
#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

using namespace coretest;

namespace {

// The reply port of the tests: replies are recorded as they are sent.
class LoopPort : public SvReplyPort {
public:
  // One reply as the test saw it: the three header words given to reply(cid, status, result), and
  // the body words the server wrote onto the channel before reply() ended it.
  struct Reply {
    int32_t cid = 0, status = 0, result = 0;
    std::vector<uint32_t> body;
  };

  // Request reading and reply writing share this one channel, so a reply's body is found by
  // counting the words written after the reply began.
  Connection& channel() override { return lc_; }
  // Begins a reply: keeps its header and notes how many words the channel already holds, so that
  // reply() can take only the words written after this point as the body.
  void reply(int32_t cid, int32_t status, int32_t result) override {
    cur_ = Reply{cid, status, result, {}};
    begin_ = lc_.words().size();
    begun_ = true;
  }
  // Ends a reply by copying the words written since begin_ into the body. If begin_ was 5 and the
  // channel now holds 8 words, the body is the three words at 5, 6 and 7. With no reply begun it
  // records nothing, so an extra finish adds no empty reply.
  void reply() override {
    if (!begun_) return;
    std::vector<uint32_t> const w = lc_.words();
    cur_.body.assign(w.begin() + long(begin_), w.end());
    sent.push_back(cur_);
    begun_ = false;
  }
  // Reads and drops every request word still unread, so the next request is not decoded from
  // leftovers of this one.
  void getRemainder() override {
    int32_t w = 0;
    while (lc_.wordsLeft() > 0) lc_.popWord(w);
  }
  // Drops a reply that was begun but not finished, together with the rest of the request.
  void clear() override {
    begun_ = false;
    getRemainder();
  }
  // Makes the words the next request, clears the bad mark a short earlier request may have left,
  // and forgets earlier replies, so `sent` holds only the replies to this request.
  void request(std::vector<uint32_t> const& body) {
    lc_.feed(body);
    lc_.clearBad();
    sent.clear();
  }

  // Replies of the current request in the order they were finished; send() returns the last one.
  std::vector<Reply> sent;

private:
  LoopConnection lc_{253};
  Reply cur_;
  // Index into the channel's words where the current reply's body starts; meaningful only while
  // begun_ is set.
  size_t begin_ = 0;
  bool begun_ = false;
};

// Request bodies built with the channel's own encoders.
class Body {
public:
  // A plain word, kept as its unsigned bit pattern.
  Body& operator<<(int32_t w) {
    words_.push_back(uint32_t(w));
    return *this;
  }
  // Encodes through a scratch channel's String encoder, so the words are exactly what the server's
  // decoder reads back, whatever the encoding is.
  Body& operator<<(char const* s) {
    LoopConnection enc(4096);
    enc << String(s);
    for (uint32_t w : enc.words()) words_.push_back(w);
    return *this;
  }
  Body& operator<<(zftest::RequestBody const& b) {
    for (uint32_t w : b.words()) words_.push_back(w);
    return *this;
  }
  std::vector<uint32_t> const& words() const { return words_; }

private:
  std::vector<uint32_t> words_;
};

// A reply body read back.
class Reader {
public:
  // Reply words are fed into a channel of its own, so they are decoded with the same decoders the
  // server encodes with.
  explicit Reader(std::vector<uint32_t> const& w) { lc_.feed(w); }
  int32_t word() {
    int32_t v = 0;
    lc_ >> v;
    return v;
  }
  // The highest marker comes back as the label "<highest>" and a null string as an empty one; the
  // data-file tests compare against these labels.
  std::string text() {
    String s;
    lc_ >> s;
    if (s.isHighest()) return "<highest>";
    return s.isNull() ? std::string() : std::string(toCharPtr(s), size_t(s.length()));
  }
  // Tests check bad() and left() after reading to prove the reply had exactly the expected shape:
  // nothing read past its end and nothing left over.
  bool bad() const { return lc_.bad(); }
  int32_t left() const { return lc_.wordsLeft(); }

private:
  LoopConnection lc_{4096};
};

// The id the server object gets; SetUp asserts it, since the server object is made when no other
// object exists.
constexpr uint32_t kServer = 0x70000000u;
// The bit set beside the pid in a Connect's header id; a header of this bit alone stands for pid
// 0.
constexpr int32_t kConnectFlag = 0x40000000;

class RequestsTest : public InProcessTest {
protected:
  // SetUp asserts that no object exists, so the new server object gets the first id; the port is
  // set before the requests are installed so that every reply is recorded.
  void SetUp() override {
    startServer("NextSchemaId\t1.1.1\n");
    ASSERT_EQ(GServObj::nObjects(), 0);
    server_ = std::make_unique<ServerObject>();
    ASSERT_EQ(server_->getId(), kServer);
    SvObject::setPort(&port_);
    Server::installRequests();
  }
  // Each client's server lock is released before the client is deleted; schemas go next, then the
  // server object, and the port is detached before the base fixture ends the server.
  void TearDown() override {
    for (Client*& c : Server::clients) {
      if (c != nullptr) c->setServerLock(false);
      delete c;
      c = nullptr;
    }
    Server::clients.clear();
    while (SvSchema::first() != nullptr) delete SvSchema::first();
    server_.reset();
    SvObject::setPort(nullptr);
    InProcessTest::TearDown();
  }

  // One request as the main loop hands it on; the reply sent, if any.
  std::optional<LoopPort::Reply> send(int32_t cid, uint32_t oid, int32_t msg, Body const& b = Body()) {
    // Dispatches one request as the main loop does. A Connect goes to connectClient with the
    // header id; any other message needs both a known client and a known object, or it is answered
    // with the negated error code and result -1.
    port_.request(b.words());
    // Clears the last exception, so an error from the request before cannot show up in this one's
    // reply.
    Exception::last(Exception(0));
    if (isConnect(msg)) {
      Server::connectClient(cid);
    } else {
      Client* const c = Server::clientOfId(cid);
      GServObj* const o = GServObj::object(oid);
      // The client is checked first: an unknown client with an unknown object is answered
      // InvalidClientId.
      if (c == nullptr || o == nullptr) {
        Exception const& e = c == nullptr ? static_cast<Exception const&>(InvalidClientId(cid))
                                          : static_cast<Exception const&>(InvalidObjectId(int32_t(oid)));
        port_.reply(cid, -e.code(), -1);
        port_.reply();
      } else {
        o->execute(msg, c);
      }
    }
    // A void request such as Free sends no reply, which shows here as nullopt.
    if (port_.sent.empty()) return std::nullopt;
    return port_.sent.back();
  }

  // Word order of a Connect: version, uid, gid, program path, arguments, node, tty, stoppable
  // flag. The GetClientsInfo test expects "demo -x", "node1" and "tty5" from these defaults.
  Body connectBody(int32_t version, int32_t uid, int32_t stoppable = 0, char const* path = "/usr/bin/demo") {
    Body b;
    b << version << uid << int32_t(getegid()) << path << "-x"
      << "node1"
      << "tty5" << stoppable;
    return b;
  }

  // Connects a client of process pid; its id.
  int32_t connect(pid_t pid = getpid(), int32_t stoppable = 0, char const* path = "/usr/bin/demo") {
    auto r = send(int32_t(pid) | kConnectFlag, kServer, DBM_CONNECT,
                  connectBody(Server::kProtocolVersion, int32_t(geteuid()), stoppable, path));
    EXPECT_TRUE(r && r->status == 0);
    return r ? r->result : -1;
  }

  // Attach body: kind, a word 1, the create flag and the name; a description follows only when
  // creating, which is what a later attach reads back as "a schema".
  std::optional<LoopPort::Reply> attach(int32_t cid, char const* name, bool create, int32_t kind = 16) {
    Body b;
    b << kind << int32_t(1) << int32_t(create ? 1 : 0) << name;
    if (create) b << "a schema";
    return send(cid, kServer, DBM_ATTACH, b);
  }

  // -999 marks "no reply at all", apart from the -1 of a refusal; the Stop test relies on this for
  // Disconnect.
  int32_t result(int32_t cid, int32_t msg, Body const& b = Body()) {
    auto r = send(cid, kServer, msg, b);
    return r ? r->result : -999;
  }

  // The whole state file; empty while no checkpoint has been written.
  std::string stateBytes() const {
    std::ifstream f(tmp.file("state"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // Reads a big-endian 32-bit word: bytes 00 00 00 01 at offset 4 give 1. Callers first assert the
  // file is long enough for the offset.
  static int32_t be32(std::string const& s, size_t at) {
    return int32_t(uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
                   uint32_t(uint8_t(s[at + 2])) << 8 | uint32_t(uint8_t(s[at + 3])));
  }

  LoopPort port_;
};

TEST_F(RequestsTest, ConnectChecksVersionAdministratorAndProcess) {
  // The child exits at once and is reaped, so its pid names no running process.
  pid_t const dead = [] {
    pid_t p = fork();
    if (p == 0) _exit(0);
    waitpid(p, nullptr, 0);
    return p;
  }();
  int32_t const me = int32_t(getpid()) | kConnectFlag;
  int32_t const uid = int32_t(geteuid());
  int32_t const gid = int32_t(getegid());
  struct Case {
    char const* what;
    int32_t headerId, version, adminUid, status;
    int32_t claimedUid, claimedGid;  // the identity the Connect claims
  } const cases[] = {
      {"current version", me, 1101, -1, 0, uid, gid},
      {"highest version", me, 9999, -1, 0, uid, gid},
      {"flag bits above the version", me, 1101 | int32_t(0x40000000), -1, 0, uid, gid},
      {"too old", me, 1100, -1, -kExcIncompatibleVersions, uid, gid},
      {"too new", me, 10000, -1, -kExcIncompatibleVersions, uid, gid},
      {"another administrator", me, 1101, uid + 1, -kExcAdminMode, uid, gid},
      {"the administrator", me, 1101, uid, 0, uid, gid},
      {"pid 0 names a process group", kConnectFlag, 1101, -1, -kExcInvalidClientId, uid, gid},
      {"a pid naming no process", int32_t(dead) | kConnectFlag, 1101, -1, -kExcInvalidClientId, uid, gid},
      {"a uid the process does not run under", me, 1101, -1, -kExcInvalidLogin, uid + 1, gid},
      {"a gid the process does not run under", me, 1101, -1, -kExcInvalidLogin, uid, gid + 1},
      {"the administrator's uid claimed by another", me, 1101, uid + 1, -kExcInvalidLogin, uid + 1, gid},
  };
  // Each case sets its own administrator (-1 for none), so a case's admin mode does not carry over
  // to the next one.
  for (Case const& k : cases) {
    Server::admin_sd = k.adminUid;
    int32_t const before = Server::clientCount();
    Body body;
    body << k.version << k.claimedUid << k.claimedGid << "/usr/bin/demo"
         << "-x"
         << "node1"
         << "tty5" << 0;
    auto r = send(k.headerId, kServer, DBM_CONNECT, body);
    ASSERT_TRUE(r) << k.what;
    // The reply must go back to the header id the Connect came with, even when it is refused.
    EXPECT_EQ(r->cid, k.headerId) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what;
    EXPECT_EQ(Server::clientCount(), before + (k.status == 0 ? 1 : 0)) << k.what;
    if (k.status == 0) {
      // A new client's id is the number of clients before it: with none connected the first gets
      // 0, the next 1.
      EXPECT_EQ(r->result, before) << k.what;
      Client const* c = Server::clientOfId(r->result);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->pid(), getpid());
      EXPECT_EQ(std::string(toCharPtr(c->proc())), "demo");
    }
    // A version refusal's body names the version the client sent, then the server's own.
    if (k.status == -kExcIncompatibleVersions) {
      Reader rd(r->body);
      EXPECT_EQ(rd.word(), k.version);
      EXPECT_EQ(rd.word(), 1101);
    }
    // An admin-mode refusal names the administrator's uid as decimal text.
    if (k.status == -kExcAdminMode) {
      EXPECT_EQ(Reader(r->body).text(), std::to_string(uid + 1));
    }
    if (k.status == -kExcInvalidLogin) {
      EXPECT_TRUE(sawWarning("Invalid login of process " + std::to_string(getpid()))) << k.what;
    }
  }
}

// Stop, Shut, SetAttrib and Debug end or reconfigure the service for every
// client: a client that is neither root nor the administrator of -a gets
// NoPrivilege and nothing changes; the administrator uid is served.
TEST_F(RequestsTest, AdministrationIsRefusedToOtherUsers) {
  // Only root can start a child under another uid; without it there is no client of another user
  // to refuse.
  if (geteuid() != 0) GTEST_SKIP() << "a client of another uid needs a child that can change its uid";
  int32_t const nobody = 65534;
  auto child = [nobody](bool asNobody) {
    pid_t p = fork();
    if (p == 0) {
      // The child drops to nobody, group first while it still has the right to; if either fails it
      // exits 99 and the wait below runs out.
      if (asNobody && (setgid(gid_t(nobody)) != 0 || setuid(uid_t(nobody)) != 0)) _exit(99);
      pause();
      _exit(0);
    }
    return p;
  };
  pid_t const user = child(true);
  pid_t const worker = child(false);
  // The child must run as nobody before it connects as nobody.
  int32_t u = -1, g = -1;
  // Polls for up to about five seconds until the server's own reading of the process shows uid
  // nobody; a Connect claiming nobody before then would be refused as an invalid login.
  for (int i = 0; i < 500 && !(Client::processIds(int32_t(user), u, g) && u == nobody); ++i) usleep(10000);
  Body claim;
  claim << Server::kProtocolVersion << nobody << nobody << "/usr/bin/demo"
        << ""
        << "node1"
        << "tty5" << 0;
  auto made = send(int32_t(user) | kConnectFlag, kServer, DBM_CONNECT, claim);
  ASSERT_TRUE(made && made->status == 0) << (made ? made->status : 0);
  int32_t const n = made->result;
  // A stoppable client of program "worker", so that an accepted Shut of "worker" would signal it.
  connect(worker, 1, "/bin/worker");  // stoppable: Shut would signal it
  // The state before the refused requests; every case checks that none of it changed.
  int32_t const clients = Server::clientCount();
  int32_t const freq = Server::configFile->ckPointFreq();
  int32_t const locks = Server::nProcessLock;
  std::string const runLog = toCharPtr(Server::configFile->runLogFile());
  Body force, shutAll, settings, cpoff;
  force << 1;
  shutAll << "worker";
  // The frequency is the old one plus 100, so an accepted SetAttrib would show as a changed
  // checkpoint frequency.
  settings << freq + 100 << 60 << 20 << 4096 << 64 << 50 << 10 << "" << 0 << 0 << tmp.file("db").c_str() << 256 << 25
           << 1 << 0 << 0 << 0 << runLog.c_str();
  // "cpoff" takes the process lock when served, which the count check in each case would see.
  cpoff << "cpoff" << 0;
  struct Case {
    char const* what;
    int32_t msg;
    Body const* body;
  } const cases[] = {
      {"Stop", DBM_STOP, &force},
      {"Shut", DBM_SHUT, &shutAll},
      {"SetAttrib", DBM_SETATTRIB, &settings},
      {"Debug", DBM_DEBUG, &cpoff},
  };
  for (Case const& k : cases) {
    auto r = send(n, kServer, k.msg, *k.body);
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, -kExcNoPrivilege) << k.what;
    EXPECT_EQ(r->result, -1) << k.what;
    EXPECT_EQ(Server::clientCount(), clients) << k.what;
    EXPECT_EQ(Server::configFile->ckPointFreq(), freq) << k.what;
    EXPECT_EQ(Server::nProcessLock, locks) << k.what;
    // WNOHANG returning 0 means the worker still runs, so no signal reached it.
    EXPECT_EQ(waitpid(worker, nullptr, WNOHANG), 0) << k.what << ": the worker was signalled";
  }
  EXPECT_TRUE(stateBytes().empty()) << "a refused Stop took no checkpoint";
  // The administrator of -a is served.
  Server::admin_sd = nobody;
  EXPECT_EQ(result(n, DBM_DEBUG, cpoff), 0);
  // Served, "cpoff" takes one process lock and "cpon" gives it back.
  EXPECT_EQ(Server::nProcessLock, locks + 1);
  Body cpon;
  cpon << "cpon" << 0;
  EXPECT_EQ(result(n, DBM_DEBUG, cpon), 0);
  EXPECT_EQ(Server::nProcessLock, locks);
  // The paused children are killed and reaped, so no process outlives the test.
  for (pid_t p : {user, worker}) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
}

TEST_F(RequestsTest, HostileRequestsGetTheirErrorAndTheNextIsAnswered) {
  int32_t const a = connect();
  int32_t const b = connect();
  // A schema made by another client, whose id client a must not be able to use.
  auto made = attach(b, "other", true);
  ASSERT_TRUE(made && made->status == 0);
  uint32_t const othersSchema = uint32_t(made->result);
  struct Case {
    char const* what;
    int32_t cid;
    uint32_t oid;
    int32_t msg;
    Body body;
    int32_t status, result;
  };
  // Bodies a Connect-free client can send that the server must refuse or read past.
  Body kind5, slash, dots, dot, empty, cut, backslash, bracket, plus, dotted, comma;
  kind5 << 5 << 0 << 0 << "x";
  slash << 16 << 0 << 0 << "a/b";
  dots << 16 << 0 << 1 << ".."
       << "d";
  dot << 16 << 0 << 1 << "."
      << "d";
  empty << 16 << 0 << 1 << ""
        << "d";
  // Only the kind word: the rest of the attach is missing.
  cut << 16;
  // Names that the disk layout's patterns or the configuration's schema list
  // could not hold.
  backslash << 16 << 0 << 1 << "\\"
            << "d";
  bracket << 16 << 0 << 1 << "a["
          << "d";
  plus << 16 << 0 << 1 << "a+b"
       << "d";
  dotted << 16 << 0 << 1 << "a.b"
         << "d";
  comma << 16 << 0 << 1 << "a,b:1"
        << "d";
  Case const cases[] = {
      {"unknown client id", 77, kServer, DBM_GETINFO, Body(), -kExcInvalidClientId, -1},
      {"object id 0", a, 0u, DBM_GETINFO, Body(), -kExcInvalidObjectId, -1},
      {"object id 0x10000000", a, 0x10000000u, DBM_GETINFO, Body(), -kExcInvalidObjectId, -1},
      {"another client's schema", a, othersSchema, DBM_GETTABLES, Body(), -kExcInvalidObjectId, -1},
      {"a message the server lacks", a, kServer, DBM_GETRECORD, Body(), -kExcInvalidMsgOnObject, -1},
      {"attach of kind 5", a, kServer, DBM_ATTACH, kind5, 0, -1},
      {"schema a/b", a, kServer, DBM_ATTACH, slash, -kExcInvalidData, -1},
      {"schema ..", a, kServer, DBM_ATTACH, dots, -kExcInvalidData, -1},
      {"schema .", a, kServer, DBM_ATTACH, dot, -kExcInvalidData, -1},
      {"empty schema name", a, kServer, DBM_ATTACH, empty, -kExcInvalidData, -1},
      {"attach cut short", a, kServer, DBM_ATTACH, cut, 0, -1},
      {"schema \\", a, kServer, DBM_ATTACH, backslash, 0, -1},
      {"schema a[", a, kServer, DBM_ATTACH, bracket, 0, -1},
      {"schema a+b", a, kServer, DBM_ATTACH, plus, 0, -1},
      {"schema a.b", a, kServer, DBM_ATTACH, dotted, 0, -1},
      {"schema a,b:1", a, kServer, DBM_ATTACH, comma, 0, -1},
  };
  // After every hostile request the next GetInfo from the same client must be answered normally,
  // proving the channel was read to the request's end and the server kept serving.
  for (Case const& k : cases) {
    auto r = send(k.cid, k.oid, k.msg, k.body);
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what;
    EXPECT_EQ(r->result, k.result) << k.what;
    Body info;
    info << 16;
    auto next = send(a, kServer, DBM_GETINFO, info);
    ASSERT_TRUE(next) << k.what;
    EXPECT_EQ(next->status, 0) << k.what;
    EXPECT_EQ(next->result, 0) << k.what;
  }
  // The hostile names made no schema: the list still holds "other" alone.
  EXPECT_EQ(SvSchema::find(String("..")), nullptr);
  ASSERT_NE(SvSchema::first(), nullptr);
  EXPECT_EQ(SvSchema::first()->next(), nullptr);
}

TEST_F(RequestsTest, GetInfoKinds) {
  int32_t const a = connect();
  auto info = [&](int32_t kind) {
    Body b;
    b << kind;
    return send(a, kServer, DBM_GETINFO, b);
  };
  // Kind 1 answers the number of schemas and, when there are any, their names in one tab-separated
  // text; with none the body is empty.
  auto none = info(1);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->result, 0);
  EXPECT_TRUE(none->body.empty());  // no schema: the count alone
  // Unknown kinds are answered with -1.
  for (int32_t kind : {0, 3, 5, 32, -1}) EXPECT_EQ(info(kind)->result, -1) << kind;
  EXPECT_EQ(info(8)->result, 1);
  EXPECT_EQ(info(16)->result, 0);
  auto settings = info(2);
  EXPECT_EQ(settings->result, 0);
  Reader rd(settings->body);
  EXPECT_EQ(rd.word(), 9);  // the server id first
  ASSERT_TRUE(attach(a, "sales", true));
  ASSERT_TRUE(attach(a, "hr", true));
  auto two = info(1);
  EXPECT_EQ(two->result, 2);
  std::string const names = Reader(two->body).text();
  // The order of the names is not fixed, so either order passes.
  EXPECT_TRUE(names == "sales\thr" || names == "hr\tsales") << names;
}

TEST_F(RequestsTest, AttachCreatesListsAndDropChecksUse) {
  int32_t const a = connect();
  int32_t const b = connect();
  auto made = attach(a, "demo", true);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->status, 0);
  EXPECT_EQ(Reader(made->body).word(), 3302);
  // Creating a name that exists, or attaching a missing name without create, is answered -1.
  EXPECT_EQ(attach(b, "demo", true)->result, -1);  // exists already
  EXPECT_EQ(attach(b, "nosuch", false)->result, -1);
  auto again = attach(b, "demo", false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 0);
  // Attaching an existing schema gives the same object id as its creation did.
  EXPECT_EQ(uint32_t(again->result), uint32_t(made->result));
  Reader rd(again->body);
  EXPECT_EQ(rd.word(), 1101);
  EXPECT_EQ(rd.word(), int32_t(geteuid()));  // the owner, info flag set
  EXPECT_EQ(rd.text(), "a schema");
  Body drop;
  drop << "demo";
  // Dropping is refused while another client (b) has the schema attached.
  auto busy = send(a, kServer, DBM_DROP, drop);
  EXPECT_EQ(busy->status, -kExcBeingUsed);
  Body detach;
  detach << made->result;
  EXPECT_EQ(result(b, DBM_DETACH, detach), 0);
  // A second detach of the same id finds nothing attached and answers -1, as does detaching the
  // server object itself.
  EXPECT_EQ(result(b, DBM_DETACH, detach), -1);  // no longer attached
  Body self;
  self << int32_t(kServer);
  EXPECT_EQ(result(b, DBM_DETACH, self), -1);
  EXPECT_EQ(result(a, DBM_DROP, drop), 0);
  EXPECT_EQ(SvSchema::find(String("demo")), nullptr);
  // Drop also takes the schema away from the dropping client's own attachments.
  EXPECT_EQ(Server::clientOfId(a)->nObjects(), 0);
  EXPECT_EQ(result(a, DBM_DROP, drop), -1);
  // With a limit of one, a second create is refused with TooManyAttachs, the body giving the
  // limit, and no schema of that name is left behind.
  Server::configFile->setMaxAttachsPClient(1);
  ASSERT_EQ(attach(b, "one", true)->status, 0);
  auto full = attach(b, "two", true);
  EXPECT_EQ(full->status, -kExcTooManyAttachs);
  EXPECT_EQ(Reader(full->body).word(), 1);
  EXPECT_EQ(SvSchema::find(String("two")), nullptr);
}

TEST_F(RequestsTest, ClientsInfoLevelsMonitorAndSettings) {
  int32_t const a = connect();
  connect();
  // Each level adds words per client: level 0 gives pid, tty, a text and program with arguments;
  // level 1 adds node, two texts and a word; level 2 adds a text, a 0, the client id and the state
  // letter 'N'. Both clients share this process's pid.
  for (int32_t level : {0, 1, 2}) {
    Body b;
    b << level;
    auto r = send(a, kServer, DBM_GETCLIENTSINFO, b);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, 2);
    Reader rd(r->body);
    for (int32_t cl = 0; cl < 2; ++cl) {
      EXPECT_EQ(rd.word(), getpid());
      EXPECT_EQ(rd.text(), "tty5");
      rd.text();
      EXPECT_EQ(rd.text(), "demo -x");
      if (level > 0) {
        EXPECT_EQ(rd.text(), "node1");
        rd.text();
        rd.text();
        rd.word();
      }
      if (level > 1) {
        rd.text();
        EXPECT_EQ(rd.word(), 0);
        EXPECT_EQ(rd.word(), cl);
        EXPECT_EQ(rd.word(), int32_t('N'));
      }
    }
    EXPECT_FALSE(rd.bad()) << level;
    // No words left over means the reply holds exactly two clients of this shape.
    EXPECT_EQ(rd.left(), 0) << level;
  }
  auto m = send(a, kServer, DBM_MONITOR);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->result, 0);
  // Monitor's reply is eleven words.
  EXPECT_EQ(m->body.size(), 11u);

  std::string const runLog = toCharPtr(Server::configFile->runLogFile());
  // Builds a SetAttrib body with the checkpoint frequency first and the run log last; the other
  // words stay the same in every call.
  auto settings = [&](int32_t freq, std::string const& log) {
    Body set;
    set << freq << 60 << 20 << 4096 << 64 << 50 << 10 << "" << 0 << 0 << tmp.file("db").c_str() << 256 << 25 << 1 << 0
        << 0 << 0 << log.c_str();
    return set;
  };
  EXPECT_EQ(result(a, DBM_SETATTRIB, settings(600, runLog)), 0);
  EXPECT_EQ(Server::configFile->ckPointFreq(), 600);
  EXPECT_EQ(Server::configFile->numLocksPClient(), 64);
  EXPECT_EQ(ClientEnv::locksPerClient(), 64);
  EXPECT_EQ(Server::configFile->hkMsgBound(), 25);
  // The run log cannot change while the server runs; the rest still does.
  EXPECT_EQ(result(a, DBM_SETATTRIB, settings(900, "/elsewhere")), -1);
  // The refusal does not undo the new frequency: fields read before the run log stay applied.
  EXPECT_EQ(Server::configFile->ckPointFreq(), 900);
  Body cut;
  cut << 700;
  // A body with the frequency alone is refused and leaves the frequency as it was.
  EXPECT_EQ(result(a, DBM_SETATTRIB, cut), -1);
  EXPECT_EQ(Server::configFile->ckPointFreq(), 900);  // a cut request changes nothing
}

TEST_F(RequestsTest, ProcessLockDefersCheckpointsAndParityToggles) {
  int32_t const a = connect();
  int32_t const b = connect();
  int32_t const parity = Server::currCP;
  // Parity 1 with no state file, so the first checkpoint written carries parity 0.
  ASSERT_EQ(parity, 1);  // no state file yet
  EXPECT_EQ(result(a, DBM_LOCK), 0);
  EXPECT_EQ(result(a, DBM_LOCK), 0);
  EXPECT_EQ(Server::nProcessLock, 1);  // twice by one client counts once
  Body cp;
  cp << 0;
  // While another client holds the process lock the checkpoint is put off: the answer is the
  // parity with bit 16, cpTime stays set and nothing is written.
  EXPECT_EQ(result(b, DBM_CHECKPOINT, cp), parity | 16);
  EXPECT_TRUE(Server::cpTime);
  EXPECT_TRUE(stateBytes().empty());
  EXPECT_FALSE(send(b, kServer, DBM_FREE));  // void, and b holds nothing
  EXPECT_EQ(Server::nProcessLock, 1);
  // Freeing the lock is a void request; the count drops to 0 only when its holder frees it.
  EXPECT_FALSE(send(a, kServer, DBM_FREE));
  EXPECT_EQ(Server::nProcessLock, 0);
  // Unlocked, the checkpoint is written (bit 8) with the parity toggled to 0; the next one writes
  // 1.
  EXPECT_EQ(result(b, DBM_CHECKPOINT, cp), 0 | 8);
  EXPECT_FALSE(Server::cpTime);
  std::string st = stateBytes();
  ASSERT_GE(st.size(), 92u);
  // The state file's word at offset 4 is the parity, and the word at 16 is -1 for a checkpoint
  // that is not a stop.
  EXPECT_EQ(be32(st, 4), 0);
  EXPECT_EQ(be32(st, 16), -1);  // not a stop
  EXPECT_EQ(result(b, DBM_CHECKPOINT, cp), 1 | 8);
  EXPECT_EQ(be32(stateBytes(), 4), 1);
  // A corrupt server refuses an ordinary checkpoint (bit 2) and writes nothing.
  Server::corrupt = true;
  EXPECT_EQ(result(b, DBM_CHECKPOINT, cp), 1 | 2);  // refused, nothing written
  EXPECT_EQ(be32(stateBytes(), 4), 1);
  cp = Body();
  // Word 2 forces the checkpoint: it is written and the corrupt mark is cleared.
  cp << 2;  // forced
  EXPECT_EQ(result(b, DBM_CHECKPOINT, cp), 0 | 8);
  EXPECT_FALSE(Server::corrupt);
}

TEST_F(RequestsTest, StopRefusedWithOthersThenStopsWithParityZeroAndTheUser) {
  int32_t const a = connect();
  int32_t const b = connect();
  Body soft;
  soft << 0;
  // A soft stop is refused while another client is connected.
  EXPECT_EQ(result(a, DBM_STOP, soft), -1);
  EXPECT_EQ(Server::clientCount(), 2);
  // Disconnect sends no reply, so the helper returns its no-reply value.
  EXPECT_EQ(result(b, DBM_DISCONNECT), -999);  // no reply of its own
  EXPECT_EQ(Server::clientCount(), 1);
  auto r = send(a, kServer, DBM_STOP, soft);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->result, 0);
  EXPECT_EQ(Server::clientCount(), 0);
  std::string const st = stateBytes();
  ASSERT_GE(st.size(), 20u);
  // A stop writes the state file with parity 0 in its second word and the stopping user's uid at
  // offset 16, and leaves the current parity 0.
  EXPECT_EQ(st.substr(0, 8), std::string("\xCA\xBE\x90\x10\x00\x00\x00\x00", 8));
  EXPECT_EQ(be32(st, 16), int32_t(geteuid()));
  EXPECT_EQ(Server::currCP, 0);
}

TEST_F(RequestsTest, StopReleasesTheCallersLockAndTransaction) {
  int32_t const a = connect();
  ASSERT_EQ(result(a, DBM_LOCK), 0);
  ASSERT_TRUE(Server::beginTrans(Server::clientOfId(a), -1, 0));
  EXPECT_EQ(Server::activeTrans, 1);
  Body force;
  force << 1;
  // A forced stop from the holder of the process lock and an open transaction releases both.
  EXPECT_EQ(result(a, DBM_STOP, force), 0);
  EXPECT_EQ(Server::nProcessLock, 0);
  EXPECT_EQ(Server::activeTrans, 0);
  EXPECT_EQ(Server::clientCount(), 0);
}

TEST_F(RequestsTest, ForcedStopOfACorruptServerWritesItsFinalCheckpoint) {
  // Parity 1 means the only checkpoint, the final one, is written with parity 0.
  ASSERT_EQ(Server::currCP, 1);  // one checkpoint only: the final one
  Server::corrupt = true;
  Body soft, force;
  soft << 0;
  force << 1;
  int32_t const b = connect();
  // On a corrupt server a soft stop is refused, the asking client is removed, and nothing is
  // written.
  EXPECT_EQ(result(b, DBM_STOP, soft), -1);  // corrupt: refused and removed
  EXPECT_EQ(Server::clientOfId(b), nullptr);
  EXPECT_TRUE(stateBytes().empty());
  int32_t const a = connect();
  EXPECT_EQ(result(a, DBM_STOP, force), 0);
  std::string const st = stateBytes();
  ASSERT_GE(st.size(), 20u);
  EXPECT_EQ(be32(st, 4), 0);
  EXPECT_EQ(be32(st, 16), int32_t(geteuid()));
}

TEST_F(RequestsTest, ShutSignalsStoppableClientsButNoZombie) {
  // Each child waits in pause() until a signal ends it.
  auto child = [] {
    pid_t p = fork();
    if (p == 0) {
      pause();
      _exit(0);
    }
    return p;
  };
  pid_t const one = child();
  pid_t const two = child();
  connect(one, 1, "/bin/worker");
  int32_t const z = connect(two, 1, "/bin/worker");
  int32_t const me = connect(getpid(), 0, "/bin/worker");
  // The second worker is made a zombie, and the test's own client is not stoppable, so Shut of
  // "worker" may signal only the first.
  Server::clientOfId(z)->chgState(Client::STATE_ZOMBIE);
  Body other, mine;
  other << "other";
  mine << "worker";
  // Shut answers how many clients it signalled: none for a program no client runs, one for
  // "worker".
  EXPECT_EQ(result(me, DBM_SHUT, other), 0);
  EXPECT_EQ(result(me, DBM_SHUT, mine), 1);
  int status = 0;
  // The signalled child ends; one that was not is killed after a while, so
  // that a failing case never leaves a process behind.
  pid_t ended = 0;
  // Waits up to about ten seconds for the signalled child before killing it.
  for (int i = 0; i < 1000 && ended == 0; ++i) {
    ended = waitpid(one, &status, WNOHANG);
    if (ended == 0) usleep(10000);
  }
  if (ended == 0) {
    kill(one, SIGKILL);
    waitpid(one, &status, 0);
  }
  EXPECT_EQ(ended, one);
  EXPECT_EQ(waitpid(two, &status, WNOHANG), 0);  // the zombie client was spared
  kill(two, SIGKILL);
  waitpid(two, &status, 0);
  // Once its process is reaped the client's heartbeat fails.
  EXPECT_FALSE(Server::clientOfId(z)->heartBeat());  // its process is gone
  EXPECT_TRUE(Server::clientOfId(me)->heartBeat());
}

// A pid that names a process started after the Connect is another program
// now: the client counts as dead. An unknown start time is not checked.
TEST_F(RequestsTest, PidReusedAfterConnectCountsDead) {
  Client* const c = Server::clientOfId(connect());
  ASSERT_NE(c, nullptr);
  int64_t const start = c->processStart();
  ASSERT_GE(start, 0);
  struct Case {
    int64_t recorded;
    bool alive;
  } const cases[] = {{start, true}, {start - 1, false}, {start + 1, false}, {-1, true}};
  for (Case const& k : cases) {
    c->setProcessStart(k.recorded);
    EXPECT_EQ(c->heartBeat(), k.alive) << k.recorded - start;
  }
  // Restores the real start time so the client is alive for TearDown.
  c->setProcessStart(start);
}

TEST_F(RequestsTest, AbortedTransactionAnswersItsCauseAndVoidRequestsNothing) {
  int32_t const a = connect();
  Client* const c = Server::clientOfId(a);
  ASSERT_TRUE(Server::beginTrans(c, -1, 0));
  // After the abort, the client's next request is answered with the cause: status DeadLock and the
  // victim's name as text.
  c->abortTrans(DeadLock(String("victim")));
  auto r = send(a, kServer, DBM_MONITOR);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, kExcDeadLock);
  EXPECT_EQ(Reader(r->body).text(), "victim");
  Body info;
  info << 8;
  // A GetInfo of kind 8 is served even in the aborted transaction.
  EXPECT_EQ(result(a, DBM_GETINFO, info), 0);  // ends a transaction: served
  // EndTransact ends the aborted transaction with its cause.
  Body end;
  end << 0;
  EXPECT_EQ(send(a, kServer, DBM_ENDTRANSACT, end)->status, kExcDeadLock);
  EXPECT_FALSE(c->hasTrans());
  EXPECT_FALSE(send(a, kServer, DBM_FREE));
}

TEST_F(RequestsTest, TransactionsTimeOutAndLostOnesMarkTheServerCorrupt) {
  int32_t const a = connect();
  Client* const c = Server::clientOfId(a);
  // A five-second timeout: four seconds later the client is alive and not a zombie; two seconds
  // more, six in all, makes it a zombie with cause ZombieClient while its process still lives.
  Server::configFile->setTransTimeOut(5);
  ASSERT_TRUE(Server::beginTrans(c, -1, 0));
  EXPECT_EQ(c->transNum(), 1);
  Server::timeStamp = TimeStamp(Server::timeStamp.time() + 4);
  EXPECT_TRUE(c->heartBeat());
  EXPECT_FALSE(c->isZombie());
  Server::timeStamp = TimeStamp(Server::timeStamp.time() + 2);
  EXPECT_TRUE(c->heartBeat());
  EXPECT_TRUE(c->isZombie());
  EXPECT_EQ(c->abortionCause().code(), kExcZombieClient);

  // A transaction that voted waits for its end however long it takes.
  int32_t const v = connect();
  Client* const voter = Server::clientOfId(v);
  ASSERT_TRUE(Server::beginTrans(voter, -1, 0));
  // A transaction led elsewhere that voted to end is never timed out, here after sixty seconds.
  voter->setTransLeader("elsewhere", TimeStamp());
  voter->readyToEnd();
  Server::timeStamp = TimeStamp(Server::timeStamp.time() + 60);
  EXPECT_TRUE(voter->heartBeat());
  EXPECT_FALSE(voter->isZombie());
  EXPECT_FALSE(voter->transAborted());
  // Ended by hand, so the active count is lowered by hand too.
  voter->delTrans();
  --Server::activeTrans;

  int32_t const b = connect();
  ASSERT_TRUE(Server::beginTrans(Server::clientOfId(b), -1, 0));
  // Transaction numbers run on across clients: 1, the voter's 2, then 3.
  EXPECT_EQ(Server::clientOfId(b)->transNum(), 3);
  // Cleared first so that only delClient can set it.
  Server::corrupt = false;
  Server::delClient(Server::clientOfId(b));  // a sound transaction without a journal
  EXPECT_TRUE(Server::corrupt);
  EXPECT_EQ(Server::activeTrans, 0);
}

TEST_F(RequestsTest, VersionNumbersFromUsers) {
  // With version 3 current: 0 and 4 both become -1, the current data; 2 becomes 1; -1 counts back
  // from 3 to 2 and -3 to 0. -4 would fall below 0 and 5 lies past 4; both are refused and left as
  // they were.
  Server::currVersion = 3;
  struct Case {
    int32_t in;
    bool ok;
    int32_t out;
  } const cases[] = {{0, true, -1},
                     {4, true, -1},
                     {2, true, 1},
                     {5, false, 5},
                     {-1, true, 2},
                     {-3, true, 0},
                     {-4, false, -4},
                     {INT32_MIN, false, INT32_MIN},
                     {INT32_MAX, false, INT32_MAX}};
  for (Case const& k : cases) {
    int32_t v = k.in;
    EXPECT_EQ(Server::checkVersion(v), k.ok) << k.in;
    EXPECT_EQ(v, k.out) << k.in;
  }
  // No version ever made: only the current data, whatever the word.
  Server::currVersion = -1;
  // With no version ever made, only 0 is accepted, and it becomes -1.
  for (int32_t w : {INT32_MIN, INT32_MIN + 1, -1, 1, INT32_MAX}) {
    int32_t v = w;
    EXPECT_FALSE(Server::checkVersion(v)) << w;
  }
  int32_t v = 0;
  EXPECT_TRUE(Server::checkVersion(v));
  EXPECT_EQ(v, -1);
}

}  // namespace

namespace {

TEST_F(RequestsTest, DataFilesListTablesStateAndConfiguration) {
  int32_t const a = connect();
  ASSERT_TRUE(attach(a, "demo", true));
  Body b;
  // All four parts asked for at once.
  b << (1 | 2 | 4 | 8);
  auto r = send(a, kServer, DBM_GETDATAFILES, b);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 0);
  Reader rd(r->body);
  // Two words open the answer: 0 and the server's options.
  EXPECT_EQ(rd.word(), 0);
  EXPECT_EQ(rd.word(), Server::configFile->serverOptions());
  std::vector<std::string> texts;
  while (rd.left() > 0 && !rd.bad()) texts.push_back(rd.text());
  EXPECT_FALSE(rd.bad());
  auto has = [&](std::string const& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
  EXPECT_TRUE(has("$class.tab"));
  // The schema's directory may come with or without a slash added, so either form passes.
  EXPECT_TRUE(has(tmp.file("db/demo")) || has(tmp.file("db") + "/demo")) << texts.size();
  EXPECT_TRUE(has(tmp.file("state")));
  EXPECT_TRUE(has("<highest>"));
  ASSERT_GE(texts.size(), 1u);
  // The journal's part comes last; with no journal it is a single empty text.
  EXPECT_EQ(texts.back(), "");  // the journal part: none
}

// Each flag asks for one part of the answer, in a fixed order after the two
// words: the tables' files (1), the state file (2), the configuration (4),
// the journal (8); a part not asked for is left out.
TEST_F(RequestsTest, DataFilesAnswerEachPartAskedFor) {
  int32_t const a = connect();
  std::string const state = tmp.file("state");
  std::string const config = zftest::str(Server::configFile->getFileName());
  ASSERT_FALSE(config.empty());
  struct {
    int32_t flags;
    std::vector<std::string> texts;
  } const cases[] = {
      {0, {}},
      {2, {"<highest>", state, ""}},
      {4, {"<highest>", config, ""}},
      {8, {""}},
      {2 | 4 | 8, {"<highest>", state, "", "<highest>", config, "", ""}},
  };
  for (auto const& c : cases) {
    Body b;
    b << c.flags;
    auto r = send(a, kServer, DBM_GETDATAFILES, b);
    ASSERT_TRUE(r) << c.flags;
    EXPECT_EQ(r->result, 0) << c.flags;
    Reader rd(r->body);
    EXPECT_EQ(rd.word(), 0) << c.flags;
    EXPECT_EQ(rd.word(), Server::configFile->serverOptions()) << c.flags;
    std::vector<std::string> texts;
    while (rd.left() > 0 && !rd.bad()) texts.push_back(rd.text());
    EXPECT_FALSE(rd.bad()) << c.flags;
    EXPECT_EQ(texts, c.texts) << c.flags;
  }
}

// With a journal, its part of the answer is the journal's directory and the
// pattern of its files' names, so that a backup taken from the answer finds
// the journal files beside the tables' files.
TEST_F(RequestsTest, DataFilesNameTheJournalsDirectoryAndPattern) {
  int32_t const a = connect();
  tmp.write("jrnl/.keep", "");
  std::string const dir = tmp.file("jrnl");
  Server::journal_ = new Journal(32, String(dir.c_str()));
  ASSERT_TRUE(Server::journal_->newFile());
  // The journal's part is the same whether asked alone or with the configuration.
  for (int32_t flags : {8, 4 | 8}) {
    Body b;
    b << flags;
    auto r = send(a, kServer, DBM_GETDATAFILES, b);
    ASSERT_TRUE(r) << flags;
    EXPECT_EQ(r->result, 0) << flags;
    Reader rd(r->body);
    rd.word();
    rd.word();
    std::vector<std::string> texts;
    while (rd.left() > 0 && !rd.bad()) texts.push_back(rd.text());
    EXPECT_FALSE(rd.bad()) << flags;
    ASSERT_GE(texts.size(), 3u) << flags;
    // The journal's part is the answer's last three texts: directory, file-name pattern and an
    // empty text.
    std::vector<std::string> const journal(texts.end() - 3, texts.end());
    EXPECT_EQ(journal, (std::vector<std::string>{dir, "rlog.*", ""})) << flags;
    std::regex const pattern(journal[1]);
    // The pattern must match the name of the file the journal is writing.
    EXPECT_TRUE(std::regex_match(zftest::str(Server::journal_->baseName()), pattern)) << flags;
  }
  // The journal made here is closed, so TearDown finds none open.
  Server::closeJournal();
}

// The Debug request's client listing gives each client's information as
// GetClientsInfo does: the time it has been connected, and its program with
// the program's arguments.
TEST_F(RequestsTest, DebugListsEachClientsInformation) {
  int32_t const a = connect();
  Client const* c = Server::clientOfId(a);
  // Puts the clock 3725 seconds after the Connect, which the listing shows as 01:02:05 (one hour,
  // two minutes, five seconds).
  Server::timeStamp = TimeStamp(c->connectTime() + 3725);
  shown().clear();
  Body lcl;
  lcl << "lcl" << 0;
  EXPECT_EQ(result(a, DBM_DEBUG, lcl), 0);
  // User and group names come from the system databases and are left empty when a lookup finds
  // nothing.
  passwd const* pw = getpwuid(geteuid());
  group const* gr = getgrgid(getegid());
  std::string const want = "pid " + std::to_string(getpid()) + ", tty tty5, time 01:02:05, proc demo -x, node node1" +
                           ", user " + (pw ? pw->pw_name : "") + ", stime " +
                           zftest::str(toString(c->connectTime(), 6)) + ", nmsg 0, grp " + (gr ? gr->gr_name : "") +
                           ", nobj 0, cid " + std::to_string(a) + ", state N";
  EXPECT_TRUE(sawWarning(want)) << want << "\n" << (shown().empty() ? std::string() : shown().back());
}

// The lock and client settings are read from the configuration where they
// are used: a change of the configuration holds at once for the clients,
// the lock manager and the held requests.
TEST_F(RequestsTest, ClientsReadTheSettingsOfTheConfigurationAsItIs) {
  SvConfigFile* const f = Server::configFile;
  struct Case {
    char const* what;
    // Each case pairs a configuration setter with the server's and the clients' getters; both must
    // return the new value at once.
    bool (SvConfigFile::*set)(int32_t);
    int32_t (*server)();
    int32_t (*clients)();
    int32_t value;
  } const cases[] = {
      {"LocksPerClient", &SvConfigFile::setNumLocksPClient, &Server::locksPerClient, &ClientEnv::locksPerClient, 17},
      {"LockUnifyBound", &SvConfigFile::setLkUnifyBound, &Server::lockUnifyBound, &ClientEnv::lockUnifyBound, 9},
      {"LockUnifyPercent", &SvConfigFile::setLkUnifyPercent, &Server::lockUnifyPercent, &ClientEnv::lockUnifyPercent,
       40},
      {"MaxAttachsPerClient", &SvConfigFile::setMaxAttachsPClient, &Server::maxAttachsPClient,
       &ClientEnv::maxAttachsPerClient, 3},
      {"TransTimeOut", &SvConfigFile::setTransTimeOut, &Server::timeOut, &ClientEnv::transTimeOut, 77},
      {"PendLockNotifTime", &SvConfigFile::setPendLockNotifTime, &Server::pendLockNotifTime,
       &ClientEnv::pendLockNotifTime, 5},
  };
  for (Case const& k : cases) {
    ASSERT_TRUE((f->*k.set)(k.value)) << k.what;
    EXPECT_EQ(k.server(), k.value) << k.what;
    EXPECT_EQ(k.clients(), k.value) << k.what;
  }
  // Lock waits are read from the configuration both by the server and by the request environment.
  EXPECT_EQ(Server::lockWait(), f->lkWait());
  EXPECT_EQ(svcatalog::RequestEnv::services().lockWait(), f->lkWait());
  // The clients read the server's name as it is now, not a copy taken earlier.
  Server::name_sd = String("elsewhere");
  EXPECT_EQ(zftest::str(ClientEnv::serverName()), "elsewhere");

  // A client attaching one schema too many, the limit lowered meanwhile.
  int32_t const b = connect();
  // One schema is attached before the limit drops to 1, so the next attach is one too many and its
  // body gives the limit.
  ASSERT_EQ(attach(b, "one", true)->status, 0);
  ASSERT_TRUE(f->setMaxAttachsPClient(1));
  auto full = attach(b, "two", true);
  EXPECT_EQ(full->status, -kExcTooManyAttachs);
  EXPECT_EQ(Reader(full->body).word(), 1);
}

// The small services of the server: its clients by slot, its objects by id,
// the next client event recomputed from every client, and verification of
// every open schema with its result.
TEST_F(RequestsTest, ServicesOfTheServer) {
  int32_t const a = connect();
  int32_t const b = connect();
  EXPECT_EQ(Server::getClient(a), Server::clientOfId(a));
  EXPECT_EQ(Server::getObject(int32_t(kServer)), server_.get());
  EXPECT_EQ(Server::getObject(int32_t(kServer) + 5), nullptr);
  EXPECT_EQ(Server::getObject(-1), nullptr);
  // The server's name from either accessor is the same text.
  EXPECT_EQ(zftest::str(Server::serverName()), zftest::str(Server::name()));

  // The next event only comes earlier as clients set theirs; recomputed,
  // it is the earliest one any client still has.
  Time const now = Server::tStamp().time();
  Server::getClient(a)->lockGiveUp(now + 50);
  Server::getClient(b)->lockGiveUp(now + 20);
  // Setting a time can only bring the next event earlier: now+20 stays even after b clears its
  // time, until a recompute finds a's now+50; with no times left the recompute gives a null time.
  EXPECT_EQ(Server::nextClientEvent(), now + 20);
  Server::getClient(b)->lockGiveUp(Time());
  EXPECT_EQ(Server::nextClientEvent(), now + 20);
  Server::findNextClientEvent();
  EXPECT_EQ(Server::nextClientEvent(), now + 50);
  Server::getClient(a)->lockGiveUp(Time());
  Server::findNextClientEvent();
  EXPECT_TRUE(Server::nextClientEvent().isNull());

  // A schema with a table of three records and an index on it: verified;
  // a key taken out of the index makes the verification fail.
  EXPECT_TRUE(Server::verify(true));  // no schema
  // Each request with a stamp of its own, as the main loop gives it.
  ++Server::timeStamp;
  auto sch = attach(a, "shop", true);
  ASSERT_TRUE(sch && sch->status == 0);
  zftest::RequestBody table;
  // A table named "T" with one field "id" of type INT.
  table.w(32).w(0).w(1).s("T").s("").w(0).w(0).w(1);
  table.s("id").s("").w(1).w(SvField::INT).w(0).w(0).w(0).w(0).e().s("").s("");
  Body tb;
  tb << table;
  ++Server::timeStamp;
  // The table is made by an attach on the schema's object; its result is the table's object id.
  auto t = send(a, uint32_t(sch->result), DBM_ATTACH, tb);
  ASSERT_TRUE(t && t->status == 0) << (t ? Reader(t->body).text() : "");
  Body ix;
  // An index named "pk" on the table.
  ix << zftest::RequestBody().s("pk").w(0).w(1).w(0).w(0).w(0).w(0);
  ++Server::timeStamp;
  ASSERT_EQ(send(a, uint32_t(t->result), DBM_CREATE, ix)->status, 0);
  // Three records with keys 10, 20 and 30.
  for (int32_t id = 1; id <= 3; ++id) {
    Body add;
    add << 1 << id * 10 << 0;
    ++Server::timeStamp;
    send(a, uint32_t(t->result), DBM_ADDRECORD, add);
  }
  EXPECT_TRUE(Server::verify(true));
  EXPECT_TRUE(vinds(false));
  SvTable* const tab = Server::getObject(t->result)->getTable();
  ASSERT_NE(tab, nullptr);
  ASSERT_EQ(tab->tabRep()->nRecords(), 3);
  SvIndex* const pk = tab->index(0);
  ASSERT_NE(pk, nullptr);
  // A key of a record the table does not have.
  std::fill(tab->buffer(), tab->buffer() + tab->recordLength(), 0);
  tab->initRecord(tab->buffer());
  tab->setFld(0, 990);
  pk->buildKey(tab->buffer(), 99);
  ASSERT_TRUE(pk->addKey(nullptr, 99, true));
  // The index is unlocked after the direct add so that verification can read it.
  pk->unLock();
  shown().clear();
  // Verification now fails and reports the count mismatch it found.
  EXPECT_FALSE(Server::verify(false));
  EXPECT_FALSE(vinds(false));
  EXPECT_TRUE(sawWarning("Count: table says 3, index says 4"));

  EXPECT_EQ(Server::numActiveTrans(), 0);
  ASSERT_TRUE(Server::beginTrans(Server::getClient(b), -1, 0));
  // The count follows one transaction begun and ended.
  EXPECT_EQ(Server::numActiveTrans(), 1);
  Server::endTransaction(Server::getClient(b), 0);
  EXPECT_EQ(Server::numActiveTrans(), 0);
}

}  // namespace
