// Log-ons on a PostgreSQL store taken on what a connection remembered of the
// hub's validation and its users' hashes, confirmed by the server in the
// same exchange as the statement after them: the check and the statement are
// sent together in pipeline mode, one transaction up to the pipeline's sync,
// so that a failed check leaves the statement unrun.
#include <string>
#include <vector>

#include "hubstore/postgres_access.h"
#include "hubstore/store_shared.h"

namespace hubstore {

const char kLogonMovedState[] = "XSP01";

namespace {

const char kLogonStandsSql[] = "SELECT xsphub_logon_stands($1, $2, $3)";

// The first result of each of `queries` queries of a pipeline, up to its
// sync; a query whose result never came (the connection broke) has null.
std::vector<PGresult*> ReadPipeline(PGconn* conn, size_t queries) {
  std::vector<PGresult*> first(queries, nullptr);
  // Each query's results end with a null result; the sync ends the whole.
  size_t query = 0;
  for (;;) {
    PGresult* r = PQgetResult(conn);
    if (!r) {
      if (PQstatus(conn) == CONNECTION_BAD || query >= queries) break;
      ++query;
      continue;
    }
    if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
      PQclear(r);
      break;
    }
    if (query < queries && !first[query]) first[query] = r;
    else PQclear(r);
  }
  return first;
}

// Decides the log-on again on what the server holds now (and remembers it
// on the connection).
int Redecide(Connection* c, UnconfirmedLogon* logon, const UnconfirmedLogon::Premise& premise, std::string* error) {
  bool validating = false;
  std::string stored;
  int st = ReadPostgresLogon(c, premise.user, &validating, &stored);
  if (st != kOk) {
    *error = "the hub's validation and users cannot be read";
    return st;
  }
  if (validating && (stored.empty() || !PasswordMatches(stored, premise.password))) {
    *error = "the hub no longer accepts the log-on of user " + premise.user;
    return kLogonRefused;
  }
  logon->Confirm();
  return kOk;
}

}  // namespace

int RunConfirmingLogon(Connection* c, UnconfirmedLogon* logon, const std::function<int()>& send,
                       PGresult** result, std::string* error) {
  auto& pg = *ConnectionPostgres::Of(*c);
  *result = nullptr;
  UnconfirmedLogon::Premise premise;
  if (!logon->Pending(&premise)) return kOk;
  PGconn* conn = pg.conn;
  if (PQenterPipelineMode(conn) != 1) return StatusOfPostgres(conn, nullptr, error);
  const char* values[] = {premise.validating ? "t" : "f", premise.user.c_str(), premise.hash.c_str()};
  const size_t queries = send ? 2 : 1;
  const bool sent = PQsendQueryParams(conn, kLogonStandsSql, 3, nullptr, values, nullptr, nullptr, 0) == 1 &&
                    (!send || send() == 1) && PQpipelineSync(conn) == 1;
  std::vector<PGresult*> got(queries, nullptr);
  if (sent) got = ReadPipeline(conn, queries);
  if (PQexitPipelineMode(conn) != 1) {
    // A send that failed half-way left queries queued: they are ended and
    // their results dropped, or the connection counts as lost (it would
    // refuse every later statement).
    if (PQpipelineSync(conn) == 1)
      for (PGresult* r : ReadPipeline(conn, queries)) PQclear(r);
    if (PQexitPipelineMode(conn) != 1) {
      for (PGresult* r : got) PQclear(r);
      *error = "the connection to the server cannot leave pipeline mode";
      return kServerLost;
    }
  }
  PgResult check(got[0]);
  PgResult statement(send ? got[1] : nullptr);
  if (!sent || !check.get()) return StatusOfPostgres(conn, nullptr, error);
  if (check.ok()) {
    logon->Confirm();
    if (send && !statement.get()) return StatusOfPostgres(conn, nullptr, error);
    *result = statement.release();
    return kOk;
  }
  const char* state = PQresultErrorField(check.get(), PG_DIAG_SQLSTATE);
  if (!state || std::string(state) != kLogonMovedState) return StatusOfPostgres(conn, check.get(), error);
  // The statement did not run (the pipeline was aborted): it is the
  // caller's to run once the log-on is accepted again.
  return Redecide(c, logon, premise, error);
}

}  // namespace hubstore
