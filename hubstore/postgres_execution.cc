// Running one translated statement on a PostgreSQL store: the command log,
// the parameters as texts, the prepared statement run whole, its rows read
// from the result. Each statement is a transaction of its own; the server
// orders concurrent writers itself, so no queue of writers is needed.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hubstore/execution.h"
#include "hubstore/postgres_access.h"
#include "hubstore/store_shared.h"

namespace hubstore {

namespace {

std::string RealText(double x) {
  char buf[40];
  snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

// The text of one input value; false for NULL.
bool InputText(const InputValue& in, std::string* text) {
  switch (in.kind) {
    case InputValue::Null: return false;
    case InputValue::Text:
    case InputValue::Blob: *text = in.text; return true;
    case InputValue::Integer: *text = std::to_string(in.integer); return true;
    case InputValue::Real: *text = RealText(in.real); return true;
  }
  return false;
}

}  // namespace

void PostgresParameters(const Translation& tr, const std::vector<InputValue>& inputs, const CommandAnswer* answer,
                        std::vector<std::string>* texts, std::vector<const char*>* values) {
  texts->assign(tr.params.size(), std::string());
  std::vector<bool> present(tr.params.size(), true);
  for (size_t i = 0; i < tr.params.size(); ++i) {
    const BoundValue& v = tr.params[i];
    std::string& t = (*texts)[i];
    switch (v.kind) {
      case BoundValue::Text: t = v.text; break;
      case BoundValue::Integer: t = std::to_string(v.integer); break;
      case BoundValue::Real: t = RealText(v.real); break;
      case BoundValue::Null: present[i] = false; break;
      case BoundValue::Marker: present[i] = InputText(inputs[v.marker], &t); break;
      case BoundValue::CommandUser: t = ResolveText(tr, tr.commandUser, inputs); break;
      case BoundValue::CommandText: t = ResolveText(tr, tr.commandText, inputs); break;
      case BoundValue::CommandRc: t = std::to_string(answer ? answer->rc : 0); break;
      case BoundValue::CommandMessage:
        if (answer) t = answer->message;
        else present[i] = false;
        break;
    }
  }
  values->assign(tr.params.size(), nullptr);
  for (size_t i = 0; i < tr.params.size(); ++i)
    if (present[i]) (*values)[i] = (*texts)[i].c_str();
}

int RunPostgresCommand(Connection* c, const Translation& tr, const std::vector<InputValue>& inputs,
                       CommandAnswer* answer, std::string* error) {
  std::string user, command;
  DecideCommand(tr, inputs, &user, &command, answer);
  auto& pg = *ConnectionPostgres::Of(*c);
  const std::string ts = HubTimestamp(), rc = std::to_string(answer->rc);
  PgResult r(ExecPostgres(pg.conn,
                          "INSERT INTO xsphub_commands(time, tablename, \"user\", command, rc, message)"
                          " VALUES($1, $2, $3, $4, $5, $6)",
                          {ts.c_str(), tr.table->name.c_str(), user.c_str(), command.c_str(), rc.c_str(),
                           answer->message.c_str()}));
  return r.ok() ? kOk : StatusOfPostgres(pg.conn, r.get(), error);
}

int Execution::StartPostgres(std::string* error) {
  const Translation& tr = *translation_;
  auto& pg = *ConnectionPostgres::Of(*connection_);
  // Texts holding NUL cannot reach the server; SQLite would keep them.
  for (const InputValue& in : inputs_)
    if ((in.kind == InputValue::Text || in.kind == InputValue::Blob) && in.text.find('\0') != std::string::npos) {
      *error = "an input value holds a NUL character";
      return kBadInput;
    }
  UnconfirmedLogon::Premise premise;
  bool confirming = logon_ && logon_->Pending(&premise);
  CommandAnswer answer;
  if (tr.command) {
    // The command is logged only for a log-on that stands.
    if (confirming) {
      PGresult* none = nullptr;
      int st = RunConfirmingLogon(connection_, logon_, nullptr, &none, error);
      if (st != kOk) return st;
      confirming = false;
    }
    int st = RunPostgresCommand(connection_, tr, inputs_, &answer, error);
    if (st != kOk) return st;
  }
  std::string name;
  int st = PreparePostgres(connection_, tr, &name, error);
  if (st != kOk) return st;
  std::vector<std::string> texts;
  std::vector<const char*> values;
  PostgresParameters(tr, inputs_, tr.command ? &answer : nullptr, &texts, &values);
  const int count = int(values.size());
  const char* const* given = values.empty() ? nullptr : values.data();
  PGresult* r = nullptr;
  if (confirming) {
    st = RunConfirmingLogon(
        connection_, logon_,
        [&]() { return PQsendQueryPrepared(pg.conn, name.c_str(), count, given, nullptr, nullptr, 0); }, &r, error);
    if (st != kOk) return st;
  }
  if (!r) r = PQexecPrepared(pg.conn, name.c_str(), count, given, nullptr, nullptr, 0);
  ExecStatusType status = PQresultStatus(r);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    st = StatusOfPostgres(pg.conn, r, error);
    PQclear(r);
    // The server forgets a prepared statement when the connection
    // breaks; another statement error leaves it prepared.
    if (st == kServerLost) pg.prepared.clear();
    return st;
  }
  if (status == PGRES_COMMAND_OK) {
    const char* n = PQcmdTuples(r);
    changes_ = 0;
    if (n && *n) ParseStoredInteger(n, 0, 2000000000, &changes_);
    PQclear(r);
    done_ = true;
    return kOk;
  }
  result_ = r;
  row_ = 0;
  hasRow_ = PQntuples(r) > 0;
  done_ = !hasRow_;
  return kOk;
}

int Execution::NextPostgres() {
  if (done_) {
    hasRow_ = false;
    return kNoMoreRows;
  }
  if (++row_ < PQntuples(result_)) {
    hasRow_ = true;
    return kOk;
  }
  hasRow_ = false;
  done_ = true;
  return kNoMoreRows;
}

void Execution::ClearPostgres() {
  PQclear(result_);
  result_ = nullptr;
  row_ = 0;
}

bool Execution::PostgresIsNull(int column) const { return PQgetisnull(result_, row_, column) != 0; }

long long Execution::PostgresInteger(int column) const {
  const char* text = PQgetvalue(result_, row_, column);
  long long x = 0;
  if (ParseStoredInteger(text, (long long)INT64_MIN, (long long)INT64_MAX, &x)) return x;
  // A fraction (an average) or a text: as SQLite reads it as an integer,
  // its leading number cut towards zero, else 0.
  char* end = nullptr;
  double d = strtod(text, &end);
  if (end == text || !std::isfinite(d)) return 0;
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return (long long)d;
}

const char* Execution::PostgresText(int column, size_t* length) const {
  if (PQgetisnull(result_, row_, column)) {
    *length = 0;
    return nullptr;
  }
  *length = size_t(PQgetlength(result_, row_, column));
  return PQgetvalue(result_, row_, column);
}

}  // namespace hubstore
