// XML node helpers, the list-file reader and the property registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/uGeneralFunctions.h"
#include "common_testutil.h"

using GF = TGeneralFunctions;


// FindNode matches a child's tag without regard to case, so "lastno" reaches LASTNO. SeekNode
// compares tags exactly and then also tests an attribute or the node's text. The row therefore
// holds Fields, field and Field side by side.
TEST(GfXml, FindSeekWrite) {
  pugi::xml_document d;
  ASSERT_TRUE(d.load_string(
      "<row><Fields>1</Fields><field>x</field><Field name='b'/><Field>t</Field>"
      "<Field name='a' kind='k'>2</Field><LASTNO>17</LASTNO></row>"));
  pugi::xml_node row = d.child("row");
  EXPECT_EQ(std::string(GF::FindNode(row, "fields").text().get()), "1");
  EXPECT_EQ(std::string(GF::FindNode(row, "lastno").text().get()), "17");
  // The first child of LASTNO is its text node, which has no children, so the search ends in a
  // null handle instead of a failure.
  EXPECT_FALSE(GF::FindNode(GF::FindNode(row, "lastno").first_child(), "x"));
  EXPECT_FALSE(GF::FindNode(row, "missing"));

  EXPECT_EQ(std::string(GF::SeekNode(row, "Field", "name", "a").attribute("kind").value()), "k");
  EXPECT_FALSE(GF::SeekNode(row, "field", "name", "a"));  // names compare with case
  EXPECT_FALSE(GF::SeekNode(row, "Field", "name", "c"));
  // With three arguments the last one is compared with the node's text: "2" is the text of the
  // Field whose name is "a".
  EXPECT_EQ(std::string(GF::SeekNode(row, "Field", "2").attribute("name").value()), "a");
  // The Field holding "t" has no attribute to recognize it by, so the node handles themselves are
  // compared; two pugi handles are equal when they point at the same node.
  EXPECT_EQ(GF::SeekNode(row, "Field", "t"), row.find_child([](pugi::xml_node n) {
    return std::string(n.text().get()) == "t";
  }));

  // The first write creates the child behind LASTNO and the second must replace its text. A second
  // child, or a text left at "INV", would fail the loop or the count.
  GF::writenode(row, "prefix", "INV");
  GF::writenode(row, "prefix", "ORD");
  int count = 0;
  for (pugi::xml_node c : row.children("prefix")) {
    ++count;
    EXPECT_EQ(std::string(c.text().get()), "ORD");
  }
  EXPECT_EQ(count, 1);
  EXPECT_EQ(std::string(row.last_child().name()), "prefix");
}

TEST(GfXml, ReadListFileAgainstLibraryFolder) {
  const auto dir = wyvtest::TempDir("list");
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before it is read. The lines end in CR LF, and the values must come back without the
  // CR.
  std::ofstream(dir / "settings.txt") << "Host=db1\r\nport=5432\r\nempty=\r\n";
  TGeneralFunctions gf;
  // A bare file name is looked up in exepath, while a full path, as used further down, is taken as
  // it stands.
  gf.exepath = dir.string();
  EXPECT_EQ(gf.ReadListFile("settings.txt", "host"), "db1");
  EXPECT_EQ(gf.ReadListFile("settings.txt", "PORT"), "5432");
  EXPECT_EQ(gf.ReadListFile("settings.txt", "none"), "");
  EXPECT_EQ(gf.ReadListFile((dir / "settings.txt").string(), "port"), "5432");
  EXPECT_EQ(gf.ReadListFile("missing.txt", "host"), "");
  std::filesystem::remove_all(dir);
}

TEST(GfXml, RegistryValuesReadBack) {
  const auto dir = wyvtest::TempDir("reg");
  TGeneralFunctions gf;
  EXPECT_EQ(gf.GetRegistry("oradatestring"), "");  // nothing loaded
  EXPECT_EQ(gf.GetGlobalProperty("x"), "");
  // StartPath carries its own trailing slash; the file saved below lands in this folder as
  // vxprops.xml.
  gf.StartPath = dir.string() + "/";
  gf.VxProps = std::make_shared<pugi::xml_document>();
  gf.VxProps->load_string("<vxprops><Legacy>old</Legacy></vxprops>");
  // LocalProps is only a handle into the document that VxProps owns, so the document has to stay
  // alive as long as the handle is used.
  gf.LocalProps = gf.VxProps->document_element();

  // The name is stored in lower case and found again in either spelling. Legacy, loaded with a
  // capital, must still be found too.
  gf.SetRegistry("OraDateString", "dd/mm/yyyy");
  EXPECT_TRUE(gf.LocalProps.child("oradatestring"));
  EXPECT_EQ(gf.GetRegistry("OraDateString"), "dd/mm/yyyy");
  EXPECT_EQ(gf.GetRegistry("oradatestring"), "dd/mm/yyyy");
  EXPECT_EQ(gf.GetRegistry("Legacy"), "old");
  EXPECT_EQ(gf.GetRegistry("nothing"), "");

  // The file is loaded into a separate document to prove that SetRegistry wrote to disk and not
  // just to the tree in memory.
  pugi::xml_document saved;
  ASSERT_TRUE(saved.load_file((dir / "vxprops.xml").c_str()));
  EXPECT_EQ(std::string(saved.child("vxprops").child("oradatestring").text().get()), "dd/mm/yyyy");

  // The folder does not exist, so the save fails, and SetRegistry must report that by throwing.
  gf.StartPath = (dir / "no" / "such" / "folder").string() + "/";
  EXPECT_THROW(gf.SetRegistry("x", "1"), EInOutError);

  pugi::xml_document global;
  global.load_string("<g><Theme>dark</Theme></g>");
  gf.GlobalProps = global.document_element();
  EXPECT_EQ(gf.GetGlobalProperty("Theme"), "dark");
  // Unlike the registry lookup, global properties are matched with case.
  EXPECT_EQ(gf.GetGlobalProperty("theme"), "");
  std::filesystem::remove_all(dir);
}
