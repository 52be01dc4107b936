// The session context's codecs, Redis helpers, files and host identity, as
// the other subsystems call them.
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <unistd.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <pwd.h>

#include <filesystem>
#include <fstream>

#include "common/uCodedPassword.h"
#include "common/uElAES.h"
#include "common/uDesktopHelpers.h"
#include "common/uFileUtils.h"
#include "common/uGeneralFunctions.h"
#include "common/uMachineInfo.h"
#include "common/uRedis.h"
#include "testenv.h"

namespace fs = std::filesystem;

namespace {

const std::string kKey = "00112233445566778899AABBCCDDEEFF";

// Runs f and answers the text of its exception. The fixed text for no exception makes a comparison
// fail readably when a call unexpectedly succeeds. Exceptions not derived from std::exception pass
// through.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Searches each traced line for the text. A false answer means something only while tracing is on,
// which is why the tests set writelog before they check that a secret is absent.
bool Traced(const TGeneralFunctions& gf, std::string_view text) {
  for (const std::string& l : gf.DoDebug.tracefile)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(GfFieldCrypt, UsesTheConfiguredKeyText) {
  TGeneralFunctions gf;
  EXPECT_THROW(gf.EncryptStr("abc"), EAESError) << "no built-in key";
  gf.AESKeyText = kKey;
  std::string enc = gf.EncryptStr(" abc ");
  // The text is in hex: 8 digits for the length and 32 for one AES block of 16 bytes. The length
  // is stored low byte first, so 5 reads 05000000.
  EXPECT_EQ(enc.size(), 40u);
  EXPECT_EQ(enc.substr(0, 8), "05000000");
  // The stored length of 5 includes the blanks, so they are encrypted with the text and trimmed
  // when it is decrypted.
  EXPECT_EQ(gf.DecryptStr(enc), "abc");
  // The second argument decides whether the value is encrypted: with "n" it passes through
  // unchanged, with "t" it makes the round trip.
  EXPECT_EQ(gf.EncryptFldValue("abc", "n"), "abc");
  EXPECT_EQ(gf.DecryptFldValue(gf.EncryptFldValue("abc", "t"), "t"), "abc");
  // A value that was not encrypted comes back as it is, so plain and encrypted fields can be read
  // by the same call.
  EXPECT_EQ(gf.DecryptFldValue("plain", "c"), "plain");
  // An empty text is just the length field, zero, with no block after it.
  EXPECT_EQ(gf.EncryptStr(""), "00000000");
  EXPECT_EQ(gf.DecryptStr("00000000"), "");
  // The length field says 3, but a single byte follows, which is not a whole block.
  EXPECT_EQ(Message([&] { gf.DecryptStr("0300000011"); }), "Invalid buffer size for decryption");
  EXPECT_EQ(TGeneralFunctions::EncryptPassword("md5", "code"), "md5");
  // "26/12/2026 09:05:00" shifted by one, with the letters for the shifted
  // "9", ":" and blank.
  std::string L0(1, wyv::kDateTextLetters[0]), L1(1, wyv::kDateTextLetters[1]), L2(1, wyv::kDateTextLetters[2]);
  // Each character moves up by one code, so "/" becomes "0" and "26/12/2026" becomes "3702303137".
  // A "9" would become ":", so it gets a letter of its own, as do the shifted ":" and blank.
  // "09:05:00" gives "1", L0, L1, "16", L1, "11".
  EXPECT_EQ(gf.EncryptString(wyv::EncodeDateTime({2026, 12, 26, 9, 5, 0, 0})),
            "3702303137" + L2 + "1" + L0 + L1 + "16" + L1 + "11");
}

TEST(GfRedis, SetWithExpiryGetAndMissingKeys) {
  WYV_REQUIRE_REDIS(rd);
  TGeneralFunctions gf;
  std::string host = rd.host + ":" + std::to_string(rd.port);
  // The context's calls take the password in its encoded form, while TRedisClient below takes it
  // in clear.
  std::string pwd = TGeneralFunctions::EncryptPwd(rd.password);
  // The process number keeps runs that share a server apart, and lets the count and the deletion
  // below cover this run's keys alone.
  std::string key = "wyvtest:gf:" + std::to_string(::getpid()) + ":user";
  gf.SetValuesToRedis(host, key, "s\xC3\xA9ssion user", pwd, 1200);
  // A second, plain client reads what the server really holds, so an error made alike in the
  // context's writing and reading would not go unnoticed.
  wyv::TRedisClient check(rd.host, rd.port);
  check.Auth(rd.password);
  EXPECT_EQ(check.Ttl(key), 1200);
  EXPECT_EQ(check.Get(key), "s\xC3\xA9ssion user") << "stored as UTF-8";
  EXPECT_EQ(gf.GetValuesFromRedis(host, key, pwd), "s\xC3\xA9ssion user");
  // A missing key reads as an empty string here, where the plain client answers nullopt.
  EXPECT_EQ(gf.GetValuesFromRedis(host, key + ":absent", pwd), "");
  gf.SetValuesToRedis(host, key + ":2", "v", pwd, 0);
  // Redis answers -1 for a key that exists without an expiry.
  EXPECT_EQ(check.Ttl(key + ":2"), -1) << "timeout 0 sets no expiry";
  // The count takes a prefix without a star, while the deletion below takes a pattern. The two
  // keys are the ones set above; asking for the absent key did not create it.
  EXPECT_EQ(gf.GetRedisKeyCount(host, "wyvtest:gf:" + std::to_string(::getpid()) + ":", pwd), 2);
  // A bare star would match every key of the database, so it is refused with an error.
  EXPECT_THROW(gf.DeleteKeyFromRedis(host, "*", pwd), wyv::ERedisError);
  gf.DeleteKeyFromRedis(host, "wyvtest:gf:" + std::to_string(::getpid()) + ":*", pwd);
  EXPECT_EQ(check.Get(key), std::nullopt);
}

TEST(GfRedis, FailedConnectionsRaiseTheirReason) {
  WYV_REQUIRE_REDIS(rd);
  TGeneralFunctions gf;
  std::string host = rd.host + ":" + std::to_string(rd.port);
  // The error text of the server reaches the caller; WRONGPASS and NOAUTH are Redis's own codes
  // for a wrong password and for none.
  std::string wrong = Message([&] { gf.GetValuesFromRedis(host, "k", TGeneralFunctions::EncryptPwd("nope")); });
  EXPECT_NE(wrong.find("WRONGPASS"), std::string::npos) << wrong;
  std::string noauth = Message([&] { gf.GetValuesFromRedis(host, "k", ""); });
  EXPECT_NE(noauth.find("NOAUTH"), std::string::npos) << "no AUTH is sent without a password: " << noauth;
  std::string down = Message([&] { gf.SetValuesToRedis("127.0.0.1:1", "k", "v", "", 0); });
  EXPECT_NE(down.find("127.0.0.1:1"), std::string::npos) << down;
  // The part after the colon must be a number, and failing to convert it is an error of its own
  // type, distinct from a failed connection.
  EXPECT_THROW(gf.GetValuesFromRedis("127.0.0.1:port", "k", ""), EConvertError);
  // The password argument has to be an encoded text; one that cannot be decoded raises.
  EXPECT_THROW(gf.GetValuesFromRedis(host, "k", "00x1"), EVlxError);
}

TEST(GfRedis, NamedConnectionsComeFromRedisconnsXml) {
  WYV_REQUIRE_REDIS(rd);
  fs::path dir = wyvtest::FreshTestFolder("redisconns");
  // The entry inhost carries its real port inside the host and 1 as its separate port, so it can
  // connect only if the one in the host is used. The stream closes at the end of this statement,
  // before the file is first read.
  std::ofstream(dir / "redisconns.xml")
      << "<redis><main><host>" << rd.host << "</host><port>" << rd.port << "</port><pwd>"
      << TGeneralFunctions::EncryptPwd(rd.password) << "</pwd></main>"
      << "<inhost><host>" << rd.host << ":" << rd.port << "</host><port>1</port><pwd>"
      << TGeneralFunctions::EncryptPwd(rd.password) << "</pwd></inhost></redis>";
  TGeneralFunctions gf;
  gf.exepath = dir.string();
  std::string key = "wyvtest:conn:" + std::to_string(::getpid());
  gf.SetValuesToRedisConn("main", key, "by name");
  EXPECT_EQ(gf.GetValuesFromRedisConn("main", key), "by name");
  EXPECT_EQ(gf.GetValuesFromRedisConn("inhost", key), "by name") << "a port in host wins";
  EXPECT_EQ(Message([&] { gf.GetValuesFromRedisConn("other", key); }), "Redis connection details not available...");
  // The document is kept for the rest of the request.
  fs::remove(dir / "redisconns.xml");
  // The first lookup loaded the document into this context, so the deleted file is not missed. It
  // also means that later changes to the file go unseen by a context that has already read it.
  EXPECT_EQ(gf.GetValuesFromRedisConn("main", key), "by name");
  // A new context has nothing loaded and must open the file, which is gone.
  TGeneralFunctions fresh;
  fresh.exepath = dir.string();
  EXPECT_THROW(fresh.GetValuesFromRedisConn("main", key), EInOutError);
  // The key lives on the server and would outlast the folder, so it is deleted separately.
  gf.DeleteKeyFromRedis(rd.host + ":" + std::to_string(rd.port), key, TGeneralFunctions::EncryptPwd(rd.password));
  fs::remove_all(dir);
}

TEST(GfRedis, PostResultNeverRaisesAndNeverTracesThePassword) {
  WYV_REQUIRE_REDIS(rd);
  TGeneralFunctions gf;
  // Without this nothing would be traced, and the checks that the password and token are absent
  // would pass for the wrong reason.
  gf.DoDebug.writelog = true;
  gf.schemaname = "wyvtest";
  gf.username = "post" + std::to_string(::getpid());
  gf.WebRedisHost = rd.host + ":" + std::to_string(rd.port);
  // This member holds the password in clear, unlike the encoded argument of the other Redis calls.
  gf.WebRedisPwd = rd.password;
  gf.PostResultToRedis("{\"done\":true,\"token\":\"t0ps3cret\"}");
  EXPECT_TRUE(Traced(gf, "Redis connection : Connection successful."));
  EXPECT_TRUE(Traced(gf, "Redis Password : ****"));
  EXPECT_FALSE(Traced(gf, rd.password));
  // Masking applies to the traced copy only: the token's value is starred out while the rest of
  // the JSON stays readable, and the server gets the text unchanged.
  EXPECT_TRUE(Traced(gf, "Redis Value : {\"done\":true,\"token\":\"****\"}"));
  EXPECT_FALSE(Traced(gf, "t0ps3cret"));
  wyv::TRedisClient check(rd.host, rd.port);
  check.Auth(rd.password);
  // The key is made of the schema name, the user name and "notify", followed by 14 more
  // characters. The process number in the user name limits the search to this run.
  auto keys = check.ScanKeys("wyvtest-" + gf.username + "-notify-*");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].size(), ("wyvtest-" + gf.username + "-notify-").size() + 14);
  EXPECT_EQ(check.Get(keys[0]), "{\"done\":true,\"token\":\"t0ps3cret\"}") << "stored as given";
  check.DeleteKeys("wyvtest-" + gf.username + "-notify-*");

  TGeneralFunctions down;
  down.DoDebug.writelog = true;
  down.WebRedisHost = "127.0.0.1:1";
  // A server that cannot be reached must not raise out of this call; the trace simply lacks the
  // success line.
  EXPECT_NO_THROW(down.PostResultToRedis("x"));
  EXPECT_FALSE(Traced(down, "Connection successful."));
}

TEST(GfFiles, OutsidePathsStayInTheSessionFolders) {
  fs::path dir = wyvtest::FreshTestFolder("gffiles");
  fs::create_directories(dir / "lib" / "docs");
  fs::create_directories(dir / "work");
  fs::create_directories(dir / "elsewhere");
  TGeneralFunctions gf;
  // These two folders are the ones a path may lie in. The folder elsewhere sits beside them, under
  // the same parent, and serves as the forbidden target.
  gf.exepath = (dir / "lib").string();
  gf.StartPath = (dir / "work").string();
  std::ofstream(dir / "lib/docs/a.txt") << "abc";
  std::ofstream(dir / "elsewhere/x.txt") << "x";
  EXPECT_EQ(gf.FileSize("docs/a.txt"), 3);
  EXPECT_EQ(gf.FileSize("docs\\a.txt"), 3);
  // An absolute path is accepted when it lies inside a session folder; a relative one is looked up
  // in the library folder.
  EXPECT_EQ(gf.FileSize((dir / "lib/docs/a.txt").string()), 3);
  EXPECT_THROW(gf.FileSize("../elsewhere/x.txt"), wyv::EPathError);
  EXPECT_THROW(gf.FileSize((dir / "elsewhere/x.txt").string()), wyv::EPathError);
  // As text this path begins with the library folder, so the climb has to be resolved before the
  // comparison.
  EXPECT_THROW(gf.FileSize((dir / "lib/../elsewhere/x.txt").string()), wyv::EPathError);
  EXPECT_THROW(gf.DeleteFilesFromFolder("/etc/*.*"), wyv::EPathError);
  // Neither a session folder itself nor all of its files by a mask.
  EXPECT_THROW(gf.DeleteFilesFromFolder("*.*"), wyv::EPathError);
  EXPECT_THROW(gf.DeleteFilesFromFolder(gf.exepath), wyv::EPathError);
  EXPECT_THROW(gf.DeleteFilesFromFolder(gf.StartPath + "/"), wyv::EPathError);
  EXPECT_THROW(gf.DeleteFilesFromFolder(gf.StartPath + "/*.tmp"), wyv::EPathError);
  EXPECT_TRUE(fs::exists(dir / "lib/docs/a.txt"));
  std::ofstream(dir / "lib/docs/b.tmp") << "t";
  gf.DeleteFilesFromFolder("docs/*.tmp");
  EXPECT_FALSE(fs::exists(dir / "lib/docs/b.tmp"));
  EXPECT_FALSE(gf.IsFileInUse("docs/a.txt"));
  // The climb stops below the session's folders.
  fs::create_directories(dir / "work/a/b");
  // b and then a are removed as they become empty. The folder work is empty too by then but is
  // kept.
  gf.DeleteDirectories((dir / "work/a/b").string());
  EXPECT_FALSE(fs::exists(dir / "work/a"));
  EXPECT_TRUE(fs::exists(dir / "work"));
  gf.DeleteDirectories("../elsewhere");  // refused quietly
  EXPECT_TRUE(fs::exists(dir / "elsewhere/x.txt"));
  TStringList fl;
  fl.Add("old");
  // The list is emptied before it is filled: "old" is gone and one name remains, given without its
  // folder.
  gf.GetSortedFileList(fl, "docs/*.txt");
  ASSERT_EQ(fl.Count(), 1);
  EXPECT_EQ(fl[0], "a.txt");
  // Structure resources of the application, and an application name that
  // tries to leave its folder.
  gf.AppName = "demo";
  fs::create_directories(dir / "work/Structures/demo");
  std::ofstream(dir / "work/Structures/demo/t.res") << "r";
  gf.DeleteStructureResource();
  EXPECT_FALSE(fs::exists(dir / "work/Structures/demo/t.res"));
  // From work/Structures this climbs to the library folder, which exists and is itself a session
  // folder. It is still refused, since the application name must stay below Structures.
  gf.AppName = "../../lib";
  EXPECT_THROW(gf.DeleteStructureResource(), wyv::EPathError);
  fs::permissions(dir / "lib/docs/a.txt", fs::perms::owner_write, fs::perm_options::remove);
  gf.DoDebug.writelog = true;
  gf.DeleteReadOnlyFile("docs/a.txt");
  EXPECT_FALSE(fs::exists(dir / "lib/docs/a.txt"));
  // A refused path is traced here and not raised, unlike in DeleteFilesFromFolder, so the trace is
  // the only sign that nothing was deleted.
  gf.DeleteReadOnlyFile("../elsewhere/x.txt");
  EXPECT_TRUE(Traced(gf, "Error while deleting file ../elsewhere/x.txt"));
  EXPECT_TRUE(fs::exists(dir / "elsewhere/x.txt"));
  fs::remove_all(dir);
}

TEST(GfIdentity, VersionAndHostAnswers) {
  TGeneralFunctions gf;
  std::string self = TGeneralFunctions::GetRealExeName();
  // Asking for the version of the running program also fills exeverno, which the checks below rely
  // on. The call has to come first.
  std::string v = gf.GetVersion(self);
  // rfind with position 0 can match at the start only, so this tests for a prefix.
  EXPECT_EQ(v.rfind("[Compiled on ", 0), 0u) << v;
  EXPECT_NE(v.find("] [File Version : " + gf.exeverno + "]] [Product Version : "), std::string::npos) << v;
  EXPECT_FALSE(gf.exeverno.empty());
  std::string before = gf.exeverno;
  EXPECT_EQ(gf.GetVersion("/no/such/file.dll"), "");
  fs::path dir = wyvtest::FreshTestFolder("version");
  std::ofstream(dir / "other.dll") << "x";
  // Another file yields its date but no version, and must leave exeverno as the program's own
  // query set it.
  std::string other = gf.GetVersion((dir / "other.dll").string());
  EXPECT_EQ(other.rfind("[Compiled on ", 0), 0u);
  EXPECT_EQ(other.find("Version"), std::string::npos) << "only the library has a version record";
  EXPECT_EQ(gf.exeverno, before);
  fs::remove_all(dir);
  EXPECT_FALSE(TGeneralFunctions::GetUserFromWindows().empty());
  EXPECT_FALSE(TGeneralFunctions::GetLocalSystemName().empty());
  // The machine's own answers, asked of the system here, not the failure
  // texts "No. IP Address" / "Unknown".
  char host[256] = {0};
  // The last byte is held back because gethostname need not terminate a name it had to cut; the
  // array's zeros then end it.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(TGeneralFunctions::GetLocalSystemName(), host);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  // Only IPv4 is asked for, and the first address found is the one compared, so a host name with
  // several addresses must give the same first answer to both lookups.
  ASSERT_EQ(::getaddrinfo(host, nullptr, &hints, &found), 0);
  char resolved[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, resolved, sizeof resolved);
  ::freeaddrinfo(found);
  EXPECT_EQ(gf.GetIPAddress(), resolved);
  std::string outside, loopback;
  ifaddrs* ifs = nullptr;
  ASSERT_EQ(::getifaddrs(&ifs), 0);
  for (ifaddrs* i = ifs; i; i = i->ifa_next) {
    // An interface without an address has a null pointer here, so that is tested before the family
    // is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    char a[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, a, sizeof a);
    std::string& slot = (i->ifa_flags & IFF_LOOPBACK) ? loopback : outside;
    // The first address of each kind is kept, in the order the system lists them.
    if (slot.empty()) slot = a;
  }
  ::freeifaddrs(ifs);
  // An outside address wins over a loopback one, and the fixed text is the last resort for a
  // machine with no IPv4 interface.
  const std::string expected = !outside.empty() ? outside : !loopback.empty() ? loopback : "127.0.0.1";
  EXPECT_EQ(wyv::LocalInterfaceAddress(), expected);
  EXPECT_EQ(gf.GetIP(), expected);
  // The record belongs to the C library and may be overwritten by the next such call; it is not to
  // be freed.
  const passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(TGeneralFunctions::GetUserFromWindows(), pw->pw_name);
}

TEST(GfNetDrive, NoMappingOnlyMountedFolders) {
  TGeneralFunctions gf;
  gf.DoDebug.writelog = true;
  // With no mapping credentials set, the share is reported as accessible without a trace.
  EXPECT_TRUE(gf.IsAccessiblePath("\\\\server\\pictures\\"));
  EXPECT_EQ(gf.DoDebug.tracefile.Count(), 0) << "without credentials nothing is traced";
  gf.sMapUserName = "reports";
  gf.sMapPassword = "secret-pw";
  // Once credentials are set, the answer depends on the folder being there: the share is not, the
  // temporary folder is.
  EXPECT_FALSE(gf.IsAccessiblePath("\\\\server\\pictures\\"));
  EXPECT_TRUE(gf.IsAccessiblePath(fs::temp_directory_path().string() + "/"));
  EXPECT_FALSE(Traced(gf, "secret-pw"));
  EXPECT_FALSE(gf.DisconnectMap("\\\\server\\pictures", false));
}

TEST(GfDesktop, CaptionsImagesKeysAndNames) {
  // The first text is the field's name and the second its caption. setColHeadings goes from name
  // to caption and GetDefName back, both ignoring case; GetDefName answers the name as spelled in
  // the row.
  std::vector<TGeneralFunctions::TCaptionRow> rows = {{"Amount", "Betrag", "", "", 0}, {"x__head", "Sales", "", "", 0}};
  EXPECT_EQ(TGeneralFunctions::setColHeadings("amount", &rows), "Betrag");
  EXPECT_EQ(TGeneralFunctions::setColHeadings("X__HEAD", &rows), "Sales");
  EXPECT_EQ(TGeneralFunctions::setColHeadings("other", &rows), "");
  EXPECT_EQ(TGeneralFunctions::setColHeadings("amount", nullptr), "");
  EXPECT_EQ(TGeneralFunctions::GetDefName("betrag", rows), "Amount");
  // Names are compared without regard to case. No picture is -1, since 0 is a real index, used by
  // "new".
  struct Img {
    const char* name;
    int index;
  } images[] = {{"Delete", 11}, {"remove", 11}, {"help", -1}, {"action", 30}, {"Page Refresh", 44}, {"new", 0},
                {"page setup / printer setting", 33}, {"previous", 36}};
  for (const Img& i : images) EXPECT_EQ(TGeneralFunctions::GetDefaultImages(i.name), i.index) << i.name;
  // The answers are Windows virtual key codes, where F1 is 112, so F10 is 121. Blanks and letter
  // case do not matter. F1 and F11 give 0, the answer for a key that is not offered.
  EXPECT_EQ(TGeneralFunctions::GetKeyCode(" F10 "), 121);
  EXPECT_EQ(TGeneralFunctions::GetKeyCode("f2"), 113);
  EXPECT_EQ(TGeneralFunctions::GetKeyCode("F12"), 123);
  EXPECT_EQ(TGeneralFunctions::GetKeyCode("F1"), 0);
  EXPECT_EQ(TGeneralFunctions::GetKeyCode("F11"), 0);
  std::string folder = "unchanged";
  // A name without a folder leaves the second argument as it was, so callers must set it
  // beforehand if they read it afterwards.
  EXPECT_EQ(TGeneralFunctions::ReadFileName("report.fr3", folder), "report.fr3");
  EXPECT_EQ(folder, "unchanged");
  // The folder is returned with its closing backslash, so that folder and name put together give
  // the full path again.
  EXPECT_EQ(TGeneralFunctions::ReadFileName("C:\\reports\\sales.fr3", folder), "sales.fr3");
  EXPECT_EQ(folder, "C:\\reports\\");
  EXPECT_EQ(TGeneralFunctions::ReadFileName("reports\\", folder), "");
  // Letter case counts in this lookup: the mixed-case name is not recognised and gets the general
  // prefix.
  EXPECT_EQ(TGeneralFunctions::GetOptionNamePrefix("printreport"), "T_R");
  EXPECT_EQ(TGeneralFunctions::GetOptionNamePrefix("PrintReport"), "Wyv");
  EXPECT_EQ(TGeneralFunctions::getcharacterset("Vietnamese"), 0);
  EXPECT_EQ(TGeneralFunctions::getcharacterset("arabic"), 178);
  // The colour stands between "[TC" and "tc]"; a text without these marks gets the default
  // clMaroon.
  EXPECT_EQ(TGeneralFunctions::SubTotalColour("Total [TC clBlue tc]"), "clBlue");
  EXPECT_EQ(TGeneralFunctions::SubTotalColour("Total"), "clMaroon");
  EXPECT_TRUE(TGeneralFunctions::UserAccess("Inbox", TStringList()));
  EXPECT_TRUE(TGeneralFunctions::CheckMatch("*.XML", "view.xml"));
  EXPECT_FALSE(TGeneralFunctions::CheckMatch("v?ew.xml", "vieew.xml"));
  TGeneralFunctions gf;
  EXPECT_EQ(gf.ButtonRegister("Save", "savetrans"), 0);
  EXPECT_EQ(gf.ButtonRegister("Print", "print"), 1);
  // Names and actions are two lists kept in step by position. Removing "Save" takes the first
  // entry from both, so "print" moves from 1 to 0 and indexes handed out earlier no longer hold.
  gf.ButtonUnRegister("Save");
  EXPECT_EQ(gf.Registered.Count(), 1);
  EXPECT_EQ(gf.BtnActions[0], "print");
}

TEST(GfDesktop, FontTextsRoundTrip) {
  wyv::TFontSpec arial;
  arial.name = "Arial";
  arial.size = 10;
  arial.bold = arial.underline = true;
  arial.color = wyv::clBlack;
  // The third part is four flags; the first stands for bold and the third for underline.
  EXPECT_EQ(wyv::FontToText(arial), "Arial,10,tftf,clBlack");
  wyv::TFontSpec back;
  wyv::LoadFont(back, "Arial,10,tftf,clBlack");
  EXPECT_EQ(back.name, "Arial");
  EXPECT_EQ(back.size, 10);
  EXPECT_TRUE(back.bold && back.underline && !back.italic && !back.strikeout);
  EXPECT_EQ(back.color, wyv::clBlack);
  wyv::TFontSpec swapped;
  // The last two parts are accepted in either order. Colours keep red in the lowest byte, so
  // $000000FF is clRed.
  wyv::LoadFont(swapped, "Arial,10,$000000FF,tfff");
  EXPECT_TRUE(swapped.bold && !swapped.underline);
  EXPECT_EQ(swapped.color, wyv::clRed);
  wyv::TFontSpec blank;
  blank.bold = true;
  // A blank text does not leave the font alone: it resets it to the default, dropping the bold set
  // before.
  wyv::LoadFont(blank, "  ");
  EXPECT_EQ(blank.name, "Tahoma");
  EXPECT_FALSE(blank.bold);
  wyv::TFontSpec parent = arial;
  wyv::TFontSpec child = arial;
  child.size = 12;
  // Given a parent font, only the parts that differ are written. The commas stay so that each part
  // keeps its place.
  EXPECT_EQ(wyv::FontToText(child, parent), ",12,,");
  pugi::xml_document doc;
  pugi::xml_node n = doc.append_child("fld");
  wyv::SaveFont(arial, n);
  EXPECT_STREQ(n.attribute("font").value(), "Arial,10,tftf,clBlack");
  // HTML puts red first, so the bytes change places: 0x0000FF is written as #FF0000.
  EXPECT_EQ(wyv::ColorToHtml(wyv::clRed), "#FF0000");
  EXPECT_EQ(wyv::ColorToString(0x123456), "$00123456");
  // The four numbers are percentages, the first and third of 200, the second and fourth of 400:
  // 10% of 200 is 20, 20% of 400 is 80, 50% of 200 is 100 and 25% of 400 is 100.
  EXPECT_EQ(wyv::GetTlhw("10,20,50,25", 200, 400), "20,80,100,100");
  EXPECT_EQ(wyv::GetFontProps("x,name=Verdana,size=9", "size"), "9");
}

TEST(GfDesktop, GridRowsContinuedByTheirLastCellAreMerged) {
  wyv::TGridData g;
  g.FixedRows = 1;
  // A last cell of "1" marks a row that continues the one above it.
  g.Cells = {{"h1", "h2", "cont"}, {"a", "b", "0"}, {"c", "d", "0"}, {"e", "f", "1"}, {"g", "h", "1"}, {"i", "j", "0"}};
  wyv::TGridData t = wyv::GridConvert(g);
  ASSERT_EQ(t.Cells.size(), 4u);
  // The rows c, e and g become one, cell by cell: "c" + "e" + "g", "d" + "f" + "h", and the marks
  // themselves "0" + "1" + "1". With the heading, a and i that leaves four rows.
  EXPECT_EQ(t.Cells[2], (std::vector<std::string>{"ceg", "dfh", "011"}));
  EXPECT_EQ(t.Cells[3][0], "i");
}

// Requests of one user write the same files at once: each writer goes
// through a temporary of its own, so none fails and the file stays whole.
TEST(GfDesktop, ConcurrentWritersOfOneIniFileAndPropertiesFile) {
  fs::path dir = wyvtest::FreshTestFolder("ini-race");
  std::vector<std::thread> ts;
  std::atomic<int> failures{0};
  for (int i = 0; i < 6; ++i)
    ts.emplace_back([&, i] {
      // Each thread has its own context and properties document, so the files on disk are the one
      // thing they contend for.
      TGeneralFunctions gf;
      gf.exepath = dir.string();
      gf.StartPath = dir.string() + "/";
      gf.VxProps = std::make_shared<pugi::xml_document>();
      gf.VxProps->load_string("<vxprops/>");
      // This node points into the document held by VxProps and does not own it, so the document
      // has to stay alive as long as the node is used.
      gf.LocalProps = gf.VxProps->document_element();
      for (int n = 0; n < 40; ++n) {
        // An exception leaving a thread's function would end the whole program, so it is counted
        // here and checked after the join.
        try {
          gf.IWrite("app.ini", "Main", "Writer" + std::to_string(i), std::to_string(n));
          gf.SetRegistry("writer" + std::to_string(i), std::to_string(n));
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures.load(), 0);
  pugi::xml_document saved;
  // Which writer's values survive is left open; what counts is that the file still parses.
  EXPECT_TRUE(saved.load_file((dir / "vxprops.xml").c_str()));
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    ++files;
    // Only app.ini and XML files may be there. Together with the count of two this finds any
    // temporary left over from the 240 rounds of writing.
    EXPECT_EQ(e.path().extension(), e.path().filename() == "app.ini" ? ".ini" : ".xml") << e.path();
  }
  EXPECT_EQ(files, 2u);
}

TEST(GfDesktop, IniFilesInTheLibraryFolder) {
  fs::path dir = wyvtest::FreshTestFolder("ini");
  TGeneralFunctions gf;
  gf.exepath = dir.string();
  // A file that does not exist reads as an empty value, not as an error.
  EXPECT_EQ(gf.IRead("app.ini", "Main", "Theme"), "");
  gf.IWrite("app.ini", "Main", "Theme", "blue");
  gf.IWrite("app.ini", "Main", "Size", "10");
  gf.IWrite("app.ini", "Other", "Theme", "red");
  // Section and key are matched without regard to case, so this overwrites "blue" instead of
  // adding a second entry.
  gf.IWrite("app.ini", "main", "theme", "green");
  EXPECT_EQ(gf.IRead("app.ini", "Main", "Theme"), "green");
  EXPECT_EQ(gf.IRead("app.ini", "Main", "Size"), "10");
  EXPECT_EQ(gf.IRead("app.ini", "Other", "Theme"), "red");
  EXPECT_THROW(gf.IRead("../app.ini", "Main", "Theme"), wyv::EPathError);
  // The second skin line, in lower case, must not replace the first value. Blanks around a value
  // and the carriage returns are dropped.
  std::ofstream(dir / "blue.skin") << "Skin=Blue\r\nBackground= clNavy \r\nGridFont=Arial,9,|Bold,clBlack\r\nskin=ignored\r\n";
  gf.Applyskin("blue.skin");
  EXPECT_EQ(gf.Skinname, "Blue");
  EXPECT_EQ(gf.Background, "clNavy");
  // Style names follow a bar each, in the third part, and may be combined.
  wyv::TSkinSettings s = wyv::ReadSkinText("GridFont=Arial,9,|Bold|Italic,clRed");
  EXPECT_TRUE(s.fonts["GridFont"].bold && s.fonts["GridFont"].italic);
  EXPECT_EQ(s.fonts["GridFont"].color, wyv::clRed);
  fs::remove_all(dir);
}
