/*
 * Exercises the hub list file from several sides: parsing its XML into WSQL_Hub objects, removing
 * hubs by position, inserting a new one, and building the list that start-up uses. The fixture
 * points the process-wide file directory at a temporary directory, so the code under test and the
 * WriteFile and ReadFile helpers work on the same files. The removal tests write a list, edit it
 * through WSQL_Remove_Hubs, then parse the result back with Read and compare alias/rvn/service
 * triples. The failure tests lower a process limit or swap the file system, and put it back before
 * they look at the files. Whoever receives a list of hubs empties it, deleting each hub, and then
 * deletes the list.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hub/hub_registry.h"
#include "hub/server/gateway.h"
#include "hub/server/hub_list_edit.h"
#include "platform/file_system.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

// Three newlines in a row stand between two hubs, two ending one and one starting the next. The
// input thus already holds the run of empty lines that RemovesHubsByPosition expects to be gone
// afterwards, even when no hub was removed.
const char* kThreeHubs =
    "<ENTERPRISE>\n"
    "\n<HUB>\n<RVN_Name>HUBA</RVN_Name>\n<Service_Name>websql</Service_Name>\n<Alias>A</Alias>\n</HUB>\n\n"
    "\n<HUB>\n<RVN_Name>HUBB</RVN_Name>\n<Service_Name>b</Service_Name>\n<Alias>B</Alias>\n</HUB>\n\n"
    "\n<HUB>\n<RVN_Name>HUBC</RVN_Name>\n<Service_Name>c</Service_Name>\n<Alias>C</Alias>\n</HUB>\n\n"
    "</ENTERPRISE>\n";

class HubListFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running; with an empty path the file names
    // below would resolve to the root directory.
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    WSQL_SetFileDirectory(dir_.c_str());
  }
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before the caller opens it. An existing file is truncated.
  void WriteFile(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
  // A file that does not exist reads as an empty string, the same as an empty file.
  std::string ReadFile(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Hubs read from text, as alias/rvn/service triples.
  std::vector<std::string> Read(const std::string& text, WSQL_Anchor* anchor = nullptr) {
    WriteFile("in.xml", text);
    FILE* f = fopen((dir_ + "/in.xml").c_str(), "r");
    LinkedList* hubs = WSQL_process_hub_file(anchor, f);
    // Parsing leaves the stream open, so closing it stays with the caller.
    fclose(f);
    std::vector<std::string> out;
    // A null list and an empty one both come back as an empty vector, so callers cannot tell a
    // parse error from a file without hubs.
    if (!hubs) return out;
    while (WSQL_Hub* hub = static_cast<WSQL_Hub*>(hubs->RemoveFirst())) {
      out.push_back(std::string(hub->getAliasName()) + "/" + hub->getRVNName() + "/" + hub->getServiceName());
      delete hub;
    }
    delete hubs;
    return out;
  }
  xsp_test::TempDir temp_{"hubfile"};
  // As a member it is set up before SetUp and lasts through the body, so a value in the caller's
  // environment does not decide which hub file is read.
  xsp_test::ScopedEnv noHubFile_{"XSP_HUB_FILE", nullptr};
  std::string dir_;
};

TEST_F(HubListFileTest, ReadsHubsUntilOneLacksAliasOrName) {
  EXPECT_EQ(Read(kThreeHubs), (std::vector<std::string>{"A/HUBA/websql", "B/HUBB/b", "C/HUBC/c"}));
  // An empty Service_Name does not end the reading; only the service part of the triple is empty.
  EXPECT_EQ(Read("<E><HUB><RVN_Name>X</RVN_Name><Service_Name></Service_Name><Alias>x</Alias></HUB></E>"),
            (std::vector<std::string>{"x/X/"}));
  // The second HUB has no Alias, so reading stops there: the first hub is kept, and the third is
  // not reached although it is complete. The first hub has no Service_Name at all and still gives
  // an empty service.
  EXPECT_EQ(Read("<E><HUB><RVN_Name>X</RVN_Name><Alias>x</Alias></HUB><HUB><RVN_Name>Y</RVN_Name></HUB>"
                 "<HUB><RVN_Name>Z</RVN_Name><Alias>z</Alias></HUB></E>"),
            (std::vector<std::string>{"x/X/"}));
  EXPECT_TRUE(Read("<E><HUB><RVN_Name>X</RVN_Name>").empty());  // unclosed: parse error
  EXPECT_TRUE(Read("<E></E>").empty());
}

TEST_F(HubListFileTest, SoapAliasSetsServiceNameAndAnchorFlag) {
  WSQL_Anchor anchor{};
  // The file says service x, but the alias SOAP overrides it with soap. The anchor starts zeroed,
  // so the flag checked below can only come from this read.
  EXPECT_EQ(Read("<E><HUB><RVN_Name>H</RVN_Name><Service_Name>x</Service_Name><Alias>SOAP</Alias></HUB></E>", &anchor),
            (std::vector<std::string>{"SOAP/H/soap"}));
  EXPECT_TRUE(anchor.flags & WSQL_ANCHOR_SOAP_HUB);
}

TEST_F(HubListFileTest, ReadsUserListsOfAccess) {
  WriteFile("in.xml",
            "<E><HUB><RVN_Name>H</RVN_Name><Alias>h</Alias><Access><Query><User>ann</User><User></User>"
            "<User>bob</User></Query><Update><User>cy</User></Update></Access></HUB></E>");
  FILE* f = fopen((dir_ + "/in.xml").c_str(), "r");
  LinkedList* hubs = WSQL_process_hub_file(nullptr, f);
  fclose(f);
  ASSERT_NE(hubs, nullptr);
  WSQL_Hub* hub = static_cast<WSQL_Hub*>(hubs->RemoveFirst());
  ASSERT_NE(hub->getQueryUserList(), nullptr);
  // Query holds three User elements, but the empty one is not counted, which leaves ann and bob.
  EXPECT_EQ(hub->getQueryUserList()->NumEntries(), 2);
  ASSERT_NE(hub->getUpdateUserList(), nullptr);
  EXPECT_EQ(hub->getUpdateUserList()->NumEntries(), 1);
  delete hub;
  delete hubs;
}

// Positions start at 1 and count the hubs of the original file: "#1#3" leaves B, although C is
// second once A has gone. They are matched in step with the file, so they must ascend: in "#2#1"
// the 2 removes B, and the 1 comes too late because A has already passed. "#0" matches no hub and
// still counts as success.
TEST_F(HubListFileTest, RemovesHubsByPosition) {
  struct {
    const char* list;
    std::vector<std::string> left;
  } cases[] = {
      {"#2#1", {"A/HUBA/websql", "C/HUBC/c"}},
      {"#1#3", {"B/HUBB/b"}},
      {"#0", {"A/HUBA/websql", "B/HUBB/b", "C/HUBC/c"}},
      {"#3", {"A/HUBA/websql", "B/HUBB/b"}},
  };
  for (auto& c : cases) {
    // Written anew for each case, since the call before replaced it.
    WriteFile("xspxhubs.xml", kThreeHubs);
    EXPECT_EQ(WSQL_Remove_Hubs(c.list), 0) << c.list;
    std::string after = ReadFile("xspxhubs.xml");
    EXPECT_EQ(Read(after), c.left) << c.list;
    EXPECT_EQ(after.find("\n\n\n"), std::string::npos) << c.list;  // runs of empty lines collapse
    EXPECT_EQ(ReadFile("xspxhubs.xml~").size(), 0u);
    // From the second case on, a backup is already there from the round before, and the save has
    // to succeed over it.
    EXPECT_EQ(ReadFile("_xspxhubs.xml~"), kThreeHubs) << "backup holds the previous file";
  }
}

// An operator may write each hub on one line; removing one keeps the rest
// of the file, the lines after it and the end of the root among them.
TEST_F(HubListFileTest, RemovesHubsWrittenOnOneLineEach) {
  const std::string compact =
      "<ENTERPRISE>\n"
      "<HUB><RVN_Name>HUBA</RVN_Name><Service_Name>websql</Service_Name><Alias>A</Alias></HUB>\n"
      "<HUB><RVN_Name>HUBB</RVN_Name><Service_Name>b</Service_Name><Alias>B</Alias></HUB>\n"
      "<HUB><RVN_Name>HUBC</RVN_Name><Service_Name>c</Service_Name><Alias>C</Alias></HUB>\n"
      "</ENTERPRISE>\n";
  // "#3" cuts directly before the end tag of the root, "#2" has a hub line on either side, and
  // "#1#3" leaves only the middle line.
  struct {
    const char* list;
    std::vector<std::string> left;
  } cases[] = {
      {"#3", {"A/HUBA/websql", "B/HUBB/b"}},
      {"#2", {"A/HUBA/websql", "C/HUBC/c"}},
      {"#1#3", {"B/HUBB/b"}},
  };
  for (auto& c : cases) {
    WriteFile("xspxhubs.xml", compact);
    EXPECT_EQ(WSQL_Remove_Hubs(c.list), 0) << c.list;
    std::string after = ReadFile("xspxhubs.xml");
    // Checked ahead of the hubs because a lost end tag makes the text unparsable; Read would then
    // return nothing and hide the cause.
    EXPECT_NE(after.find("</ENTERPRISE>"), std::string::npos) << c.list << ":\n" << after;
    EXPECT_EQ(Read(after), c.left) << c.list << ":\n" << after;
  }
}

// The fixture's directory starts without a list. That gives -1, while a new file that cannot be
// written gives 8 in the tests below.
TEST_F(HubListFileTest, RemoveWithoutFileFails) { EXPECT_EQ(WSQL_Remove_Hubs("#1"), -1); }

// A new file that cannot be written out whole (here: past the process's file
// size limit) answers an I/O failure, never the system's error number, and
// the old file stays in place, readable.
TEST_F(HubListFileTest, RemoveThatCannotWriteTheNewFileKeepsTheOldOne) {
  WriteFile("xspxhubs.xml", kThreeHubs);
  struct sigaction ignore {}, previous {};
  // By default SIGXFSZ ends the process. Ignoring it turns a write past the limit into an ordinary
  // error that the code can report, so this must come before the limit is lowered.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit changes; the hard limit stays as it was, so the process may raise the soft
  // one again afterwards.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int rc = WSQL_Remove_Hubs("#2");
  // The limit holds for every file the process writes, test output sent to a file included, so it
  // is lifted before the first check. The signal handling follows, once no write can hit the
  // limit.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(rc, 8);
  EXPECT_EQ(ReadFile("xspxhubs.xml"), kThreeHubs);
  EXPECT_NE(access((dir_ + "/xspxhubs.xml").c_str(), R_OK), -1);
  EXPECT_EQ(access((dir_ + "/_xspxhubs.xml").c_str(), F_OK), -1) << "the temporary file is removed";
}

// A save that fails at any step (the new file's bytes, its sync, the
// backup's link, the rename onto the file) answers an error and leaves the
// old file in place, readable and whole, with no temporary file about.
TEST_F(HubListFileTest, SaveThatFailsAtAnyStepKeepsTheOldFile) {
  // The status tells how far the save came: 8 while the new file is being written or synced, -1
  // once it is complete but the backup or the rename fails. The lambdas capture nothing, so they
  // convert to plain function pointers.
  struct Case {
    const char* step;
    void (*arrange)(xsp_test::FaultFileSystem*);
    int status;
  } cases[] = {
      {"short write", [](xsp_test::FaultFileSystem* f) { f->ShortWriteTo("/_xspxhubs.xml", 40, ENOSPC); }, 8},
      {"fsync", [](xsp_test::FaultFileSystem* f) { f->FailFsyncOf("/_xspxhubs.xml", EIO); }, 8},
      {"backup link", [](xsp_test::FaultFileSystem* f) { f->FailLinkTo("/_xspxhubs.xml~", EPERM); }, -1},
      {"rename", [](xsp_test::FaultFileSystem* f) { f->FailRenameTo("/xspxhubs.xml", EIO); }, -1},
  };
  for (const Case& c : cases) {
    WriteFile("xspxhubs.xml", kThreeHubs);
    // Made anew for each case, so that a fault arranged for one step does not carry over into the
    // next.
    xsp_test::FaultFileSystem faults;
    c.arrange(&faults);
    int rc;
    {
      // The faults apply to this one call only; rc is declared outside the block so that it
      // outlives it.
      xsp_fs::ScopedFileSystem use(&faults);
      rc = WSQL_Remove_Hubs("#2");
    }
    EXPECT_EQ(rc, c.status) << c.step;
    EXPECT_EQ(ReadFile("xspxhubs.xml"), kThreeHubs) << c.step;
    EXPECT_EQ(Read(ReadFile("xspxhubs.xml")).size(), 3u) << c.step;
    EXPECT_EQ(access((dir_ + "/_xspxhubs.xml").c_str(), F_OK), -1) << c.step << ": the temporary file is removed";
  }

  // The same save with nothing failing goes through the same calls and
  // replaces the file, keeping the old one as the backup.
  xsp_test::FaultFileSystem none;
  {
    xsp_fs::ScopedFileSystem use(&none);
    EXPECT_EQ(WSQL_Remove_Hubs("#2"), 0);
  }
  EXPECT_EQ(Read(ReadFile("xspxhubs.xml")).size(), 2u);
  EXPECT_EQ(ReadFile("_xspxhubs.xml~"), kThreeHubs);
  EXPECT_GE(none.Calls("fsync"), 2) << "the new file and its directory are synced";
  // The backup is made by a link, so the single rename is the step that puts the new file under
  // the old name. Until then that name keeps leading to the old file.
  EXPECT_EQ(none.Calls("rename"), 1);
}

TEST_F(HubListFileTest, NewHubElementIsInsertedBeforeEnterpriseEnd) {
  WriteFile("xspxhubs.xml", kThreeHubs);
  FILE* in = fopen((dir_ + "/xspxhubs.xml").c_str(), "r");
  FILE* out = fopen((dir_ + "/out.xml").c_str(), "w");
  // The name and the suffix are joined as HUBA[1920]. That HUBA is already in the list does not
  // matter here: the result has four hubs.
  EXPECT_EQ(xsp_hubfile::CopyWithNewHub(in, out, "HUBA", "1920", "svc", "D"), 1);
  fclose(in);
  // Closing flushes the buffered output; ReadFile could otherwise see a file cut short.
  fclose(out);
  std::string text = ReadFile("out.xml");
  EXPECT_NE(text.find("\n<HUB>\n<RVN_Name>HUBA[1920]</RVN_Name>\n<Service_Name>svc</Service_Name>\n"
                      "<Alias>D</Alias>\n</HUB>\n\n</ENTERPRISE>"),
            std::string::npos);
  EXPECT_EQ(Read(text).size(), 4u);
}

TEST_F(HubListFileTest, BackupAndSaveKeepsOldFileWhenRenameFails) {
  WriteFile("f.xml", "new");
  // No temporary file: the second rename fails, the backup keeps the old text.
  WriteFile("g.xml", "old");
  EXPECT_NE(WSQL_Backup_and_Save("g.xml", "g.bak", "missing.tmp"), 0);
  EXPECT_EQ(ReadFile("g.bak"), "old");
  // Without a file to back up, the call gives up before the rename, so f.xml is still there under
  // its own name.
  EXPECT_EQ(WSQL_Backup_and_Save("missing.xml", "m.bak", "f.xml"), -1);
  EXPECT_EQ(ReadFile("f.xml"), "new");
}

TEST_F(HubListFileTest, FallbackHubFromSitesFile) {
  std::string html = dir_ + "/html";
  mkdir(html.c_str(), 0755);
  // The file directory is now the html subdirectory, which has no hub list, while glb_site.txt is
  // written beside it. The bare name in NCX_GLBSITES is thus found in the parent of the file
  // directory.
  WSQL_SetFileDirectory(html.c_str());
  // The empty lines are skipped, and the first line with text becomes the hub's RVN name, without
  // its newline.
  WriteFile("glb_site.txt", "\n\nip:hubhost\n");
  WSQL_Anchor anchor{};
  LinkedList* hubs = nullptr;
  {
    xsp_test::ScopedEnv sitesFile("NCX_GLBSITES", "glb_site.txt");
    hubs = WSQL_build_hub_list(&anchor);
  }
  ASSERT_NE(hubs, nullptr);
  WSQL_Hub* hub = static_cast<WSQL_Hub*>(hubs->RemoveFirst());
  EXPECT_STREQ(hub->getRVNName(), "ip:hubhost");
  EXPECT_STREQ(hub->getAliasName(), "websql");
  delete hub;
  delete hubs;
  // Without an anchor there is no fallback hub.
  EXPECT_EQ(WSQL_build_hub_list(nullptr), nullptr);
}

TEST_F(HubListFileTest, StartModeAddsLocalHubUnlessFileNamesSoap) {
  unsigned char record[WSQL_LHR_SIZE];
  const char* names[] = {"LOCALRVN"};
  ASSERT_EQ(WSQL_BuildLocalHubRecord(record, sizeof record, 1, 0, 2, "node1", names, 1), 0);
  WSQL_Anchor anchor{};
  anchor.flags = WSQL_ANCHOR_START;
  anchor.localHub = record;
  WriteFile("xspxhubs.xml", kThreeHubs);
  LinkedList* hubs = WSQL_build_hub_list(&anchor);
  ASSERT_NE(hubs, nullptr);
  // One local hub from the record plus the three of the file.
  EXPECT_EQ(hubs->NumEntries(), 4);
  // The local hub comes first, the file's hubs after it in file order.
  std::vector<std::string> order;
  while (WSQL_Hub* hub = static_cast<WSQL_Hub*>(hubs->RemoveFirst())) {
    order.push_back(std::string(hub->getAliasName()) + "/" + hub->getRVNName() + "/" + hub->getServiceName());
    delete hub;
  }
  delete hubs;
  EXPECT_EQ(order, (std::vector<std::string>{"node1/LOCALRVN/soap", "A/HUBA/websql", "B/HUBB/b", "C/HUBC/c"}));

  WriteFile("xspxhubs.xml", "<E><HUB><RVN_Name>H</RVN_Name><Alias>soap</Alias></HUB></E>");
  // A fresh anchor, so that no flag set during the first build can influence this one. The
  // lower-case alias is enough to keep the local hub out.
  WSQL_Anchor soapAnchor{};
  soapAnchor.flags = WSQL_ANCHOR_START;
  soapAnchor.localHub = record;
  hubs = WSQL_build_hub_list(&soapAnchor);
  ASSERT_NE(hubs, nullptr);
  EXPECT_EQ(hubs->NumEntries(), 1);
  while (WSQL_Hub* hub = static_cast<WSQL_Hub*>(hubs->RemoveFirst())) delete hub;
  delete hubs;
}

// Start-up reads the file with reasons: a file that cannot be served as
// written is named with what is wrong, instead of falling back to a hub
// nobody configured.
TEST_F(HubListFileTest, StartUpNamesAFileItCannotServe) {
  // Stricter than the plain read tested above: there a HUB without Alias ends the list and keeps
  // the earlier hubs, here it refuses the whole file. A DOCTYPE alone is accepted; an entity
  // declaration in it is not.
  struct {
    const char* text;
    const char* says;  // "" for a file that is served
    size_t hubs;
  } cases[] = {
      {"<ENTERPRISE><HUB><RVN_Name>X</RVN_Name>", "not well-formed XML", 0},
      {"<E><HUB><RVN_Name>X</RVN_Name><Alias>x</Alias></HUB><HUB><RVN_Name>Y</RVN_Name></HUB></E>",
       "HUB number 2 has no Alias", 0},
      {"<E><HUB><Alias>x</Alias></HUB></E>", "HUB number 1 has no RVN_Name", 0},
      {"<!DOCTYPE E [<!ENTITY e \"x\">]><E><HUB><RVN_Name>X</RVN_Name><Alias>&e;</Alias></HUB></E>",
       "entity declarations are not allowed", 0},
      {"<!DOCTYPE ENTERPRISE>\n<ENTERPRISE><HUB><RVN_Name>X</RVN_Name><Alias>x</Alias></HUB></ENTERPRISE>", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile("xspxhubs.xml", c.text);
    WSQL_Anchor anchor{};
    std::string error;
    LinkedList* hubs = WSQL_BuildHubList(&anchor, &error);
    if (*c.says) {
      EXPECT_EQ(hubs, nullptr);
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
      EXPECT_NE(error.find(dir_ + "/xspxhubs.xml"), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
      ASSERT_NE(hubs, nullptr);
      EXPECT_EQ((size_t)hubs->NumEntries(), c.hubs);
    }
    // Runs for the refused cases too, so a list returned against expectation is still freed.
    if (hubs) {
      while (WSQL_Hub* hub = static_cast<WSQL_Hub*>(hubs->RemoveFirst())) delete hub;
      delete hubs;
    }
  }
}

TEST(Gateway, UnknownParameterStartsNothing) {
  char parm[] = "bogus";
  char* parms[] = {parm};
  WSQL_Anchor anchor{};
  anchor.parmCount = 1;
  anchor.parm = parms;
  // Here 0 means that nothing was started, and the registry accordingly has no list.
  EXPECT_EQ(xspstart(&anchor), 0);
  EXPECT_EQ(WSQL_HubList(), nullptr);
}

}  // namespace
