// Requests the HTTP layer answers itself before any service runs (a head
// or framing it refuses, a body too large, no service or thread to take
// them) are answered with a request id, the client's when it offered a
// usable one, and leave a line in the access log like every other request.
//
// Answers the HTTP library writes on its own, without telling the layer
// (a head too large for its memory, a URI too long, an HTTP version it
// does not speak, a request line it cannot read), carry neither.
#pragma once

// Installs the observer in the HTTP layer; start-up calls it before the
// first service is registered. Calling it again changes nothing.
void WSQL_InstallRefusalLog();
