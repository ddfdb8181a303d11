// The Connect request's body, the identity check and the Connect's answers.
#include <svtransport/Handshake.h>

#include <svtransport/SvConnection.h>

#include <svobject/Client.h>
#include <svobject/SvObject.h>

#include <zfound/Connection.h>
#include <zfound/Exception.h>
#include <zfound/Message.h>

namespace svtransport {

std::unique_ptr<Exception> readConnect(Connection& con, int32_t headerId, ConnectRequest& out) {
  out.pid = connectPid(headerId);
  int32_t word = 0;
  con >> word;
  out.version = word;
  if (incompatibleVersions(word & 0x3fffffff)) return std::make_unique<IncompatibleVersions>(word, kProtocolVersion);
  con >> out.uid >> out.gid >> out.path >> out.args >> out.node >> out.tty >> out.stoppable;
  if (con.bad()) return std::make_unique<InvalidData>(String("Connect request cut short"));
  return nullptr;
}

int32_t identityVerdict(int32_t pid, int32_t uid, int32_t gid, SvConnection const* con) {
  if (pid <= 0 || !Client::processExists(pid)) return kIdentityNoProcess;
  int32_t realUid = -1, realGid = -1;
  if (!Client::processIds(pid, realUid, realGid)) {
    // Gone between the two looks, or its ids cannot be read.
    return Client::processExists(pid) ? kIdentityOtherIds : kIdentityNoProcess;
  }
  if (uint32_t(realUid) != uint32_t(uid) || uint32_t(realGid) != uint32_t(gid)) return kIdentityOtherIds;
  // Where the kernel names the process that sent the Connect, it must be
  // the process named. Where it cannot tell (see requestSender), the check
  // rests on the process's ids alone: a guess would refuse genuine clients.
  if (con != nullptr) {
    int32_t const sender = con->requestSender();
    if (sender > 0 && sender != pid) return kIdentityOtherSender;
  }
  return kIdentityOk;
}

std::unique_ptr<Exception> identityRefusal(int32_t verdict, int32_t headerId, ConnectRequest const& r) {
  // kill of 0 or -1 reaches process groups, and a pid naming no process
  // could never be watched.
  if (verdict == kIdentityNoProcess) return std::make_unique<InvalidClientId>(headerId);
  String const who =
      String("process ") + toString(long(r.pid)) + " as uid " + toString(long(r.uid)) + " gid " + toString(long(r.gid));
  return std::make_unique<InvalidLogin>(
      who, String(verdict == kIdentityOtherSender ? "the request was sent by another process"
                                                  : "the process runs under other ids"));
}

void refuseConnect(SvReplyPort* port, int32_t headerId, Exception const& e) {
  String const text = e.message();
  if (!text.isNull()) warning(String("%S"), &text);
  if (port == nullptr) return;
  port->reply(headerId, -e.code(), -1);
  e.send(&port->channel());
  port->getRemainder();
  port->reply();
}

void acceptConnect(SvReplyPort* port, int32_t headerId, int32_t clientId) {
  if (port == nullptr) return;
  port->reply(headerId, 0, clientId);
  port->getRemainder();
  port->reply();
}

}  // namespace svtransport
