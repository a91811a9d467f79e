// Paths and file information of the utility layer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "testing.h"
#include "utility.h"

namespace {

TEST(Files, ProjectDirAndPathnames) {
  char dir[260];
  ASSERT_EQ(GetProjectDir(dir, sizeof dir), 0);
  EXPECT_NE(dir[0], '\0');
  Testing_SetProjectDir("/tmp/some folder");
  ASSERT_EQ(GetProjectDir(dir, sizeof dir), 0);
  EXPECT_STREQ(dir, "/tmp/some folder");
  Testing_SetProjectDir(nullptr);

  char path[260];
  ASSERT_EQ(MakePathname("/tmp/some folder", "QN-Rizir.ini", path, sizeof path), 0);
  EXPECT_STREQ(path, "/tmp/some folder/QN-Rizir.ini");
  ASSERT_EQ(MakePathname("/tmp/", "a.ini", path, sizeof path), 0);
  EXPECT_STREQ(path, "/tmp/a.ini");
  // A joined path that does not fit is refused whole, never cut to another name.
  char small[12];
  EXPECT_LT(MakePathname("/tmp/folder", "a.ini", small, sizeof small), 0);
  EXPECT_STREQ(small, "");
  EXPECT_LT(GetProjectDir(small, 1), 0);
}

TEST(Files, InfoAndAttributes) {
  std::string file = testing::TempDir() + "link_files_test.ini";
  FILE *f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("[PARA]\n", f);
  fclose(f);

  long size = -1;
  EXPECT_EQ(GetFileInfo(file.c_str(), &size), 1);
  EXPECT_EQ(size, 7);
  EXPECT_EQ(GetFileInfo((file + ".absent").c_str(), &size), 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(GetFileInfo(testing::TempDir().c_str(), &size), 0) << "a folder is no file";

  // Hiding succeeds and leaves the file where it is, as it is.
  EXPECT_EQ(SetFileAttrs(file.c_str(), -1, -1, 1, -1), 0);
  EXPECT_EQ(GetFileInfo(file.c_str(), &size), 1);
  EXPECT_EQ(size, 7);
  EXPECT_LT(SetFileAttrs((file + ".absent").c_str(), -1, -1, 1, -1), 0);
  remove(file.c_str());
}

}  // namespace
