// The ini profile functions on real files: lookups, defaults, truncation, and writes that change
// only their own line.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_files.h"
#include "platform/win32.h"

namespace {

// Nearly every line is a parsing case that ReadCase rows name, and the write tests search this
// text for exact lines, so an edit here can break both. MaxActive=99 stands before MaxActive=3 so
// that a lookup that ignored sections would return the wrong one. The last line has no newline on
// purpose.
const char kFixture[] =
    "; leading comment\n"
    "[Other]\n"
    "Key=other section\n"
    "MaxActive=99\n"
    "[ Limpwright ]\n"
    "Enabled = 1\n"
    "  MaxActive=3  \n"
    "; MaxCorpses=5\n"
    "Quoted=\"  spaced  \"\n"
    "Single='x'\n"
    "Mixed=\"unbalanced'\n"
    "Empty=\n"
    "Crlf=crlf value\r\n"
    "Dup=first\n"
    "Dup=second\n"
    "NoEquals\n"
    "Long=0123456789012345678901234567890123456789\n"
    "[Third]\n"
    "Last=yes";

// One lookup and its answer. The name becomes part of the test's name, so it must be unique and
// made of letters and digits; size is the buffer size the function is told, at most the 64 bytes
// the test really has.
struct ReadCase {
  const char* name;
  const char* section;
  const char* key;
  const char* fallback;
  DWORD size;
  const char* expected;
};

class ProfileReadTest : public ::testing::TestWithParam<ReadCase> {
 protected:
  TempDir folder_;
};

TEST_P(ProfileReadTest, ReadsLikeWindows) {
  const ReadCase& c = GetParam();
  const std::string path = folder_.file("test.ini");
  writeFile(path, kFixture);
  char value[64];
  // With no zero byte left in the buffer, an expected empty string can pass only if the function
  // wrote the terminator itself.
  std::memset(value, '#', sizeof value);
  const DWORD length = GetPrivateProfileStringA(c.section, c.key, c.fallback, value, c.size, path.c_str());
  EXPECT_STREQ(value, c.expected);
  // The length leaves out the terminator, also when the value is cut: a size of 11 gives ten
  // characters and returns 10, a size of 1 gives an empty string and returns 0.
  EXPECT_EQ(length, std::strlen(c.expected));
}

// Quotes go only as a matching pair, and defaults are treated like values in this. A default loses
// its trailing blanks but keeps its leading ones, so " def  " comes back as " def".
INSTANTIATE_TEST_SUITE_P(
    Lookups, ProfileReadTest,
    ::testing::Values(
        ReadCase{"BlanksAroundNameAndEquals", "Limpwright", "Enabled", "d", 64, "1"},
        ReadCase{"CaseIgnored", "LIMPWRIGHT", "maxactive", "d", 64, "3"},
        ReadCase{"OtherSectionsKeepTheirOwn", "other", "MaxActive", "d", 64, "99"},
        ReadCase{"CommentedKeyIsAbsent", "Limpwright", "MaxCorpses", "dflt", 64, "dflt"},
        ReadCase{"DoubleQuotesGo", "Limpwright", "Quoted", "d", 64, "  spaced  "},
        ReadCase{"SingleQuotesGo", "Limpwright", "Single", "d", 64, "x"},
        ReadCase{"UnmatchedQuotesStay", "Limpwright", "Mixed", "d", 64, "\"unbalanced'"},
        ReadCase{"EmptyValueIsNotTheDefault", "Limpwright", "Empty", "dflt", 64, ""},
        ReadCase{"CarriageReturnIsNoPartOfTheValue", "Limpwright", "Crlf", "d", 64, "crlf value"},
        ReadCase{"FirstOfTwoKeysWins", "Limpwright", "Dup", "d", 64, "first"},
        ReadCase{"LineWithoutEqualsIsNoKey", "Limpwright", "NoEquals", "dflt", 64, "dflt"},
        ReadCase{"LastLineWithoutNewline", "Third", "Last", "d", 64, "yes"},
        ReadCase{"KeyOfAnotherSectionIsAbsent", "Third", "Enabled", "dflt", 64, "dflt"},
        ReadCase{"MissingSection", "Nowhere", "Enabled", "dflt", 64, "dflt"},
        ReadCase{"DefaultLosesTrailingBlanks", "Limpwright", "Missing", " def  ", 64, " def"},
        ReadCase{"NullDefaultIsEmpty", "Limpwright", "Missing", nullptr, 64, ""},
        ReadCase{"QuotedDefaultLosesItsQuotes", "Limpwright", "Missing", "\"6.0\"", 64, "6.0"},
        ReadCase{"SingleQuotedDefaultToo", "Limpwright", "Missing", "'on' ", 64, "on"},
        ReadCase{"UnmatchedQuotesOfTheDefaultStay", "Limpwright", "Missing", "\"6'", 64, "\"6'"},
        ReadCase{"ValueCutToTheBuffer", "Limpwright", "Long", "d", 11, "0123456789"},
        ReadCase{"DefaultCutToTheBuffer", "Limpwright", "Missing", "abcdef", 4, "abc"},
        ReadCase{"OneCharacterBufferHoldsNothing", "Limpwright", "Long", "d", 1, ""}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// Naming the path doesn't create the file, so a test that writes nothing first starts without one.
class ProfileTest : public ::testing::Test {
 protected:
  std::string path() const { return folder_.file("Limpwright.ini"); }
  TempDir folder_;
};

TEST_F(ProfileTest, MissingFileGivesTheDefault) {
  char value[16];
  EXPECT_EQ(
      GetPrivateProfileStringA("Limpwright", "MaxActive", "6.000000", value, sizeof value, path().c_str()),
      8u);
  EXPECT_STREQ(value, "6.000000");
}

TEST_F(ProfileTest, ReplacesAValueInPlaceAndKeepsTheRest) {
  writeFile(path(), kFixture);
  // The key is found whatever its case, but the new line takes the caller's spelling and drops the
  // blanks around the old one.
  ASSERT_TRUE(WritePrivateProfileStringA("limpwright", "maxactive", "5", path().c_str()));
  std::string expected = kFixture;
  // The leading blanks make the search skip MaxActive=99 in the section above.
  expected.replace(expected.find("  MaxActive=3  "), std::strlen("  MaxActive=3  "), "maxactive=5");
  EXPECT_EQ(readFile(path()), expected);

  // A replaced line keeps its own ending, here a carriage return and newline, while its neighbours
  // keep theirs. The expected text still carries the first change.
  ASSERT_TRUE(WritePrivateProfileStringA("Limpwright", "Crlf", "0.75", path().c_str()));
  expected.replace(expected.find("Crlf=crlf value\r\n"), std::strlen("Crlf=crlf value\r\n"), "Crlf=0.75\r\n");
  EXPECT_EQ(readFile(path()), expected);
}

TEST_F(ProfileTest, NewKeyGoesAfterTheLastEntryOfItsSection) {
  writeFile(path(), "[A]\nx=1\n; about B\n[B]\ny=2\n\n[C]\nz=3");
  // The key goes directly after y=2, ahead of the blank line that separates the sections. In the
  // last section z=3 has no newline, so one has to be added before More=8.
  ASSERT_TRUE(WritePrivateProfileStringA("b", "New", "7", path().c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("C", "More", "8", path().c_str()));
  EXPECT_EQ(readFile(path()), "[A]\nx=1\n; about B\n[B]\ny=2\nNew=7\n\n[C]\nz=3\nMore=8\n");
}

TEST_F(ProfileTest, NewSectionIsAppended) {
  writeFile(path(), "[A]\nx=1");
  // The file ends without a newline; unless one is written first, the new header would join the
  // line x=1.
  ASSERT_TRUE(WritePrivateProfileStringA("Limpwright", "MaxActive", "4", path().c_str()));
  EXPECT_EQ(readFile(path()), "[A]\nx=1\n[Limpwright]\nMaxActive=4\n");
  char value[16];
  GetPrivateProfileStringA("Limpwright", "MaxActive", "", value, sizeof value, path().c_str());
  EXPECT_STREQ(value, "4");
}

// Editors save UTF-8 with a byte-order mark in front of the first line: the first section is read
// and written as if the mark were not there, and a write keeps it.
TEST_F(ProfileTest, AByteOrderMarkIsNoPartOfTheFirstSection) {
  writeFile(path(), "\xEF\xBB\xBF[Limpwright]\r\nMaxActive=3\r\n");
  char value[16];
  EXPECT_EQ(GetPrivateProfileStringA("Limpwright", "MaxActive", "6", value, sizeof value, path().c_str()),
            1u);
  EXPECT_STREQ(value, "3");
  ASSERT_TRUE(WritePrivateProfileStringA("Limpwright", "MaxActive", "4", path().c_str()));
  // The added line ends like the rest of the file, with a carriage return and newline.
  ASSERT_TRUE(WritePrivateProfileStringA("Limpwright", "Debug", "1", path().c_str()));
  EXPECT_EQ(readFile(path()), "\xEF\xBB\xBF[Limpwright]\r\nMaxActive=4\r\nDebug=1\r\n");
  // A mark anywhere else is part of the text.
  writeFile(path(), "[A]\n\xEF\xBB\xBF[Limpwright]\nMaxActive=3\n");
  // The marked line doesn't start with a bracket, so it opens no section, MaxActive stays in [A],
  // and the default is returned.
  GetPrivateProfileStringA("Limpwright", "MaxActive", "6", value, sizeof value, path().c_str());
  EXPECT_STREQ(value, "6");
}

TEST_F(ProfileTest, MissingFileIsCreated) {
  ASSERT_TRUE(WritePrivateProfileStringA("Limpwright", "BloodLight", "1.60", path().c_str()));
  EXPECT_EQ(readFile(path()), "[Limpwright]\nBloodLight=1.60\n");
}

TEST_F(ProfileTest, RefusedWritesLeaveTheFileAlone) {
  writeFile(path(), kFixture);
  // In Windows a null value deletes the key and a null key deletes the section; here both are
  // refused, so this function can't be used to remove entries.
  EXPECT_FALSE(WritePrivateProfileStringA("Limpwright", "Enabled", nullptr, path().c_str()));
  EXPECT_FALSE(WritePrivateProfileStringA("Limpwright", nullptr, "1", path().c_str()));
  EXPECT_EQ(readFile(path()), kFixture);
  // A missing file is created, but missing folders above it are not.
  EXPECT_FALSE(
      WritePrivateProfileStringA("Limpwright", "Enabled", "1", folder_.file("no/such/dir.ini").c_str()));
}

TEST_F(ProfileTest, FileAttributesAndDirectories) {
  // The same path is asked about before and after the file exists; an empty file is enough to
  // count as a normal one.
  EXPECT_EQ(GetFileAttributesA(path().c_str()), INVALID_FILE_ATTRIBUTES);
  writeFile(path(), "");
  EXPECT_EQ(GetFileAttributesA(path().c_str()), FILE_ATTRIBUTE_NORMAL);
  const std::string dir = folder_.file("Limpwright_rec");
  EXPECT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  EXPECT_EQ(GetFileAttributesA(dir.c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(CreateDirectoryA(dir.c_str(), nullptr));  // already there
}

}  // namespace
