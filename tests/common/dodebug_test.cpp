// The trace sink's file rules and the masking of secrets.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/uDoDebug.h"
#include "common/uMasking.h"
#include "secretforms.h"
#include "common/uGeneralFunctions.h"
#include "common_testutil.h"
#include "common/uVlxError.h"
#include "testfiles.h"

namespace {

std::string Slurp(const std::filesystem::path& p) { return wyvtest::ReadFile(p); }
}  // namespace

TEST(DoDebug, FileRulesInServiceMode) {
  const auto dir = wyvtest::TempDir("trace");
  const auto file = dir / "M_trace.txt";
  // In service mode the file is appended to, so this line must still be first at the end.
  std::ofstream(file, std::ios::binary) << "kept\r\n";
  TDoDebug d;
  d.isservice = true;
  d.SetActive(true);
  d.filename = file.string();
  d.Msg("GetIView starts...");
  d.Msg(">>next step");
  d.Msg("a >> in the middle");
  d.Msg(">single");
  d.Msg("select * from ConnectInfo where x=1");
  d.Msg("");
  // Only a line that starts with ">>" gets a blank line before it; the one with ">>" in the middle
  // and the one with a single ">" do not. The line naming ConnectInfo is left out altogether, and
  // the empty message gives the last blank line.
  EXPECT_EQ(Slurp(file),
            "kept\r\nGetIView starts...\r\n\r\n>>next step\r\na >> in the middle\r\n>single\r\n\r\n");
  d.SetActive(false);
  d.Msg("not written");
  d.Log("not written either");
  // With neither writelog nor debugcomp set, nothing was collected in memory either.
  EXPECT_EQ(d.tracefile.Count(), 0);
  std::filesystem::remove_all(dir);
}

TEST(DoDebug, ActivationOutsideServiceStartsFresh) {
  const auto dir = wyvtest::TempDir("fresh");
  TDoDebug d;
  d.basedir = dir.string();
  // Outside service mode, activation replaces what the file held, unlike the service case above,
  // so this text must be gone afterwards.
  std::ofstream(dir / "tracemsg.txt") << "old content\n";
  d.filename = "";
  d.SetActive(true);
  // An empty file name gets a default when the sink is activated, and the file is found below
  // basedir.
  EXPECT_EQ(d.filename, "tracemsg.txt");
  d.Msg("one");
  EXPECT_EQ(Slurp(dir / "tracemsg.txt"), "\r\none\r\n");
  std::filesystem::remove_all(dir);
}

TEST(DoDebug, CollectingAndLogging) {
  TDoDebug d;
  // writelog and a non-empty debugcomp each add the line to tracefile, so outside service mode it
  // is kept twice. In service mode debugcomp has no such effect, and the later message is kept
  // once.
  d.writelog = true;
  d.debugcomp = "x";
  d.Msg("twice");
  ASSERT_EQ(d.tracefile.Count(), 2);
  d.tracefile.Clear();
  d.isservice = true;
  d.Msg("once");
  EXPECT_EQ(d.tracefile.Count(), 1);

  const auto dir = wyvtest::TempDir("log");
  TDoDebug l;
  // Log needs no activation, only a file name, and puts the same blank line before ">>" as Msg
  // does.
  l.Vlx_logfname = (dir / "session.log").string();
  l.Log(">>Error in X : boom");
  EXPECT_EQ(Slurp(dir / "session.log"), "\r\n>>Error in X : boom\r\n");
  // The folder does not exist, so the file cannot be opened. Log passes the failure on, whereas
  // Msg swallows it in the case below.
  l.Vlx_logfname = (dir / "missing" / "x.log").string();
  EXPECT_THROW(l.Log("fails"), EInOutError);

  // A trace file that cannot be written never reaches the caller.
  TDoDebug t;
  t.isservice = true;
  t.SetActive(true);
  t.filename = (dir / "missing" / "trace.txt").string();
  // Keeping lines in memory must work even when writing the file fails, hence the count of 1 after
  // the lost write.
  t.writelog = true;
  EXPECT_NO_THROW(t.Msg("lost"));
  EXPECT_EQ(t.tracefile.Count(), 1);
  std::filesystem::remove_all(dir);
}

// Heeds says no only where a line would vanish: a caller may then skip
// building it. Each case: what the sink would do with a line, and Heeds.
TEST(DoDebug, HeedsIsFalseOnlyWhereTheLineWouldBeDropped) {
  const auto dir = wyvtest::TempDir("heeds");
  struct Case {
    const char* name;
    // Gets the sink under test and a second one, which only the last case uses as the target of
    // the first.
    std::function<void(TDoDebug&, TDoDebug&)> set;
    bool heeds;
  };
  const Case cases[] = {
      {"inactive service sink", [](TDoDebug& d, TDoDebug&) { d.isservice = true; }, false},
      {"inactive, lines kept", [](TDoDebug& d, TDoDebug&) { d.isservice = true; d.writelog = true; }, true},
      {"inactive, a component outside the service", [](TDoDebug& d, TDoDebug&) { d.debugcomp = "x"; }, true},
      {"active, writing", [&](TDoDebug& d, TDoDebug&) {
         d.isservice = true;
         d.filename = (dir / "t.txt").string();
         d.SetActive(true);
       }, true},
      {"active, writing off", [](TDoDebug& d, TDoDebug&) {
         d.isservice = true;
         d.SetActive(true);
         d.bWriteFlag = false;
       }, false},
      {"a sink set from outside", [](TDoDebug& d, TDoDebug&) {
         d.isservice = true;
         // Msg is a callable member that can be replaced; Heeds must then answer true, since it
         // cannot know what a foreign callable does with the line.
         d.Msg = [](std::string_view) {};
       }, true},
      {"the sink of another, which keeps its lines", [](TDoDebug& d, TDoDebug& other) {
         d.isservice = true;
         other.writelog = true;
         // The line ends up in the tracefile of the other sink, so the state of d alone, inactive
         // and in service mode, would give the wrong answer.
         d.Msg = other.Msg;
       }, true},
  };
  for (const Case& c : cases) {
    TDoDebug d, other;
    c.set(d, other);
    EXPECT_EQ(d.Heeds(), c.heeds) << c.name;
    // Taken before the message, over both sinks, so that any growth afterwards is due to this one
    // line.
    const int kept = d.tracefile.Count() + other.tracefile.Count();
    d.Msg("line");
    // A line counts as taken if a sink kept it or the file appeared. The foreign callable leaves
    // no trace of what it received, so that case is recognized by its name.
    const bool took = d.tracefile.Count() + other.tracefile.Count() > kept ||
                      std::filesystem::exists(dir / "t.txt") || std::string(c.name) == "a sink set from outside";
    EXPECT_EQ(took, c.heeds) << c.name;
    // A file left here would make the next case look as if it had written its line.
    std::filesystem::remove(dir / "t.txt");
  }
  std::filesystem::remove_all(dir);
}

TEST(DoDebug, ConcurrentWritersNeverInterleave) {
  const auto dir = wyvtest::TempDir("threads");
  const auto file = dir / "shared.txt";
  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TDoDebug d;  // one sink per request, all on the same file
      d.isservice = true;
      d.SetActive(true);
      d.filename = file.string();
      // Each thread has its own letter and its own length, so a line tells by its first letter how
      // long it must be: thread 2 writes 200 + 2 * 37 = 274 times 'c'.
      const std::string body(200 + t * 37, static_cast<char>('a' + t));
      // Every tenth line starts with ">>" and so brings a blank line, which must stay together
      // with its line even while other threads write.
      for (int i = 0; i < kLines; ++i) d.Msg((i % 10 == 0 ? ">>" : "") + body);
    });
  }
  // All writers must be done before the file is read and counted.
  for (auto& th : threads) th.join();
  std::istringstream in(Slurp(file));
  std::string line;
  int lines = 0, blanks = 0;
  while (std::getline(in, line)) {
    // getline cuts at the line feed only, so even a blank line still holds its carriage return; an
    // empty string here would mean a broken line end.
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    if (line.empty()) {
      ++blanks;
      continue;
    }
    if (line.rfind(">>", 0) == 0) line.erase(0, 2);
    // With the marker removed, a line may hold one letter only; a second one means that two
    // writers met in it. The length check after it finds lines that were cut or joined.
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "mixed line";
    ASSERT_EQ(line.size(), 200u + static_cast<size_t>(line[0] - 'a') * 37);
    ++lines;
  }
  // 8 threads with 300 lines give 2400 lines and, with one marked line in ten, 240 blank ones.
  EXPECT_EQ(lines, kThreads * kLines);
  EXPECT_EQ(blanks, kThreads * kLines / 10);
  std::filesystem::remove_all(dir);
}

TEST(MaskSecrets, Forms) {
  // A key counts by its ending, so dbpwd and sMapPassword are masked, while pwdexpdays and apikeys
  // are not. A quoted value runs to its closing quote, past escaped ones; a bare value ends at a
  // blank, a semicolon, an ampersand or a closing brace. Authorization also takes the word after
  // its scheme. Without a separator or a value there is nothing to mask.
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"user=bob;password=s3cret;db=x", "user=bob;password=****;db=x"},
      {"{\"username\":\"bob\",\"pwd\":\"p@ss\"}", "{\"username\":\"bob\",\"pwd\":\"****\"}"},
      {"<root dbpwd='x1' name='n'/>", "<root dbpwd='****' name='n'/>"},
      {"<Password>abc</Password><b>1</b>", "<Password>****</Password><b>1</b>"},
      {"Token: abc.def ghi", "Token: **** ghi"},
      {"userauthkey = \"k 1\"", "userauthkey = \"****\""},
      {"seed=42&redispwd=r", "seed=****&redispwd=****"},
      {"MailPassword=m sMapPassword=n", "MailPassword=**** sMapPassword=****"},
      {"pwdexpdays=30 passwordpolicy=x", "pwdexpdays=30 passwordpolicy=x"},
      {"Error: password incorrect", "Error: password incorrect"},
      {"password=", "password="},
      {"no secrets here", "no secrets here"},
      {"\"seed\": 12345}", "\"seed\": ****}"},
      {"{\"pwd\":\"a\\\"b\",\"x\":1}", "{\"pwd\":\"****\",\"x\":1}"},
      {"apikey=k1&x=1 clientSecret: c2", "apikey=****&x=1 clientSecret: ****"},
      {"Authorization: Bearer abc.def next", "Authorization: **** next"},
      {"authorization=Basic", "authorization=****"},
      {"{\"secret\":\"v\",\"apikeys\":\"n\"}", "{\"secret\":\"****\",\"apikeys\":\"n\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(wyv::MaskSecrets(c.in), c.want) << c.in;
  EXPECT_TRUE(wyv::IsSecretKey("RedisPwd"));
  EXPECT_TRUE(wyv::IsSecretKey("password"));
  EXPECT_FALSE(wyv::IsSecretKey("username"));
  EXPECT_EQ(wyv::MaskValue("pwd", "x"), "****");
  EXPECT_EQ(wyv::MaskValue("user", "x"), "x");
  // Fixes the number of keys, so a key added to or removed from the list has to be matched here.
  EXPECT_EQ(wyv::SecretKeys().size(), 10u);
}

// A key is found at any place of a long text, whatever bytes stand
// around it: the letters that start no key, '|' and the other case of each
// letter that starts one.
TEST(MaskSecrets, AKeyIsFoundAtAnyPlaceOfALongText) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"password=s3cret;", "password=****;"},
      {"{\"PWD\":\"p@ss\"}", "{\"PWD\":\"****\"}"},
      {"<Token>abc</Token>", "<Token>****</Token>"},
      {"UserAuthKey = k1 ", "UserAuthKey = **** "},
      {"{\"pass\\u0077ord\":\"x\"}", "{\"pass\\u0077ord\":\"****\"}"},
      {"{\"s\":\"SID1\"}", "{\"s\":\"****\"}"},
      {"Authorization: Bearer abc ", "Authorization: **** "},
  };
  const std::string filler = "|x0-PTUSA|ptusa q\"|";
  for (const auto& c : cases)
    for (std::size_t at = 0; at <= 40; ++at) {
      // The prefix has at + 1 + at % 19 characters, the filler being 19 long: 20 gives 22. The key
      // thus starts at many different offsets and behind different bytes, and for 0 it directly
      // follows the "z".
      const std::string before(std::string(at, '|') + "z" + filler.substr(0, at % filler.size()));
      const std::string after = " |" + std::string(at % 17, 'Q');
      EXPECT_EQ(wyv::MaskSecrets(before + c.in + after), before + c.want + after) << at << " " << c.in;
    }
  // Texts of bytes that only look like a key's first letter stay whole.
  for (const std::string& plain : {std::string(100, '|'), std::string(64, 'P') + "wd", std::string(70, 's') + "x"})
    EXPECT_EQ(wyv::MaskSecrets(plain), plain);
}

TEST(MaskSecrets, NoFormOfASecretSurvives) {
  // Each form goes through the free-text masker and through the one for whole requests, since a
  // secret must not get out by either way.
  for (const auto& f : wyvtest::kSecretForms) {
    std::string text = wyv::MaskSecrets(f.text);
    EXPECT_EQ(text.find(f.secret), std::string::npos) << f.text << " -> " << text;
    std::string parsed = wyv::MaskedRequestText(f.text);
    EXPECT_EQ(parsed.find(f.secret), std::string::npos) << f.text << " -> " << parsed;
    // The key and the rest of the text stay readable.
    EXPECT_NE(parsed.find("****"), std::string::npos) << parsed;
  }
  // By key in the tree and the document, leaving the rest as it was.
  auto tree = wyv::JsonNode::Parse(R"({"getiview":{"name":"v","p\u0077d":[1,{"a":"x"}],"n":2}})");
  // The escaped key is compared in its decoded form, and the whole array below it becomes one
  // "****", so no part of a nested value stays readable.
  EXPECT_EQ(wyv::MaskedJson(tree)->ToString(), R"({"getiview":{"name":"v","pwd":"****","n":2}})");
  // The tree still has its values: masking works on a copy, so a request can be logged and then
  // used.
  EXPECT_EQ(tree->ToString(), R"({"getiview":{"name":"v","pwd":[1,{"a":"x"}],"n":2}})");
  pugi::xml_document doc;
  doc.load_string(R"(<root password="p" name="n"><token a="1">t<b>c</b></token><x>plain</x><seed/></root>)");
  // An element with a secret name loses its text and its children but keeps its own attributes,
  // and the empty seed element has nothing to hide and stays as it is.
  EXPECT_EQ(wyv::MaskedXmlText(doc),
            R"(<root password="****" name="n"><token a="1">****</token><x>plain</x><seed/></root>)");
  EXPECT_STREQ(doc.document_element().attribute("password").value(), "p");
  // Text that merely mentions a key is left alone.
  for (const char* plain : {"Error: password incorrect", "passwordpolicy=x", "<pwdexpdays>30</pwdexpdays>"})
    EXPECT_EQ(wyv::MaskSecrets(plain), plain);
}

TEST(MaskSecrets, SessionIdsAreMaskedByWholeKeyWhereARequestIsWrittenDown) {
  // These keys are compared as a whole, without regard to case or to blanks around them. Matching
  // by the ending, as for secret keys, would also hide params and pregions, which end in "s".
  for (const char* k : {"s", "S", "sessionid", "SessionId", "appsessionkey", " s "})
    EXPECT_TRUE(wyv::IsSessionKey(k)) << k;
  for (const char* k : {"status", "pregions", "params", "mysessionid", "sessionids", "", "ss"})
    EXPECT_FALSE(wyv::IsSessionKey(k)) << k;
  EXPECT_FALSE(wyv::IsSecretKey("s"));  // never a secret: it decides no variable
  // MaskValue hides session keys too, although IsSecretKey answers false for "s".
  EXPECT_EQ(wyv::MaskValue("sessionid", "SID1"), "****");
  EXPECT_EQ(wyv::MaskValue("status", "SID1"), "SID1");
  auto tree = wyv::JsonNode::Parse(
      R"({"getiview":{"s":"SID1","status":"ok","params":{"pregions":"N"},"appsessionkey":"K1"}})");
  EXPECT_EQ(wyv::MaskedJson(tree)->ToString(),
            R"({"getiview":{"s":"****","status":"ok","params":{"pregions":"N"},"appsessionkey":"****"}})");
  pugi::xml_document doc;
  doc.load_string(R"(<root sessionid="SID1" s="SID1" status="ok"><s>SID1</s><pregions>N</pregions></root>)");
  EXPECT_EQ(wyv::MaskedXmlText(doc),
            R"(<root sessionid="****" s="****" status="ok"><s>****</s><pregions>N</pregions></root>)");
  // The free-text masker knows them only where they stand as a key of their
  // own (an answer that echoes the request, kept in a log row): a bare "s"
  // in free text would match too much.
  EXPECT_EQ(wyv::MaskSecrets("s=SID1"), "s=SID1");
  EXPECT_EQ(wyv::MaskSecrets("it's SID1, sessionid SID1"), "it's SID1, sessionid SID1");
  EXPECT_EQ(wyv::MaskSecrets(R"({"result":[{"s" : "SID1","status":"ok","sessionid":"SID1","ss":"x"}]})"),
            R"({"result":[{"s" : "****","status":"ok","sessionid":"****","ss":"x"}]})");
  EXPECT_EQ(wyv::MaskSecrets(R"(<root s="SID1" status="ok"><s>SID1</s><AppSessionKey>K1</AppSessionKey></root>)"),
            R"(<root s="****" status="ok"><s>****</s><AppSessionKey>****</AppSessionKey></root>)");
  // Here "s" is the end of a value and a value of its own, not a key, so nothing may be replaced.
  EXPECT_EQ(wyv::MaskSecrets(R"({"a":"the s","b":"s"})"), R"({"a":"the s","b":"s"})");
}

TEST(MaskSecrets, ADocumentNestedAnyDeepIsMaskedWithoutRecursion) {
  // A secret element holding a deep subtree, and a secret at the bottom of
  // another one; the body is logged as it came, nested 200,000 deep.
  const int n = 200000;
  // One chain of n open tags, the secret at the bottom and n closing tags, about 1.4 million
  // characters. The body holds it twice: once below a secret element, where all of it must go, and
  // once in the open, where only the innermost value is masked.
  std::string deep;
  for (int i = 0; i < n; ++i) deep += "<a>";
  deep += "<pwd>S3CR3T31</pwd>";
  for (int i = 0; i < n; ++i) deep += "</a>";
  const std::string body = "<root><token>" + deep + "</token>" + deep + "<x k=\"v\">keep</x></root>";
  std::string masked;
  // On a thread with a small stack, where recursion 200,000 deep faults.
  struct Call {
    const std::string* in;
    std::string* out;
  } call{&body, &masked};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 512 KiB over 200,000 levels leaves less than 3 bytes a level, too little for any call frame.
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, [](void* p) -> void* {
              auto* c = static_cast<Call*>(p);
              *c->out = wyv::MaskedRequestText(*c->in);
              return nullptr;
            }, &call), 0);
  // Until the join returns, the other thread may still be writing the result.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(masked.find("S3CR3T31"), std::string::npos);
  // The token's subtree has shrunk to "****", and the second chain follows with its tags intact.
  // rfind from position 0 tests the beginning only, without searching the whole text.
  EXPECT_EQ(masked.rfind("<root><token>****</token><a><a>", 0), 0u) << masked.substr(0, 80);
  EXPECT_NE(masked.find("<pwd>****</pwd>"), std::string::npos);
  EXPECT_NE(masked.find(R"(<x k="v">keep</x></root>)"), std::string::npos);
}

TEST(DoDebug, ErrorLinesOfTheSessionContext) {
  const auto dir = wyvtest::TempDir("errline");
  // In service mode an error goes to the trace file, without the first argument and without the
  // "[app]" prefix.
  TGeneralFunctions gf;
  gf.Vlx_logstr = "[app]";
  gf.DoDebug.isservice = true;
  gf.DoDebug.SetActive(true);
  gf.DoDebug.filename = (dir / "t.txt").string();
  gf.LogError("uXDS", "open", "table missing");
  EXPECT_EQ(Slurp(dir / "t.txt"), "Error in open : table missing\r\n");
  // Outside service mode the line goes to the session log instead, with the prefix, both names and
  // the message in one path-like line.
  TGeneralFunctions desk;
  desk.Vlx_logstr = "[app]";
  desk.DoDebug.Vlx_logfname = (dir / "s.log").string();
  desk.LogError("uXDS", "open", "boom");
  EXPECT_EQ(Slurp(dir / "s.log"), "[app]\\uXDS\\open - boom\r\n");
  desk.DoDebug.Vlx_logfname = (dir / "no" / "s.log").string();
  // Log raises when its file cannot be opened, as shown above; LogError must hold that back, so
  // that reporting an error does not raise another one.
  EXPECT_NO_THROW(desk.LogError("uXDS", "open", "boom"));
  std::filesystem::remove_all(dir);
}
