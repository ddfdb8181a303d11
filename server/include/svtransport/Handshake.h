// Handshake: the Connect request as a serving process receives it, and the
// identity check that ties it to a process the kernel knows.
//
// A Connect arrives on the request queue under the type (pid | 0x40000000)
// + 1, addressed to the control object, with the body:
//   version word (protocol version, top bit set), effective uid, effective
//   gid, program, arguments, node, terminal (texts), secondary flag (long)
// It is answered on the same type: the new client id as the result word,
// or an error reply (status = -code, result -1) with the error's fields.
//
// The queues authenticate nobody. The identity check asks the kernel: the
// pid must name a live process whose effective uid and gid are the ones
// claimed, and, where the kernel names the process that sent the Connect
// (SvConnection::requestSender), it must be that process. A serving process
// acts for a client only after this check.
#pragma once

#include <zfound/String.h>

#include <cstdint>
#include <memory>

class Connection;
class Exception;
class SvConnection;
class SvReplyPort;

namespace svtransport {

// The protocol version a serving process speaks; a client's version word
// (top two bits masked) must lie in kProtocolVersion..9999.
inline constexpr int32_t kProtocolVersion = 1101;
inline bool incompatibleVersions(int32_t v) { return v < kProtocolVersion || v > 9999; }

// Verdicts on a claimed identity.
inline constexpr int32_t kIdentityOk = 0;
inline constexpr int32_t kIdentityNoProcess = 1;    // pid <= 0 or no such process
inline constexpr int32_t kIdentityOtherIds = 2;     // its effective uid or gid differ
inline constexpr int32_t kIdentityOtherSender = 3;  // the kernel names another sender

// The body of a Connect request.
struct ConnectRequest {
  int32_t pid = 0;  // from the header's type (pid | 0x40000000)
  int32_t version = 0;
  int32_t uid = -1;
  int32_t gid = -1;
  String path, args, node, tty;
  int32_t stoppable = 0;
};

// The pid a Connect's header id names (the connect flag taken off).
inline int32_t connectPid(int32_t headerId) { return headerId & ~0x40000000; }

// Reads the Connect body after the header from `con` into `out` (the pid
// from headerId). Null when it is sound; otherwise the refusal to answer
// (IncompatibleVersions for a version outside the range, InvalidData for a
// body cut short).
std::unique_ptr<Exception> readConnect(Connection& con, int32_t headerId, ConnectRequest& out);

// Checks that pid is a live process whose effective uid and gid are the
// ones claimed and, where con knows the sender of the current request, that
// the sender is that process (con may be null: not checked).
int32_t identityVerdict(int32_t pid, int32_t uid, int32_t gid, SvConnection const* con);

// The refusal of a verdict other than kIdentityOk: InvalidClientId for a
// missing process, InvalidLogin naming the process and the claim otherwise.
std::unique_ptr<Exception> identityRefusal(int32_t verdict, int32_t headerId, ConnectRequest const& r);

// Answers a refused Connect on the connecting process's type: a warning
// with the error's text, the error reply, the rest of the request dropped.
// Nothing without a port.
void refuseConnect(SvReplyPort* port, int32_t headerId, Exception const& e);

// Answers an accepted Connect: the client id as the result word.
void acceptConnect(SvReplyPort* port, int32_t headerId, int32_t clientId);

}  // namespace svtransport
