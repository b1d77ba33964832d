// Stand-ins for the login and hub administration actions, used until the
// gateway's own pages are linked in: they answer with the "Request Failed"
// page saying that the action is not available, instead of a silent end.
#include <cstdio>

#include "http/adapter/http_server.h"
#include "platform/status.h"
#include "platform/trace.h"

class WSQL_Hub;

namespace {
int notAvailable(WSQL_HttpServer* server, const char* action) {
  char message[96];
  std::snprintf(message, sizeof message, "Action %s is not available yet on this gateway.", action);
  server->returnError(kHttpStatusNotStarted, message, 1);
  return kStatusParseError;
}
}  // namespace

extern "C" __attribute__((weak)) int WSQL_RVN_Login(WSQL_HttpServer* server, WSQL_Hub*) {
  return notAvailable(server, "login");
}
extern "C" __attribute__((weak)) int WSQL_AddHub(WSQL_HttpServer* server, WSQL_Hub*) {
  return notAvailable(server, "addhub");
}
extern "C" __attribute__((weak)) int WSQL_DeleteHub(WSQL_HttpServer* server, WSQL_Hub*) {
  return notAvailable(server, "delhub");
}
extern "C" __attribute__((weak)) int WSQL_Logout(WSQL_HttpServer* server, WSQL_Hub*) {
  return notAvailable(server, "logout");
}
