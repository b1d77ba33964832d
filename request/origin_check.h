// Whether a request comes from a page of the gateway's own site, so that a
// page elsewhere cannot make a logged-on operator's browser change data.
#pragma once

#include <string>

class WSQL_HttpServer;

// The canonical form of an origin ("scheme://host[:port]"): lower case,
// no default port (80 for http, 443 for https), no trailing '/'. "" when
// the text is not an origin of that form.
std::string WSQL_CanonicalOrigin(const std::string& origin);

// True when the request may change data as far as its origin goes:
//   - with an Origin header: it equals the gateway's own origin (http,
//     and the host and port of the Host header) or one listed in
//     XSP_ALLOWED_ORIGINS (comma-separated origins);
//   - without one: unless the browser says it was sent by another site
//     (Sec-Fetch-Site "cross-site" or "same-site"), as it does for a
//     cross-site GET that carries no Origin. Clients that are not
//     browsers send neither and are not affected.
bool WSQL_OriginMayChangeData(WSQL_HttpServer* server);
