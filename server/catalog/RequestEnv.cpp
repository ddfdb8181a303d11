// RequestEnv: the defaults of the server services that requests use, and
// the request answers (see RequestEnv.h).
#include <svcatalog/RequestEnv.h>

#include <sindex/SvIndex.h>
#include <svcatalog/SvCursor.h>
#include <svcatalog/SvTable.h>
#include <svobject/Client.h>
#include <svobject/SvObject.h>
#include <zfound/Connection.h>
#include <zfound/Exception.h>

#include <memory>

namespace svcatalog {

namespace {
RequestServices defaults;
RequestServices* installed = nullptr;
}  // namespace

// A request without a client is let through; otherwise the client decides.
bool RequestServices::canAttach(Client* c) { return c == nullptr || c->canAttach(); }

void RequestServices::addObject(Client* c, SvObject* o) {
  if (c != nullptr && o != nullptr) c->addObject(o);
}

// Succeeds only when both are present and the client's delObject answers 0.
bool RequestServices::delObject(Client* c, SvObject* o) { return c != nullptr && o != nullptr && c->delObject(o) == 0; }

// The default refuses to hold a request and never calls the callback.
bool RequestServices::hold(Client*, std::function<long(Client*)>, int32_t) { return false; }

SvObject* RequestServices::newCursor(Client* c, SvTable* t, int32_t index, int32_t mode, int32_t limit) {
  SvIndex* ix = t != nullptr ? t->index(index) : nullptr;
  if (ix == nullptr) {
    Exception::last(InvalidIndexNum(index));
    return nullptr;
  }
  (void)c;  // the schema registers it with the client (addObject)
  return new SvCursor(t, ix, mode, limit);
}

bool RequestServices::checkVersion(int32_t&) { return true; }
bool RequestServices::makeDurable() { return true; }
int32_t RequestServices::lockWait() { return 0; }

// An id is looked up as an unsigned instance number; an unknown id, or an object with no server
// object, yields null.
SvObject* RequestServices::getObject(int32_t id) {
  GServObj* const o = GServObj::object(uint32_t(id));
  return o != nullptr ? o->getSvObject() : nullptr;
}

SvObject* RequestServices::newCopy(Client*, SvTable*, SvTable*) {
  Exception::last(InvalidData(String("table copies are not served")));
  return nullptr;
}

// An installed set replaces the file-level defaults for every later request; install stores the
// pointer without taking ownership, so it must outlive its use, and install(nullptr) brings the
// defaults back.
RequestServices& RequestEnv::services() { return installed != nullptr ? *installed : defaults; }
void RequestEnv::install(RequestServices* s) { installed = s; }

long failWith(Exception const& e) {
  Exception::last(e);
  if (SvObject::con != nullptr) SvObject::con->setRetValue(-1);
  return -1;
}

// With a reply port the abort is sent there and the recorded error is cleared; otherwise the error
// is recorded, the return value set to -1, and an open, not yet aborted transaction is aborted.
long abortWith(Client* c, Exception const& e) {
  if (SvObject::port() != nullptr) {
    Exception::last(Exception(0));
    SvObject::replyAbort(c, e);
    return -1;
  }
  Exception::last(e);
  if (SvObject::con != nullptr) SvObject::con->setRetValue(-1);
  if (c != nullptr && c->hasTrans() && !c->transAborted()) c->abortTrans(e);
  return -1;
}

// The recorded error is cloned because abortWith overwrites Exception::last, which `e` refers to;
// a Locked error is turned into ModLocked with the same owner.
long abortPending(Client* c) {
  Exception& e = Exception::last();
  if (Locked const* l = e.getLocked()) {
    ModLocked m(l->owner());
    return abortWith(c, m);
  }
  if (e.code() == 0) return abortWith(c, InvalidData(String("request refused")));
  std::unique_ptr<Exception> keep(e.clone());
  return abortWith(c, *keep);
}

// The value is sent and stored cut to 32 bits, but the full long is returned.
long answer(Client* c, long v) {
  SvObject::reply(c, int32_t(v));
  if (SvObject::con != nullptr) SvObject::con->setRetValue(int32_t(v));
  return v;
}

bool errorPending() { return Exception::last().code() != 0; }

}  // namespace svcatalog
