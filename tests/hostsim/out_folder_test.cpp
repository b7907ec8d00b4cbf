// A tool's output folder: made when missing, anywhere outside the source tree or under its
// build folder, and refused inside the sources before anything is made there.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/out_folder.h"

namespace {

// Calls outfolder::prepare on real directories below a fresh temporary root and checks the disk as
// well as the answer, since a refusal must leave nothing behind. The fixture lays out a small
// source tree with a build folder; the table gives the folder asked for and whether it is
// acceptable. A separate test covers refusals that have nothing to do with the sources.
bool isFolder(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct FolderCase {
  const char* name;
  const char* dir;  // below the test's root; "@" stands for the root itself
  bool accepted;
};

// GoogleTest finds this by the type's namespace and prints the name in place of the struct's raw
// bytes.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class OutFolder : public testing::TestWithParam<FolderCase> {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the chosen name over the X's.
    char tmpl[] = "/tmp/out_folder_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // mkdir makes one level at a time, so parents come first.
    ASSERT_EQ(mkdir((root_ + "/src").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/src/build").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/src/build/linux32").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/src/tools").c_str(), 0755), 0);
  }
  void TearDown() override { std::system(("rm -rf " + root_).c_str()); }
  std::string root_;
};

TEST_P(OutFolder, IsMadeOutsideTheSourcesOrUnderTheirBuildFolderOnly) {
  const FolderCase& c = GetParam();
  const std::string dir = root_ + "/" + c.dir;
  // "src" is refused yet exists beforehand, so its presence afterwards is no fault.
  const bool existed = isFolder(dir);
  std::string out, why;
  const bool ok = outfolder::prepare(dir, root_ + "/src", root_ + "/src/build/linux32", &out, &why);
  EXPECT_EQ(ok, c.accepted) << why;
  EXPECT_EQ(isFolder(dir), c.accepted || existed) << "made only when accepted";
  if (ok) {
    char buf[4096];
    // The path comes back resolved, without links or "..".
    EXPECT_EQ(out, std::string(realpath(dir.c_str(), buf)));
  } else {
    EXPECT_NE(why.find("source tree"), std::string::npos) << why;
  }
}

// Two cases defeat a plain comparison of text: "src/build/../tools/x" begins like the build folder
// but leads into the sources, and "src2" begins like "src" but lies beside it.
INSTANTIATE_TEST_SUITE_P(
    Places, OutFolder,
    testing::Values(FolderCase{"BesideTheSources", "pictures/today", true},
                    FolderCase{"UnderTheBuildFolder", "src/build/linux32/pictures", true},
                    FolderCase{"UnderTheSourcesOwnBuild", "src/build/demo", true},
                    FolderCase{"InTheSources", "src/tools/pictures", false},
                    FolderCase{"TheSourcesThemselves", "src", false},
                    FolderCase{"ThroughDotDotIntoTheSources", "src/build/../tools/x", false},
                    FolderCase{"ALookAlikeBesideThem", "src2/pictures", true}),
    [](const testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

TEST(OutFolderErrors, AFileInTheWayOrNoNameIsRefused) {
  char tmpl[] = "/tmp/out_folder_test_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  ASSERT_EQ(std::system(("touch " + root + "/file").c_str()), 0);
  std::string out, why;
  // The source paths do not exist, so the refusals must come from the folder name itself.
  EXPECT_FALSE(outfolder::prepare(root + "/file", "/nonexistent", "/nonexistent", &out, &why));
  EXPECT_FALSE(outfolder::prepare(root + "/file/below", "/nonexistent", "/nonexistent", &out, &why));
  EXPECT_FALSE(outfolder::prepare("", "/nonexistent", "/nonexistent", &out, &why));
  std::system(("rm -rf " + root).c_str());
}

}  // namespace
