/*
 * Turns the method bits of a request into the matching meta request object and runs it. Loading
 * the library installs this entry as the runner and the export's initOnce as a start-up step, so
 * neither caller needs to name the classes used here.
 */
#include "subrequest/meta/meta_entry.h"

#include <memory>

#include "hub/subrequest_startup.h"
#include "platform/trace.h"
#include "request/record/request_record.h"
#include "request/request_runner.h"
#include "subrequest/email/email_request.h"
#include "subrequest/execute/execute_request.h"
#include "subrequest/export/export_request.h"
#include "subrequest/route/route_request.h"

// The order of the tests decides when several bits are set: e-mail together with export runs only
// the e-mail. With none of the four bits nothing runs and the result is 0.
int WSQL_RunSubRequestMethod(WSQL_HttpServer* server, WSQL_Hub* hub, XSP_XML* document, uint32_t methods) {
  TRC_FUNC();
  std::unique_ptr<WSQL_MetaRequest> request;
  if (methods & WSQL_M_EMAIL)
    request.reset(new WSQL_EMailRequest(hub, server, document));
  else if (methods & WSQL_M_EXPORT)
    request.reset(new WSQL_ExportRequest(hub, server, document));
  else if (methods & WSQL_M_REDIRECT)
    request.reset(new WSQL_RouteRequest(hub, server, document));
  else if (methods & WSQL_M_EXECUTE)
    request.reset(new WSQL_ExecuteRequest(hub, server, document));
  else
    return 0;
  return request->processRequest();
}

namespace {
// The gateway library is linked whole, so this runs when it is loaded,
// before start-up and before any request thread starts.
struct InstallRunner {
  InstallRunner() {
    WSQL_SetMetaRequestRunner(WSQL_RunSubRequestMethod);
    WSQL_SetSubRequestStartup(WSQL_ExportRequest::initOnce);
  }
} gInstallRunner;
}  // namespace
