#pragma once
// The TLS sessions of the servers lately spoken to, one for each, so that
// the next connection to a server resumes its session instead of starting
// over: one round trip and the certificate's check fewer.

#include <openssl/ssl.h>

#include <string>

namespace vrn {

// Has the context hand each new session of its connections to the store.
void keepTlsSessions(SSL_CTX* context);

// Offers the session kept for the peer (the name or address the certificate
// was checked for, and the port), if any, and files the connection's next
// sessions under the peer; `peer` must outlive the connection. A session
// is offered once: the server hands out a fresh one on every connection.
void resumeTlsSession(SSL* ssl, const std::string* peer);

}  // namespace vrn
