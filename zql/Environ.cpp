// The engine's environment proxy.
#include "Environ.h"

#include <zfound/DbConfigFile.h>
#include <zfound/DbConnection.h>
#include <zfound/Exception.h>
#include <zfound/MsgHeader.h>
#include <zfound/Message.h>
#include <zfound/MsgTable.h>

#include <vector>

namespace {

constexpr int32_t kEnvironKind = 16;
// The method that asks for columns of values of their own kinds.
constexpr int32_t kOwnKindsMethod = 12;

}  // namespace

Environ::Environ(bool report) : ClientObject(String("Environ"), nullptr) {
  objId_ = -1;
  conn_ = DbConnection::findSchema(String("Environ"), true, ConnMode(report ? reportErrors : 0));
  create();
}

Environ::Environ(String const& server, String const& text, StringRefStringRefBaseAction* action)
    : ClientObject(String("Environ"), nullptr) {
  objId_ = -1;
  DbConfigFile cfg('r', server);
  conn_ = DbConnection::find(cfg, true, false, ConnMode(reportErrors), text, action);
  create();
}

void Environ::create() {
  if (conn_ == nullptr) return;
  // On the connection's own object: the server's control object.
  (*conn_)(DBM_ATTACH) << int32_t(kEnvironKind) << int32_t(0) << int32_t(0) << String("Environ");
  objId_ = conn_->execute();
  if (objId_ == -1) {
    // No engine object: nothing more is sent on this connection.
    DbConnection::dispose(conn_);
    conn_ = nullptr;
    return;
  }
  // An engine that does not know the method gives every value in its
  // column's kind: its refusal is no failure of the creation.
  if (ownKindsAre(true) != 0) Exception::last(Exception(0));
}

Environ::~Environ() {
  if (conn_ == nullptr) return;
  (*conn_)(DBM_DETACH) << objId_;
  conn_->execute();
  DbConnection::dispose(conn_);
  conn_ = nullptr;
}

bool Environ::takeSpareCommand(int32_t& id) {
  if (spareCommands_.empty() || conn_ == nullptr) return false;
  id = spareCommands_.back();
  spareCommands_.pop_back();
  return true;
}

bool Environ::keepSpareCommand(int32_t id) {
  if (spareCommands_.size() >= kSpareCommands || conn_ == nullptr) return false;
  spareCommands_.push_back(id);
  return true;
}

namespace {

// Why no engine was found, naming what to do: the first server of SERVERS
// whose configuration lists Environ is an engine that does not answer
// (start it); none listing it means SERVERS lacks the engine's server.
String noEngine() {
  MsgTable t(String("zqlcl"), String("main"));
  std::vector<String> const servers = DbConfigFile::serverList();
  String listed, engine;
  for (String const& s : servers) {
    if (listed.length() > 0) listed += ";";
    listed += s;
    DbConfigFile cfg;
    if (engine.isNull() && cfg.read(s, 0) && cfg.findSchema(String("Environ"))) engine = s;
  }
  if (!engine.isNull()) return Message(t.find(String("ENGINEDOWN")))(AnyValue(engine));
  return Message(t.find(String("ENGINENOTLISTED")))(AnyValue(listed));
}

}  // namespace

String Environ::errorDesc() const {
  Exception const& e = Exception::last();
  if (e.code() == 0) return noEngine();
  // A login refused, a Connect answer the connection refused (one another
  // user may have sent) or one that did not come: the error says why.
  return e.message();
}

DbConnection* Environ::method(int32_t m) {
  if (conn_ == nullptr || objId_ == -1) return nullptr;
  (*conn_)(objId_, DBM_OBJMETHODEXEC) << m;
  return conn_;
}

int32_t Environ::setExplain(bool on) {
  DbConnection* c = method(0);
  if (c == nullptr) return -1;
  *c << int32_t(on ? 1 : 0);
  int32_t r = c->execute();
  if (r == 0) options_.explain = on ? 1 : 0;
  return r;
}

int32_t Environ::warningsAre(bool errors) {
  DbConnection* c = method(1);
  if (c == nullptr) return -1;
  *c << int32_t(errors ? 1 : 0);
  int32_t r = c->execute();
  if (r == 0) options_.warnings = errors ? 1 : 0;
  return r;
}

int32_t Environ::selectModeIs(SelectMode mode) {
  DbConnection* c = method(2);
  if (c == nullptr) return -1;
  *c << int32_t(mode);
  int32_t r = c->execute();
  if (r == 0) options_.selectMode = int32_t(mode);
  return r;
}

void Environ::setOptions(Options const& o) {
  if (o.explain >= 0) setExplain(o.explain != 0);
  if (o.warnings >= 0) warningsAre(o.warnings != 0);
  if (o.selectMode >= 0) selectModeIs(SelectMode(o.selectMode));
}

int32_t Environ::schemaIs(String const& schema) {
  DbConnection* c = method(3);
  if (c == nullptr) return -1;
  *c << schema;
  return c->execute();
}

int32_t Environ::list(int32_t m, String& out, String const* a, String const* b, String const* d) {
  DbConnection* c = method(m);
  if (c == nullptr) return -1;
  for (String const* s : {a, b, d})
    if (s != nullptr) *c << *s;
  int32_t r = c->execute();
  if (r == 0) *c >> out;
  return r;
}

int32_t Environ::getSchemas(String& out) { return list(4, out, nullptr, nullptr, nullptr); }
int32_t Environ::getTables(String& out, String const& schema) { return list(5, out, &schema, nullptr, nullptr); }
int32_t Environ::getFields(String& out, String const& schema, String const& table) {
  return list(6, out, &schema, &table, nullptr);
}
int32_t Environ::getIndices(String& out, String const& schema, String const& table) {
  return list(7, out, &schema, &table, nullptr);
}
int32_t Environ::getIndexFields(String& out, String const& schema, String const& table, String const& index) {
  return list(8, out, &schema, &table, &index);
}

int32_t Environ::beginTransaction() {
  DbConnection* c = method(9);
  return c == nullptr ? -1 : c->execute();
}

int32_t Environ::endTransaction(TransactionOp op) {
  DbConnection* c = method(10);
  if (c == nullptr) return -1;
  *c << int32_t(op);
  return c->execute();
}

int32_t Environ::ownKindsAre(bool on) {
  DbConnection* c = method(kOwnKindsMethod);
  if (c == nullptr) return -1;
  *c << int32_t(on ? 1 : 0);
  return c->execute();
}

bool Environ::inTransaction() {
  DbConnection* c = method(11);
  return c != nullptr && c->execute() != 0;
}
