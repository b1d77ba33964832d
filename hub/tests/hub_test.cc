// The hub object and the host's local hub record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "hub/anchor.h"
#include "hub/hub.h"
#include "hub/hub_registry.h"

namespace {

// The hub given this list takes it over and frees it when another replaces it, so the list and its
// strings are on the heap. With no users the result is an empty list, not null, which
// VerifyUserRights relies on.
LinkedList* userList(std::initializer_list<const char*> users) {
  LinkedList* l = new LinkedList(nullptr, nullptr);
  for (const char* u : users) l->AppendEntry(strdup(u));
  return l;
}

// Installs an anchor with a local hub record for one test.
class LocalAnchor {
 public:
  // Uses EXPECT because the fatal ASSERT macros return from the function and cannot be used in a
  // constructor.
  LocalAnchor(uint32_t anchorFlags, uint32_t recordFlags, const char* node = "HUBNODE") {
    const char* names[] = {"LOCALRVN"};
    EXPECT_EQ(0, WSQL_BuildLocalHubRecord(record, sizeof record, 620, recordFlags, 4711, node, names, 1));
    anchor.flags = anchorFlags;
    anchor.localHub = record;
    // The global points into this object, so it must outlive the hub calls that depend on it. The
    // destructor sets null rather than the earlier value, so two of these must not overlap.
    gAnchor = &anchor;
  }
  ~LocalAnchor() { gAnchor = nullptr; }

 private:
  unsigned char record[WSQL_LHR_SIZE];
  WSQL_Anchor anchor{};
};

TEST(LocalHubRecord, FieldsSitAtTheHostsOffsets) {
  unsigned char r[WSQL_LHR_SIZE];
  const char* names[] = {"RVN_A", "SECOND"};
  ASSERT_EQ(0, WSQL_BuildLocalHubRecord(r, sizeof r, 610, 0x80000110u, 1234, "NODE1", names, 2));

  uint32_t u32;
  uint16_t u16;
  // Copied out byte by byte, because the buffer is a plain char array with no promise of alignment
  // for wider reads.
  memcpy(&u32, r + 0, 4);
  EXPECT_EQ(610u, u32);
  memcpy(&u32, r + 4, 4);
  EXPECT_EQ(0x80000110u, u32);
  EXPECT_STREQ("NODE1", reinterpret_cast<char*>(r + 8));
  // The node name occupies bytes 8 to 71, 64 in all, and its length follows. With the terminator
  // that leaves room for 63 characters.
  memcpy(&u32, r + 72, 4);
  EXPECT_EQ(5u, u32);
  memcpy(&u16, r + 88, 2);
  EXPECT_EQ(2u, u16);
  memcpy(&u16, r + 100, 2);
  EXPECT_EQ(5u, u16);
  EXPECT_STREQ("RVN_A", reinterpret_cast<char*>(r + 102));
  // Each name entry takes 140 bytes, a 2-byte length and then the text, so the second starts at
  // 100 + 140 = 240. This leaves 138 bytes for the text, or 137 characters and a terminator.
  memcpy(&u16, r + 240, 2);
  EXPECT_EQ(6u, u16);
  EXPECT_STREQ("SECOND", reinterpret_cast<char*>(r + 242));
  memcpy(&u32, r + 1492, 4);
  EXPECT_EQ(1234u, u32);

  // The readers see the same.
  EXPECT_EQ(610u, WSQL_LocalHubVersion(r));
  EXPECT_EQ(1234u, WSQL_LocalHubBuild(r));
  EXPECT_TRUE(WSQL_LocalHubIsNLS(r));
  EXPECT_STREQ("NODE1", WSQL_LocalHubNodeName(r));
  EXPECT_EQ(5u, WSQL_LocalHubNodeNameLength(r));
  EXPECT_EQ(2u, WSQL_LocalHubNameCount(r));
  EXPECT_STREQ("RVN_A", WSQL_LocalHubRVNName(r));
  unsigned len = 0;
  EXPECT_STREQ("SECOND", WSQL_LocalHubName(r, 1, &len));
  EXPECT_EQ(6u, len);
  EXPECT_EQ(WSQL_LocalHubName(r, 0) + 140, WSQL_LocalHubName(r, 1));
  // An index equal to the count is out of range: the result is null, and the length is set to 0
  // instead of keeping the 6 from the call before.
  EXPECT_EQ(nullptr, WSQL_LocalHubName(r, 2, &len));
  EXPECT_EQ(0u, len);
}

TEST(LocalHubRecord, NlsNeedsBothBitsAndBuilderRefusesWhatDoesNotFit) {
  unsigned char r[WSQL_LHR_SIZE];
  const char* one[] = {"RVN"};
  struct {
    uint32_t flags;
    bool nls;
  } nlsCases[] = {{0x110, true}, {0x100, false}, {0x010, false}, {0xFFFFFFFF, true}, {0, false}};
  for (auto& c : nlsCases) {
    ASSERT_EQ(0, WSQL_BuildLocalHubRecord(r, sizeof r, 1, c.flags, 1, "N", one, 1));
    EXPECT_EQ(c.nls, WSQL_LocalHubIsNLS(r)) << std::hex << c.flags;
  }

  std::string node64(64, 'n'), node63(63, 'n'), name138(138, 'a'), name137(137, 'a');
  const char* longName[] = {name138.c_str()};
  const char* okName[] = {name137.c_str()};
  // Holds ten names: the calls below pass 9, the most that fit, and then 10. Nine entries end at
  // 100 + 9 * 140 = 1360; a tenth would run to 1500, over the build field at 1492.
  const char* nine[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  EXPECT_EQ(6, WSQL_BuildLocalHubRecord(r, sizeof r, 1, 0, 1, node64.c_str(), one, 1));
  EXPECT_EQ(0, WSQL_BuildLocalHubRecord(r, sizeof r, 1, 0, 1, node63.c_str(), one, 1));
  EXPECT_EQ(6, WSQL_BuildLocalHubRecord(r, sizeof r, 1, 0, 1, "N", longName, 1));
  EXPECT_EQ(0, WSQL_BuildLocalHubRecord(r, sizeof r, 1, 0, 1, "N", okName, 1));
  EXPECT_EQ(6, WSQL_BuildLocalHubRecord(r, sizeof r, 1, 0, 1, "N", one, 0));
  EXPECT_EQ(0, WSQL_BuildLocalHubRecord(r, sizeof r, 1, 0, 99, "N", nine, 9));
  EXPECT_EQ(99u, WSQL_LocalHubBuild(r)) << "the ninth name must not reach the build field";
  EXPECT_STREQ("i", WSQL_LocalHubName(r, 8));
  EXPECT_EQ(6, WSQL_BuildLocalHubRecord(r, sizeof r, 1, 0, 1, "N", nine, 10));
  EXPECT_EQ(6, WSQL_BuildLocalHubRecord(r, WSQL_LHR_SIZE - 1, 1, 0, 1, "N", one, 1));
}

TEST(Hub, NamesSuffixAndServiceCase) {
  // The service name is lowered, while the alias keeps its case. A null suffix, as for HUBB below,
  // adds no brackets.
  WSQL_Hub a("HUBA", "WebSQL", "Alias1", "1920");
  EXPECT_STREQ("HUBA[1920]", a.getRVNName());
  EXPECT_STREQ("websql", a.getServiceName());
  EXPECT_STREQ("Alias1", a.getAliasName());
  EXPECT_EQ(nullptr, a.getServerPath());
  EXPECT_EQ(0, a.getValidate());
  EXPECT_EQ(DS_SQLRequestBase::IDLE, a.getGlobalState());
  EXPECT_EQ(0u, *a.getHSVServer());
  EXPECT_FALSE(a.hasThread());

  WSQL_Hub b("HUBB", "", "b", nullptr);
  EXPECT_STREQ("HUBB", b.getRVNName());
  EXPECT_STREQ("", b.getServiceName());
}

// The rights are 1 for query, 2 for update and 3 for none. A hub without lists gives 2 to anyone,
// even a null user; once a list exists, a user in neither gets 3. Update wins for a user in both
// lists, and names are compared with case.
TEST(Hub, VerifyUserRights) {
  WSQL_Hub open("H", "s", "a", nullptr);
  EXPECT_EQ(2, open.verifyUser("anyone"));
  EXPECT_EQ(2, open.verifyUser(nullptr));

  WSQL_Hub h("H", "s", "a", nullptr);
  h.setQueryUserList(userList({"reader", "both"}));
  h.setUpdateUserList(userList({"writer", "both"}));
  struct {
    const char* user;
    int rights;
  } cases[] = {{"reader", 1}, {"writer", 2}, {"both", 2}, {"Reader", 3}, {"WRITER", 3},
               {"stranger", 3}, {"", 3}, {nullptr, 3}};
  // A null user is replaced in the message, since a null char pointer must not be streamed as
  // text.
  for (auto& c : cases) EXPECT_EQ(c.rights, h.verifyUser(c.user)) << (c.user ? c.user : "(null)");

  // One list alone still restricts.
  WSQL_Hub q("H", "s", "a", nullptr);
  q.setQueryUserList(userList({"reader"}));
  EXPECT_EQ(1, q.verifyUser("reader"));
  EXPECT_EQ(3, q.verifyUser("other"));
  // An empty list restricts as well.
  WSQL_Hub e("H", "s", "a", nullptr);
  e.setUpdateUserList(userList({}));
  EXPECT_EQ(3, e.verifyUser("reader"));
  // Replacing a list frees the old one (checked under ASan).
  q.setQueryUserList(userList({"x"}));
  EXPECT_EQ(3, q.verifyUser("reader"));
}

TEST(Hub, ServerPathForLocalAndRemoteHubs) {
  const std::string remote = "NCS:{SOCKET=HUBX} QX/DS:{SERVER=SRVR01 USER=XSP TERMPATH=INVOWNER OWNER=XSP}";
  {
    WSQL_Hub h("HUBX", "s", "a", nullptr);
    // The return value is the length of the path. The remote form carries the RVN name as its
    // SOCKET.
    EXPECT_EQ((int)remote.size(), h.lockAndSetServerPath("HUBX", "HUBNODE"));  // no anchor: not local
    EXPECT_EQ(remote, h.getServerPath());
    EXPECT_STREQ("HUBNODE", h.getNodeID());
    EXPECT_EQ(0, h.getValidate());
  }
  // Validate becomes 3 only in the case with the VALIDATE flag and is 1 otherwise. The NLS answer,
  // the version and the build come from the local record.
  struct {
    uint32_t anchorFlags;
    uint32_t recordFlags;
    int validate;
    int nls;
  } cases[] = {{WSQL_ANCHOR_START | WSQL_ANCHOR_VALIDATE, 0x110, 3, 1},
               {WSQL_ANCHOR_START, 0x100, 1, 0},
               {0, 0, 1, 0}};
  for (auto& c : cases) {
    LocalAnchor anchor(c.anchorFlags, c.recordFlags);
    WSQL_Hub h("LOCALRVN", "soap", "HUBNODE", nullptr);
    h.lockAndSetServerPath("LOCALRVN", "HUBNODE");
    EXPECT_STREQ("QX/DS:{SERVER=SRVR01 USER=XSP}", h.getServerPath());
    EXPECT_EQ(c.validate, h.getValidate());
    EXPECT_EQ(c.nls, h.isHubNLS());
    EXPECT_EQ(620, h.getRVNVersion());
    EXPECT_EQ(4711, h.getRVNBuild());

    // Same bytes but another length is another node.
    WSQL_Hub other("HUBX", "s", "a", nullptr);
    // HUBNOD is a prefix of the local node HUBNODE, and HUBNODE2 extends it, so a comparison over
    // the shorter length would wrongly take either as local.
    other.lockAndSetServerPath("HUBX", "HUBNOD");
    EXPECT_EQ(remote, other.getServerPath());
    other.lockAndSetServerPath("HUBX", "HUBNODE2");
    EXPECT_EQ(remote, other.getServerPath());
    EXPECT_EQ(0, other.getValidate());
  }
}

// Statuses 150 to 199 drop the shared path, with both ends included; 149, 200 and negative values
// leave it alone. The return value is 0 either way.
TEST(Hub, GlobalPathStatusActsOnConnectionStatusesOnly) {
  struct {
    int status;
    bool drops;
  } cases[] = {{0, false}, {149, false}, {150, true}, {160, true}, {199, true}, {200, false}, {514, false}, {-1, false}};
  for (auto& c : cases) {
    WSQL_Hub h("HUBX", "s", "a", nullptr);
    h.lockAndSetServerPath("HUBX", "N");
    // Gives the hub a shared path, so that a drop has a state and a validate value to reset
    // besides the server path.
    h.setGlobalState(DS_SQLRequestBase::LOGGED_ON);
    h.setValidate(3);
    EXPECT_EQ(0, h.setGlobalPathStatus(c.status));
    if (c.drops) {
      EXPECT_EQ(nullptr, h.getServerPath()) << c.status;
      EXPECT_EQ(DS_SQLRequestBase::IDLE, h.getGlobalState()) << c.status;
      EXPECT_EQ(0, h.getValidate()) << c.status;
    } else {
      EXPECT_NE(nullptr, h.getServerPath()) << c.status;
      EXPECT_EQ(DS_SQLRequestBase::LOGGED_ON, h.getGlobalState()) << c.status;
      EXPECT_EQ(3, h.getValidate()) << c.status;
    }
  }
  // Without a shared path only the server path goes; validate stays.
  WSQL_Hub h("HUBX", "s", "a", nullptr);
  h.lockAndSetServerPath("HUBX", "N");
  h.setValidate(1);
  h.setGlobalPathStatus(150);
  EXPECT_EQ(nullptr, h.getServerPath());
  EXPECT_EQ(1, h.getValidate());
  char copy[16] = "junk";
  // With no path to copy, the length is 0 and the buffer becomes an empty string instead of
  // keeping its old contents.
  EXPECT_EQ(0, h.copyServerPath(copy, sizeof copy));
  EXPECT_STREQ("", copy);
}

}  // namespace
