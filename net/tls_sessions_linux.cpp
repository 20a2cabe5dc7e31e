#include "net/tls_sessions_linux.h"

#include <map>

#include "base/mutex.h"

namespace vrn {

namespace {

// The program speaks to one service and the few hosts its downloads are
// sent on to.
constexpr std::size_t kSessionsKept = 8;

struct SessionDeleter {
  void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};
using Session = std::unique_ptr<SSL_SESSION, SessionDeleter>;

class SessionStore {
 public:
  void keep(const std::string& peer, Session session) EXCLUDES(mutex_) {
    Session dropped;
    MutexLock lock(mutex_);
    if (sessions_.size() >= kSessionsKept && !sessions_.contains(peer)) {
      dropped = std::move(sessions_.begin()->second);
      sessions_.erase(sessions_.begin());
    }
    std::swap(sessions_[peer], session);
  }

  Session take(const std::string& peer) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    const auto found = sessions_.find(peer);
    if (found == sessions_.end()) return nullptr;
    Session session = std::move(found->second);
    sessions_.erase(found);
    return session;
  }

 private:
  Mutex mutex_;
  std::map<std::string, Session> sessions_ GUARDED_BY(mutex_);
};

SessionStore& store() {
  static SessionStore* const sessions = new SessionStore;  // never destroyed: sessions may arrive at exit
  return *sessions;
}

// A copy is kept: libssl marks the connection's own session as spent when
// the connection is freed without a closing message, as every one of ours
// is (none is written once an exchange is over, to a server that may have
// gone).
int sessionArrived(SSL* ssl, SSL_SESSION* session) {
  const auto* peer = static_cast<const std::string*>(SSL_get_app_data(ssl));
  if (peer == nullptr || SSL_SESSION_is_resumable(session) != 1) return 0;
  if (Session copy{SSL_SESSION_dup(session)}) store().keep(*peer, std::move(copy));
  return 0;
}

}  // namespace

void keepTlsSessions(SSL_CTX* context) {
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context, sessionArrived);
}

void resumeTlsSession(SSL* ssl, const std::string* peer) {
  SSL_set_app_data(ssl, const_cast<std::string*>(peer));
  if (Session session = store().take(*peer)) SSL_set_session(ssl, session.get());
}

}  // namespace vrn
