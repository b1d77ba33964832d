/*
 * Checks the names and values a hub list may carry, then a whole start-up list. The start-up check
 * stops at the first fault and returns it as a sentence for the operator, or an empty string when
 * it finds none. It goes through service names and clashes between them first, and asks the hub
 * store about databases only once those pass.
 */
#include "hub/server/hub_list_check.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "foundation/string_util.h"
#include "hub/hub.h"
#include "platform/dsc/dsc1.h"
#include "platform/trace.h"

namespace xsp_hublist {

bool ValidServiceName(const char* name) {
  if (!name) return false;
  if (name[0] == '_') return false;
  // An empty name skips this loop and is accepted.
  for (const char* c = name; *c; ++c)
    if (!isalnum((unsigned char)*c) && *c != '_' && *c != '-') return false;
  return true;
}

// The hub store's own rule for the names of its databases.
bool ValidHubName(const char* name) {
  if (!name || !*name || strlen(name) > 64 || name[0] == '.') return false;
  for (const char* c = name; *c; ++c)
    if (!isalnum((unsigned char)*c) && !strchr("_-.:@#$", *c)) return false;
  return true;
}

bool ValidListValue(const char* value) {
  if (!value || !*value || strlen(value) > 255) return false;
  for (const char* c = value; *c; ++c) {
    // Where char is signed, a byte such as 0xC3 would be negative and fail the control character
    // test; as unsigned it passes, so accented text is allowed.
    unsigned char u = (unsigned char)*c;
    if (u < 0x20 || u == 0x7f || u == '<' || u == '>') return false;
  }
  return true;
}

std::string DescribeHub(const WSQL_Hub* hub, bool local) {
  std::string text = local ? "the local hub, alias \"" : "alias \"";
  text += hub->getAliasName();
  text += "\" (RVN_Name ";
  text += hub->getRVNName();
  text += ")";
  return text;
}

// With a null answer, no hub in a message is called the local one.
const WSQL_Hub* LocalHubOf(const WSQL_Anchor* anchor, LinkedList* hubs) {
  if (!anchor || !(anchor->flags & WSQL_ANCHOR_START) || (anchor->flags & WSQL_ANCHOR_SOAP_HUB) || !hubs)
    return nullptr;
  LinkedListIter it(hubs);
  return static_cast<const WSQL_Hub*>(it.Next());
}

namespace {

std::string ServiceText(const char* service) {
  return *service ? "the service name \"" + std::string(service) + "\""
                  : std::string("the service name \"\" (no Service_Name, served under \"/\")");
}

}  // namespace

std::string CheckStartHubs(const WSQL_Anchor* anchor, LinkedList* hubs, const std::string& listFile) {
  TRC_FUNC();
  if (!hubs) return std::string();
  const WSQL_Hub* local = LocalHubOf(anchor, hubs);
  // The pointers are copied so that pairs can be compared by index; the list keeps owning the
  // hubs.
  std::vector<const WSQL_Hub*> seen;
  {
    LinkedListIter it(hubs);
    while (const WSQL_Hub* hub = static_cast<const WSQL_Hub*>(it.Next())) seen.push_back(hub);
  }
  const std::string where = " in the hub list file " + listFile;
  for (size_t i = 0; i < seen.size(); ++i) {
    const WSQL_Hub* hub = seen[i];
    if (!ValidServiceName(hub->getServiceName()))
      return "hub " + DescribeHub(hub, hub == local) + where + " has the service name \"" + hub->getServiceName() +
             "\": a service name takes letters, digits, \"_\" and \"-\" and does not start with \"_\"";
    // Each hub is compared with the earlier ones only, so a pair is tested once: the third hub
    // meets the first and second. Case is ignored, so "Sales" and "sales" clash, and so do two
    // empty names.
    for (size_t j = 0; j < i; ++j) {
      if (WSQL_CaseCompare(seen[j]->getServiceName(), hub->getServiceName()) != 0) continue;
      return "hubs " + DescribeHub(seen[j], seen[j] == local) + " and " + DescribeHub(hub, hub == local) +
             " both claim " + ServiceText(hub->getServiceName()) + where +
             "; give each hub a Service_Name of its own";
    }
  }
  // The store's name is fetched only for the message below.
  char store[1024] = "";
  DSC1_GetHubStore(store, sizeof store);
  for (const WSQL_Hub* hub : seen) {
    // The lookup gets count by address, so it is set afresh for each hub.
    int count = 1;
    char serverName[DSC1_SERVER_NAME_SIZE];
    char socketAddress[DSC1_SOCKET_ADDRESS_SIZE];
    int rc = DSC1_LbLookup(DSC1_LOOKUP_FLAGS, hub->getRVNName(), 0, 0, 0, 0, serverName, socketAddress, &count,
                           nullptr);
    // A lookup that succeeds but reports no entry is refused as well.
    if (rc != DSC1_OK || count < 1)
      return "hub " + DescribeHub(hub, hub == local) + ": the hub store " + store + " has no readable hub database " +
             hub->getRVNName() + ".db";
  }
  return std::string();
}

}  // namespace xsp_hublist
