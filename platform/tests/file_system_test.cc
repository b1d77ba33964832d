// The file calls behind every caller: a file system put in place by a test
// sees the calls of stdio streams and of the directory scan, a short write
// shows as a failed stream, and the scan skips what it cannot list.
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/directory_scan.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/temp_dir.h"

namespace {

// Gives each test a temporary directory of its own. SetUp stops the test when that directory could
// not be made, so no path is ever built on an empty base.
class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  std::string Path(const std::string& name) const { return dir_.File(name); }
  void WriteFile(const std::string& name, const std::string& text) { std::ofstream(Path(name)) << text; }
  xsp_test::TempDir dir_{"fs"};
};

// Nested scopes behave as a stack: the inner file system takes over from the outer, and leaving
// each scope brings back the one before, down to the POSIX one.
TEST_F(FileSystemTest, StreamsGoThroughTheInstalledFileSystemUntilItsScopeEnds) {
  xsp_test::FaultFileSystem outer, inner;
  {
    xsp_fs::ScopedFileSystem useOuter(&outer);
    {
      xsp_fs::ScopedFileSystem useInner(&inner);
      FILE* out = xsp_fs::OpenStream(Path("a.txt").c_str(), "w");
      ASSERT_NE(out, nullptr);
      fputs("line one\nline two\n", out);
      // Closed while the inner scope is still open: stdio buffers the two lines, so the write may
      // not happen before fclose.
      EXPECT_EQ(fclose(out), 0);
    }
    EXPECT_EQ(&xsp_fs::Current(), &outer);
    FILE* in = xsp_fs::OpenStream(Path("a.txt").c_str(), "r");
    ASSERT_NE(in, nullptr);
    char line[64];
    ASSERT_NE(fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "line one\n");
    EXPECT_EQ(fclose(in), 0);
  }
  EXPECT_EQ(&xsp_fs::Current(), &xsp_fs::Posix());
  // Stdio decides how many calls it makes, so the side that was used is checked with at least one
  // call and the other with exactly none.
  EXPECT_GE(inner.Calls("write"), 1);
  EXPECT_EQ(inner.Calls("read"), 0);
  EXPECT_GE(outer.Calls("read"), 1);
  EXPECT_EQ(outer.Calls("write"), 0);
}

TEST_F(FileSystemTest, OpenStreamAnswersTheSystemErrorOfAFileItCannotOpen) {
  errno = 0;
  EXPECT_EQ(xsp_fs::OpenStream(Path("missing/a.txt").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // "x" alone is no stdio mode, so this fails on its arguments, unlike the missing directory
  // above.
  EXPECT_EQ(xsp_fs::OpenStream(Path("a.txt").c_str(), "x"), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

// The run check the hosts make before starting a program: a plain file is
// not runnable, an executable one is unless the file system refuses it.
TEST_F(FileSystemTest, CanRunAsksTheInstalledFileSystem) {
  WriteFile("plain", "text");
  WriteFile("tool", "#!/bin/sh\n");
  // WriteFile creates files without execute permission, so the tool has to be given it here.
  ASSERT_EQ(chmod(Path("tool").c_str(), 0700), 0);
  errno = 0;
  EXPECT_FALSE(xsp_fs::CanRun(Path("plain").c_str()));
  EXPECT_EQ(errno, EACCES);
  EXPECT_TRUE(xsp_fs::CanRun(Path("tool").c_str()));
  xsp_test::FaultFileSystem faults;
  faults.FailAccessOf("/tool", EPERM);
  xsp_fs::ScopedFileSystem scope(&faults);
  errno = 0;
  EXPECT_FALSE(xsp_fs::CanRun(Path("tool").c_str()));
  EXPECT_EQ(errno, EPERM);
  // One call, not three: the two earlier checks ran before the scope put this file system in
  // place.
  EXPECT_EQ(faults.Calls("access"), 1);
}

TEST_F(FileSystemTest, AShortWriteFailsTheStreamAndWriteAll) {
  xsp_test::FaultFileSystem faults;
  // Lets five bytes of a write through and then fails with ENOSPC, so "more than five bytes"
  // leaves "more " in the file.
  faults.ShortWriteTo("/short.txt", 5, ENOSPC);
  xsp_fs::ScopedFileSystem use(&faults);

  FILE* out = xsp_fs::OpenStream(Path("short.txt").c_str(), "w");
  ASSERT_NE(out, nullptr);
  fputs("more than five bytes", out);
  // The text fits the stdio buffer, so fputs may well succeed; the loss can come out as late as
  // the flush in fclose.
  EXPECT_NE(fclose(out), 0) << "the lost bytes are reported";

  // O_TRUNC drops what the stream left behind, so the text read at the end can only come from
  // WriteAll.
  int fd = xsp_fs::Current().Open(Path("short.txt").c_str(), O_WRONLY | O_TRUNC, 0);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_FALSE(xsp_fs::WriteAll(fd, "more than five bytes", 20));
  EXPECT_EQ(errno, ENOSPC);
  xsp_fs::Current().Close(fd);
  std::string text;
  ASSERT_TRUE(xsp_fs::ReadWholeFile(Path("short.txt").c_str(), &text));
  EXPECT_EQ(text, "more ");
}

TEST_F(FileSystemTest, DirectoryScanSkipsADirectoryThatCannotBeListed) {
  std::filesystem::create_directories(Path("one"));
  std::filesystem::create_directories(Path("two/sub"));
  WriteFile("one/b.atr", "b");
  WriteFile("one/a.atr", "a");
  WriteFile("two/c.atr", "c");
  const std::string list = Path("one") + ":" + Path("two");

  struct Case {
    const char* failing;  // the directory that cannot be listed, or ""
    int status;
    std::vector<std::string> names;
  } cases[] = {
      {"", 0, {"a.atr", "b.atr", "c.atr"}},
      {"/one", 0, {"c.atr"}},
      {"/two", 0, {"a.atr", "b.atr"}},
  };
  for (const Case& c : cases) {
    xsp_test::FaultFileSystem faults;
    if (*c.failing) faults.FailListingOf(c.failing, EACCES);
    // Declared after the faults it points to, so it is destroyed first and the previous file
    // system is back before they go, once per case.
    xsp_fs::ScopedFileSystem use(&faults);
    plxDir* d = nullptr;
    ASSERT_EQ(plxOpenDir(list.c_str(), 'R', &d), c.status) << c.failing;
    std::vector<std::string> names;
    const char* name = nullptr;
    plxDirEntry* entry = nullptr;
    while (plxReadDir(d, &name, &entry) == 0) names.push_back(name);
    plxCloseDir(d);
    EXPECT_EQ(names, c.names) << c.failing;
    // Both directories are tried in each case: a failure in the first does not end the scan.
    EXPECT_EQ(faults.Calls("list"), 2);
  }

  xsp_test::FaultFileSystem faults;
  faults.FailListingOf("/one", EACCES);
  faults.FailListingOf("/two", EIO);
  xsp_fs::ScopedFileSystem use(&faults);
  plxDir* d = nullptr;
  // 5 is kStatusNotFound. One readable directory is enough for success, so this needs both to
  // fail; no handle is given out, and there is nothing to close.
  EXPECT_EQ(plxOpenDir(list.c_str(), 'R', &d), 5) << "no directory of the list can be read";
  EXPECT_EQ(d, nullptr);
}

TEST_F(FileSystemTest, ResolvesInsideFollowsLinksAndComparesWholeSegments) {
  namespace fs = std::filesystem;
  fs::create_directories(Path("files/sub"));
  fs::create_directories(Path("filesx"));
  WriteFile("files/sub/a.xml", "a");
  WriteFile("filesx/b.xml", "b");
  WriteFile("outside.xml", "o");
  fs::create_symlink(Path("outside.xml"), Path("files/out.xml"));
  fs::create_symlink(Path("files/sub/a.xml"), Path("files/in.xml"));
  const std::string directory = Path("files");
  struct Case {
    std::string file;
    bool inside;
  } cases[] = {
      {Path("files/sub/a.xml"), true},   {Path("files/in.xml"), true},
      {Path("files/out.xml"), false},    {Path("filesx/b.xml"), false},
      {Path("files"), false},            {Path("files/missing.xml"), false},
      {Path("files/sub/../../outside.xml"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xsp_fs::ResolvesInside(directory.c_str(), c.file.c_str()), c.inside) << c.file;
  }
  // The root already ends in a slash, so a comparison that simply added another would find nothing
  // under it. Even the root is not inside itself.
  EXPECT_TRUE(xsp_fs::ResolvesInside("/", directory.c_str()));
  EXPECT_FALSE(xsp_fs::ResolvesInside("/", "/"));
}

}  // namespace
