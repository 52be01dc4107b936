// Host and process identity, and the version line built from the record.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "common/uMachineInfo.h"
#include "common/uVersion.h"

using namespace wyv;

TEST(MachineInfo, NamesTheHostUserAndThisBinary) {
  // The buffer is zeroed and one byte is held back from gethostname, so the name ends in a NUL
  // even if it was cut.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(LocalSystemName(), host);
  EXPECT_EQ(ProcessUserName(), getpwuid(geteuid())->pw_name);
  // Linked statically into the test program, the code lives in that program.
  EXPECT_EQ(LibraryFileName(), std::filesystem::canonical("/proc/self/exe").string());
  in_addr a{};
  // The address differs from machine to machine, so only its form is tested: inet_pton returns 1
  // just for valid dotted IPv4 text.
  EXPECT_EQ(inet_pton(AF_INET, LocalInterfaceAddress().c_str(), &a), 1);
}

TEST(MachineInfo, VersionRecordBelongsToTheLibraryOnly) {
  auto self = VersionRecordOf(LibraryFileName());
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->fileVersion, LibraryVersionText());
  // Three dots mean four parts, as in 2.5.0.112.
  EXPECT_EQ(std::count(self->fileVersion.begin(), self->fileVersion.end(), '.'), 3);
  // This file exists but carries no version record, a different case from the missing file on the
  // next line; both give an empty optional.
  EXPECT_FALSE(VersionRecordOf("/proc/self/cmdline").has_value());
  EXPECT_FALSE(VersionRecordOf("/no/such/file").has_value());
  EXPECT_TRUE(LastWriteTime(LibraryFileName()).has_value());
  EXPECT_FALSE(LastWriteTime("/no/such/file").has_value());
}

TEST(MachineInfo, VersionTextKeepsThePlatformsBrackets) {
  TVersionRecord r{"2.5.0.112", "2.5", "beta"};
  EXPECT_EQ(VersionText("01/02/2026 10:11:12", r),
            "[Compiled on 01/02/2026 10:11:12] [File Version : 2.5.0.112]] [Product Version : 2.5][beta]");
  // Without a record the text stops right after the date, with no closing bracket; without a date
  // it is empty even when a record is given.
  EXPECT_EQ(VersionText("01/02/2026 10:11:12", std::nullopt), "[Compiled on 01/02/2026 10:11:12");
  EXPECT_EQ(VersionText("", r), "");
}
