#pragma once
// The WinHTTP client's choice of how a request body goes out,
// open to the tests so that each framing runs in them.

#include <memory>

#include "net/http_client.h"

namespace vrn {

// Real Windows streams a body chunked, as it is read. Wine's WinHTTP cannot
// send a body of unknown length (given the documented value it sends an
// empty body, and given a length it never reaches it puts an invalid length
// beside the chunked framing, which front servers refuse), so under Wine a
// body goes out unframed after its known length.
enum class BodyFraming { chunked, knownLength };
BodyFraming bodyFraming(bool underWine);

bool runsUnderWine();

// The reason WinHTTP gives a failed secure connection, from the flags its
// status callback reports (WINHTTP_CALLBACK_STATUS_FLAG_*); the most telling
// one wins when several are set.
SecureFailure secureFailureOf(unsigned long flags);

// A WinHTTP client that sends every body in the given framing; the program's
// client (makeHttpClient) uses bodyFraming(runsUnderWine()). Wine's WinHTTP
// sends the bytes of a chunked body only when told a length it never
// reaches, and then announces that length in the head: tests ask for that to
// run the chunked framing there, and read the body after the head.
std::shared_ptr<HttpClient> makeWinHttpClient(BodyFraming framing, bool unreachedLength = false);

}  // namespace vrn
