/*
 * Maps SOAP method element names to the method bits of a request's methods word, and back. Both
 * lookups walk the same table up to its null entry, so one row serves both directions.
 */
#include "request/method_table.h"

#include <cstring>


// Two spellings share kEMail. The reverse lookup takes the first match, so it answers "QX_EMail"
// for both.
const WSQL_QXMethod QXMethods[] = {
    {"QX_EMail", "start", xsp_bits::kEMail},
    {"QX_Email", "start", xsp_bits::kEMail},
    {"QX_Export", "start", xsp_bits::kExport},
    {"QX_Redirect", "start", xsp_bits::kRedirect},
    {"QX_Execute", "start", xsp_bits::kExecute},
    {"QX_Get", "start", xsp_bits::kGet},
    {"QX_Alert", "insert", xsp_bits::kAlert},
    {"QX_Acknowledge", "insert", xsp_bits::kAcknowledge},
    {"QX_Reset", "insert", xsp_bits::kReset},
    {"QX_Resurface", "insert", xsp_bits::kResurface},
    {"QX_SQL", "sql", xsp_bits::kSQL},
    {"QX_WTO", "start", xsp_bits::kWTO},
    {"QX_Activate", "insert", xsp_bits::kActivate},
    {"QX_Deactivate", "insert", xsp_bits::kDeactivate},
    {"QX_Thresholds", "start", xsp_bits::kThresholds},
    {"QX_Login", "login", xsp_bits::kLogin},
    {"QX_Action", "", xsp_bits::kAction},
    {nullptr, nullptr, 0},
};

const WSQL_QXMethod* WSQL_FindQXMethod(const char* name) {
  // Every method is named "QX_...": the envelope's own elements, looked
  // up on the way to the method element, are passed at once.
  if (!name || std::strncmp(name, "QX_", 3) != 0) return nullptr;
  for (const WSQL_QXMethod* m = QXMethods; m->name; ++m)
    if (std::strcmp(m->name, name) == 0) return m;
  return nullptr;
}

const char* WSQL_QXMethodName(uint32_t methods) {
  // Login counts only when no other method bit is set: 0x08100000 gives "QX_Get", 0x00100000 gives
  // "QX_Login".
  uint32_t method = methods & xsp_bits::kMethodMask;
  if (method == 0) method = methods & xsp_bits::kLogin;
  // The whole word must equal one row's bit, so 0x0C000000 (two methods) gives "".
  for (const WSQL_QXMethod* m = QXMethods; m->name; ++m)
    if (m->bit == method) return m->name;
  return "";
}
