// SocketConnection: the client and acceptor steps of TCP and UNIX-domain
// sockets and the byte-order negotiation by test number.
#include <zfound/SocketConnection.h>

#include <zfound/Assert.h>
#include <zfound/Format.h>
#include <zfound/Message.h>
#include <zfound/OsServ.h>
#include <zfound/Process.h>
#include <zfound/ProcValues.h>
#include <zfound/RemoteConnection.h>  // the byte reversal (invI)

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <cstddef>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The first label (up to the first '.') of a host name.
std::string firstLabel(char const* name) {
  // For example, "db1.example.org" gives "db1"; a null name gives "".
  std::string s(name ? name : "");
  size_t dot = s.find('.');
  return dot == std::string::npos ? s : s.substr(0, dot);
}

// The zeroed structure supplies the terminating zero, so the path must be shorter than sun_path.
// An empty or too long path gives false.
bool fillUnixAddr(sockaddr_un& a, String const& path) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  size_t n = std::strlen(toCharPtr(path));
  if (n == 0 || n >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, toCharPtr(path), n);
  return true;
}

// Removes a socket name; false when it exists and cannot be removed.
bool removeName(String const& path) { return unlink(toCharPtr(path)) == 0 || errno == ENOENT; }

// Whether `dir` is a directory of user `uid` that no other user may write:
// nobody else can put a socket there, or take a name there first.
bool usersOwnDirectory(std::string const& dir, uid_t uid) {
  // Any group or other write bit fails the check: 0755 passes, 0775 does not.
  struct stat st {};
  return !dir.empty() && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The socket directory of `uid` when TMPDIR names none of that user's (see
// the header).
std::string fallbackSocketDir(uid_t uid) {
  // The super-user has a fixed directory. For the process's own user, HOME is used only when it is
  // an absolute path; otherwise the home directory comes from userHomeDir. An empty result means
  // none was found.
  if (uid == 0) return SocketConnection::kRootSocketDir;
  char const* home = uid == geteuid() ? std::getenv("HOME") : nullptr;
  if (!home || home[0] != '/') home = userHomeDir(int64_t(uid));
  if (!home || home[0] != '/') return std::string();
  std::string dir = home;
  if (dir.back() != '/') dir += '/';
  return dir + SocketConnection::kHomeSocketDir;
}

// The user the listener of the connected socket sd runs as, or -1.
int64_t listenerUid(int sd) {
  // SO_PEERCRED gives the credentials the listener had when it called listen.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(sd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return -1;
  return int64_t(cred.uid);
}

}  // namespace

// TMPDIR is used only when it passes usersOwnDirectory for `uid`. Otherwise the fallback is used
// only if it already exists and passes. An empty result means no directory; nothing is created
// here.
std::string SocketConnection::socketDir(uid_t uid) {
  char const* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp && usersOwnDirectory(tmp, uid)) return tmp;
  std::string dir = fallbackSocketDir(uid);
  return usersOwnDirectory(dir, uid) ? dir : std::string();
}

// Creates the fallback directory when it is missing. A directory that exists but fails the
// ownership check gives an empty result with errno EPERM.
std::string SocketConnection::makeSocketDir() {
  uid_t const uid = geteuid();
  std::string dir = socketDir(uid);
  if (!dir.empty()) return dir;
  dir = fallbackSocketDir(uid);
  if (dir.empty()) return dir;
  // 0755 (less the umask): every user may reach a socket in it, only its
  // user may put one there.
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return std::string();
  if (usersOwnDirectory(dir, uid)) return dir;
  errno = EPERM;
  return std::string();
}

String SocketConnection::sockName(char const* prefix, int32_t id) { return nameIn(socketDir(geteuid()), prefix, id); }

// For example, dir "/home/u/s", prefix "sv" and id 42 give "/home/u/s/.sv00042". An empty dir
// gives a null String, which the callers treat as a bind failure.
String SocketConnection::nameIn(std::string const& dir, char const* prefix, int32_t id) {
  if (dir.empty()) return String();
  char buf[512];
  std::snprintf(buf, sizeof buf, "%s/.%s%05d", dir.c_str(), prefix, int(id));
  return String(buf);
}

// The port is in host order and serves as the id in local socket names. An unknown service falls
// back to kDefaultSId.
int32_t SocketConnection::getSId(String const& service) {
  servent* s = getservbyname(toCharPtr(service), "tcp");
  return s ? int32_t(ntohs(uint16_t(s->s_port))) : kDefaultSId;
}

// Returns 0 when the host's first name label equals the local one, 1 when it differs, and -1 when
// either name cannot be found. A leading digit means a dotted address, which is looked up in
// reverse.
int32_t SocketConnection::hostLoc(String const& host) {
  char local[256] = {};
  if (gethostname(local, sizeof local - 1) != 0) return -1;
  char const* h = toCharPtr(host);
  hostent* he = nullptr;
  if (h[0] >= '0' && h[0] <= '9') {
    in_addr a{};
    if (inet_aton(h, &a) == 0) return -1;
    he = gethostbyaddr(&a, sizeof a, AF_INET);
  } else {
    he = gethostbyname(h);
  }
  if (!he || !he->h_name) return -1;
  return firstLabel(local) == firstLabel(he->h_name) ? 0 : 1;
}

// The create, connect and accept steps run only on a connection still OKEY with no socket yet, so
// no descriptor is overwritten.
bool SocketConnection::checkState(char const* what) {
  if (!ZF_PRECOND(status_ == OKEY)) return false;
  if (!ZF_PRECOND(sockDescr_ == -1)) return false;
  return true;
}

// Local hosts use a UNIX-domain socket. With start false, it is the socket of a running listener
// named by the service's port. Otherwise the service's command is run and the connection goes to
// the socket named by the started child's process id. Remote hosts use TCP plus the byte-order
// test. Any failure fills why_.
SocketConnection::SocketConnection(String const& service, String const& host, bool start) {
  int32_t const loc = hostLoc(host);
  if (loc < 0) {
    status_ = NO_HOST;
  } else if (loc == 0) {
    convType_ = SAME_TYPE;
    if (!start) {
      unixConnect(getSId(service));
    } else {
      String cmd;
      getCmdByService(cmd, service);
      char const* argv[50];
      pid_t pid = -1;
      if (cmd.length() > 0) {
        // argv has room for 49 arguments and the closing null.
        cmdLineToArgv(cmd, argv, 50);
        pid = execProcess(argv);
      }
      // A program started this way names its socket by its own pid (see the constructor with an
      // empty service), and it signals ready only after it listens.
      if (pid >= 0) unixConnect(int32_t(pid));
      if (pid < 0 || status_ != OKEY) status_ = NO_START;
    }
  } else {
    inetConnect(service, host);
    if (status_ == OKEY) defineConvType();
  }
  if (status_ != OKEY) explain(service, host, loc);
}

void SocketConnection::explain(String const& service, String const& host, int32_t loc) {
  // errno is saved first, because the message lookups below may change it.
  int const err = errno;
  // The texts are the library catalogue's; before it is read, the keys.
  auto libMsg = [](char const* key) { return msgTablesReady() ? ::libMsg(key) : String(key); };
  std::string const svc = toCharPtr(service), at = toCharPtr(host);
  std::string const name = svc.substr(0, svc.find('/'));
  switch (status_) {
    case NO_HOST: why_ = toCharPtr(formatText(toCharPtr(libMsg("SOCKNOHOST")), at.c_str())); return;
    case NO_SERVICE:
      why_ = toCharPtr(formatText(toCharPtr(libMsg("SOCKNOPORT")), name.c_str(), name.c_str(), name.c_str()));
      return;
    case NO_START: why_ = toCharPtr(formatText(toCharPtr(libMsg("SOCKNOSTART")), name.c_str(), name.c_str())); return;
    case NO_BIND:
      if (loc == 0) {
        why_ = toCharPtr(formatText(toCharPtr(libMsg("SOCKNODIR")), std::strerror(err)));
        return;
      }
      break;
    case NO_CONNECT:
      if (loc != 0) {
        servent const* se = getservbyname(name.c_str(), "tcp");
        size_t const slash = svc.find('/');
        // The port text comes from the services database, else from the part after '/', else it is
        // empty.
        std::string const port = se                           ? std::to_string(ntohs(uint16_t(se->s_port)))
                                 : slash == std::string::npos ? ""
                                                              : svc.substr(slash + 1);
        why_ = toCharPtr(formatText(toCharPtr(libMsg("SOCKNOTCP")), at.c_str(), port.c_str(), std::strerror(err)));
      } else {
        // Names every socket path tried; the super-user's path is added only for other users.
        String const sock = nameIn(socketDir(geteuid()), "sv", getSId(service));
        String const root = nameIn(socketDir(0), "sv", getSId(service));
        std::string where = toCharPtr(sock);
        if (geteuid() != 0 && !root.isNull()) where += std::string(where.empty() ? "" : " or ") + toCharPtr(root);
        why_ = toCharPtr(formatText(toCharPtr(libMsg("SOCKNOLOCAL")), svc.c_str(), where.c_str(), svc.c_str()));
      }
      return;
    default: break;
  }
  why_ = toCharPtr(formatText(toCharPtr(libMsg("SOCKFAILED")), int32_t(status_), std::strerror(err)));
}

// With an empty service, a connected standard input means the program was started on an accepted
// socket, so descriptor 0 is used and the test number sent. Otherwise it listens on a socket named
// by its own pid, signals its starter, and accepts one client. A TCP listener also sends the test
// number; a UNIX-domain one named by the service's port does not.
SocketConnection::SocketConnection(String const& service, bool unixSocket) {
  if (service.isNull() || service.length() == 0) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (getpeername(0, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
      // Started by the system's service daemon on a connected socket.
      sockDescr_ = 0;
      convType_ = SAME_TYPE;
      if (sendTestNum() < 0) status_ = NO_TESTNUM;
      return;
    }
    unixCreate(int32_t(getpid()));
    if (status_ != OKEY) return;
    processReady();
    unixAccept(listenDescr_);
    convType_ = SAME_TYPE;
    return;
  }
  if (!unixSocket) {
    inetCreate(service);
    if (status_ != OKEY) return;
    inetAccept(listenDescr_);
    if (status_ != OKEY) return;
    convType_ = SAME_TYPE;
    if (sendTestNum() < 0) status_ = NO_TESTNUM;
    return;
  }
  unixCreate(getSId(service));
  if (status_ != OKEY) return;
  unixAccept(listenDescr_);
  convType_ = SAME_TYPE;
}

// NULL_TYPE means sd is a listening socket to accept from. Any other type wraps sd as an already
// connected socket.
SocketConnection::SocketConnection(int sd, ConvType ct) {
  if (ct == NULL_TYPE) {
    inetAccept(sd);
    if (status_ != OKEY) return;
    convType_ = SAME_TYPE;
    if (sendTestNum() < 0) status_ = NO_TESTNUM;
    return;
  }
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (getpeername(sd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
    status_ = NO_PEER;
    return;
  }
  sockDescr_ = sd;
  convType_ = ct;
}

// Descriptor 0 is not closed here, and neither is it in shut.
SocketConnection::~SocketConnection() {
  if (sockDescr_ > 0) close(sockDescr_);
  if (listenDescr_ >= 0) close(listenDescr_);
  removeOwn();
}

void SocketConnection::removeOwn() {
  for (String const& n : bound_) unlink(toCharPtr(n));
  bound_.clear();
}

// Marking the descriptor -1 makes any later send or receive return -1.
void SocketConnection::shut(int32_t status) {
  if (sockDescr_ >= 0) {
    if (sockDescr_ > 0) close(sockDescr_);
    sockDescr_ = -1;
  }
  status_ = status;
}

// Loops until all n bytes are sent. MSG_NOSIGNAL turns a closed peer into an error return instead
// of SIGPIPE.
int32_t SocketConnection::send(int32_t n, char const* p) {
  ZF_PRECOND(status_ == OKEY);
  ZF_PRECOND(sockDescr_ != -1);
  if (status_ != OKEY || sockDescr_ == -1 || n < 0) return -1;
  int32_t done = 0;
  while (done < n) {
    ssize_t w = ::send(sockDescr_, p + done, size_t(n - done), MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    done += int32_t(w);
  }
  return n;
}

// End of stream returns fewer bytes than asked, so callers compare the result with n.
int32_t SocketConnection::receive(int32_t n, char* p) {
  ZF_PRECOND(status_ == OKEY);
  ZF_PRECOND(sockDescr_ != -1);
  if (status_ != OKEY || sockDescr_ == -1 || n < 0) return -1;
  int32_t done = 0;
  while (done < n) {
    ssize_t r = ::read(sockDescr_, p + done, size_t(n - done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += int32_t(r);
  }
  return done;
}

// Sent in the sender's own byte order; the receiver recognises it either as is or reversed.
int32_t SocketConnection::sendTestNum() {
  uint32_t t = kTestNum;
  char b[4];
  std::memcpy(b, &t, 4);
  return send(4, b) == 4 ? 0 : -1;
}

// If the test number arrives as is, the peers share a byte order. If it arrives reversed, every
// word must be swapped. Anything else is BAD_ORDER.
void SocketConnection::defineConvType() {
  ZF_PRECOND(status_ == OKEY);
  ZF_PRECOND(convType_ == NULL_TYPE);
  char b[4];
  if (receive(4, b) != 4) {
    status_ = BAD_ORDER;
    return;
  }
  uint32_t t;
  std::memcpy(&t, b, 4);
  if (t == kTestNum)
    convType_ = SAME_TYPE;
  else if (t == RemoteConnection::invI(kTestNum))
    convType_ = SWAP_TYPE;
  else
    status_ = BAD_ORDER;
}

// The services database gives the port already in network order, so it is copied without htons.
// SO_REUSEADDR lets the port be bound again soon after a previous listener closes.
void SocketConnection::inetCreate(String const& service) {
  if (!checkState("inetCreate")) return;
  servent* s = getservbyname(toCharPtr(service), "tcp");
  if (!s) {
    status_ = NO_SERVICE;
    return;
  }
  char local[256] = {};
  if (gethostname(local, sizeof local - 1) != 0 || !gethostbyname(local)) {
    status_ = NO_HOST;
    return;
  }
  int sd = socket(AF_INET, SOCK_STREAM, 0);
  if (sd < 0) {
    status_ = NO_SOCKET;
    return;
  }
  int on = 1;
  setsockopt(sd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = uint16_t(s->s_port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(sd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(sd);
    status_ = NO_BIND;
    return;
  }
  if (listen(sd, 1) != 0) {
    close(sd);
    status_ = NO_LISTEN;
    return;
  }
  listenDescr_ = sd;
}

void SocketConnection::inetAccept(int listenSd) {
  if (!checkState("inetAccept")) return;
  int sd;
  do {
    sd = accept(listenSd, nullptr, nullptr);
  } while (sd < 0 && errno == EINTR);
  if (sd < 0) {
    status_ = NO_ACCEPT;
    return;
  }
  sockDescr_ = sd;
}

// IPv4 only. A leading digit means a dotted address; otherwise the first address of the name is
// used.
void SocketConnection::inetConnect(String const& service, String const& host) {
  if (!checkState("inetConnect")) return;
  char const* h = toCharPtr(host);
  in_addr addr{};
  if (h[0] >= '0' && h[0] <= '9') {
    if (inet_aton(h, &addr) == 0) {
      status_ = NO_HOST;
      return;
    }
  } else {
    hostent* he = gethostbyname(h);
    if (!he || he->h_addrtype != AF_INET || !he->h_addr_list[0]) {
      status_ = NO_HOST;
      return;
    }
    std::memcpy(&addr, he->h_addr_list[0], sizeof addr);
  }
  // "name" or "name/port": the service database's port, else the number.
  std::string text(toCharPtr(service));
  size_t slash = text.find('/');
  std::string name = text.substr(0, slash);
  int port = 0;
  if (servent* s = getservbyname(name.c_str(), "tcp")) {
    port = ntohs(uint16_t(s->s_port));
  } else if (slash != std::string::npos) {
    char* end = nullptr;
    long v = std::strtol(text.c_str() + slash + 1, &end, 10);
    if (end && *end == '\0' && v > 0 && v < 65536) port = int(v);
  }
  if (port == 0) {
    status_ = NO_SERVICE;
    return;
  }
  int sd = socket(AF_INET, SOCK_STREAM, 0);
  if (sd < 0) {
    status_ = NO_SOCKET;
    return;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr = addr;
  int r;
  do {
    r = ::connect(sd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    close(sd);
    status_ = NO_CONNECT;
    return;
  }
  sockDescr_ = sd;
}

// The socket is named by `id` in the user's own socket directory, which is created if missing. A
// stale name is removed first.
void SocketConnection::unixCreate(int32_t id) {
  if (!checkState("unixCreate")) return;
  int sd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (sd < 0) {
    status_ = NO_SOCKET;
    return;
  }
  String name = nameIn(makeSocketDir(), "sv", id);
  if (name.isNull()) {
    close(sd);
    status_ = NO_BIND;
    return;
  }
  sockaddr_un a;
  if (!removeName(name)) {
    close(sd);
    status_ = NO_UNLINK;
    return;
  }
  // Bound under the process's own umask; then opened to every user, who
  // all may reach the service. The directory keeps the name the listener's:
  // no other user can put a socket in its place.
  if (!fillUnixAddr(a, name) || bind(sd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(sd);
    status_ = NO_BIND;
    return;
  }
  // The name is recorded before chmod, so the destructor's removeOwn unlinks it even if a later
  // step fails.
  bound_.push_back(name);
  if (chmod(toCharPtr(name), 0777) != 0) {
    close(sd);
    status_ = NO_BIND;
    return;
  }
  if (listen(sd, 5) != 0) {
    close(sd);
    status_ = NO_LISTEN;
    return;
  }
  listenDescr_ = sd;
}

// Accepts only a peer bound to a name, and that name must pass the checks below. Its name is then
// removed, so it cannot be presented again.
void SocketConnection::unixAccept(int listenSd) {
  if (!checkState("unixAccept")) return;
  sockaddr_un peer{};
  socklen_t len = sizeof peer;
  int sd;
  do {
    len = sizeof peer;
    sd = accept(listenSd, reinterpret_cast<sockaddr*>(&peer), &len);
  } while (sd < 0 && errno == EINTR);
  if (sd < 0) {
    status_ = NO_ACCEPT;
    return;
  }
  // The peer's own socket file: a socket, mode 0700, owned by the peer's
  // user, and fresh.
  ucred cred{};
  socklen_t clen = sizeof cred;
  struct stat st {};
  // An unbound peer leaves no path and is refused.
  size_t pathLen = len > offsetof(sockaddr_un, sun_path) ? len - offsetof(sockaddr_un, sun_path) : 0;
  std::string path(peer.sun_path, strnlen(peer.sun_path, pathLen));
  bool ok = !path.empty() && getsockopt(sd, SOL_SOCKET, SO_PEERCRED, &cred, &clen) == 0 &&
            lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && (st.st_mode & 07777) == 0700 &&
            st.st_uid == cred.uid;
  if (ok) {
    // Ages to the nanosecond: whole seconds of a coarse clock could let a
    // file just over the limit pass.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // All three time stamps must be within kMaxPeerAge seconds of now; any older one refuses the
    // peer.
    for (timespec const& t : {st.st_atim, st.st_mtim, st.st_ctim}) {
      int64_t age =
          (int64_t(now.tv_sec) - int64_t(t.tv_sec)) * 1000000000 + (int64_t(now.tv_nsec) - int64_t(t.tv_nsec));
      if (age > int64_t(kMaxPeerAge) * 1000000000) ok = false;
    }
  }
  if (!ok) {
    close(sd);
    status_ = NO_ACCEPT;
    return;
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    close(sd);
    status_ = NO_UNLINK;
    return;
  }
  sockDescr_ = sd;
}

// The client binds a name of its own with mode 0700 before connecting, because unixAccept refuses
// a peer without such a file.
void SocketConnection::unixConnect(int32_t id) {
  if (!checkState("unixConnect")) return;
  int sd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (sd < 0) {
    status_ = NO_SOCKET;
    return;
  }
  // The client's own name carries its process id: unique per client
  // process, in a directory of its user's own.
  String own = nameIn(makeSocketDir(), "cl", int32_t(getpid()));
  if (own.isNull()) {
    close(sd);
    status_ = NO_BIND;
    return;
  }
  if (!removeName(own)) {
    close(sd);
    status_ = NO_UNLINK;
    return;
  }
  sockaddr_un a;
  if (!fillUnixAddr(a, own) || bind(sd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      chmod(toCharPtr(own), 0700) != 0) {
    close(sd);
    unlink(toCharPtr(own));
    status_ = NO_BIND;
    return;
  }
  // The listener is looked for in this user's socket directory, then in
  // the super-user's; it must run as the user whose directory holds it.
  uid_t const self = geteuid();
  uid_t listener = self;
  String name = nameIn(socketDir(self), "sv", id);
  struct stat st {};
  // Only a user other than the super-user falls back to the super-user's directory, and only when
  // no socket exists in its own.
  if (self != 0 && (name.isNull() || lstat(toCharPtr(name), &st) != 0)) {
    listener = 0;
    name = nameIn(socketDir(0), "sv", id);
  }
  sockaddr_un to;
  int r = -1;
  if (fillUnixAddr(to, name)) {
    do {
      r = ::connect(sd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } while (r != 0 && errno == EINTR);
  }
  // The listener must run as the user whose directory held the name; otherwise the connection
  // counts as failed with errno EPERM.
  if (r == 0 && listenerUid(sd) != int64_t(listener)) {
    r = -1;
    errno = EPERM;
  }
  if (r != 0) {
    close(sd);
    unlink(toCharPtr(own));
    status_ = NO_CONNECT;
    return;
  }
  sockDescr_ = sd;
}
