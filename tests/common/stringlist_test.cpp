// TStringList: pairs, texts and delimited forms.
#include <gtest/gtest.h>

#include "common/uStringList.h"

TEST(StringList, PairsWithoutCase) {
  TStringList l;
  l.Add("Region=North");
  l.Add("Empty=");
  l.Add("plain");
  EXPECT_EQ(l.Values("region"), "North");
  EXPECT_EQ(l.IndexOfName("EMPTY"), 1);
  // A line without an equals sign has no value, yet Names gives the whole line back as its name.
  EXPECT_EQ(l.Values("plain"), "");
  EXPECT_EQ(l.Names(2), "plain");
  EXPECT_EQ(l.ValueFromIndex(0), "North");
  l.SetValues("REGION", "South");
  // The whole line is rewritten, so the name takes the spelling of the last call.
  EXPECT_EQ(l[0], "REGION=South");
  l.SetValues("new", "1");
  EXPECT_EQ(l.Count(), 4);
  // Setting an empty value removes the line, although "Empty=" added directly stays a pair of its
  // own.
  l.SetValues("new", "");
  EXPECT_EQ(l.Count(), 3);
  EXPECT_EQ(l.IndexOf("PLAIN"), 2);
  TStringList exact(true);
  exact.Add("A=1");
  EXPECT_EQ(exact.IndexOfName("a"), -1);
}

TEST(StringList, TextAndDelimited) {
  TStringList l;
  l.SetText("a\r\nb\nc\rd");
  ASSERT_EQ(l.Count(), 4);
  // CR LF, LF and CR alone each end a line on reading; on writing every line gets CR LF, the last
  // one too.
  EXPECT_EQ(l.Text(), "a\r\nb\r\nc\r\nd\r\n");
  // The space after the first comma is dropped, a doubled quote stands for one, and the trailing
  // comma opens a fourth, empty entry.
  l.SetCommaText("x, \"y z\",\"q\"\"t\",");
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l[1], "y z");
  EXPECT_EQ(l[2], "q\"t");
  EXPECT_EQ(l[3], "");
  EXPECT_EQ(l.CommaText(), "x,\"y z\",\"q\"\"t\",");
  // The last argument makes only the semicolon a separator, so "a b" stays whole.
  l.SetDelimitedText("a b;c", ';', true);
  ASSERT_EQ(l.Count(), 2);
  EXPECT_EQ(l[0], "a b");
}

TEST(StringList, SortWithoutCaseKeepsEqualEntriesInOrder) {
  TStringList l;
  for (const char* s : {"beta", "Alpha", "alpha", "_x", "Zeta", "ä", "B"}) l.Add(s);
  l.Sort();
  // The underscore lies below the lower-case letters, so it comes first when letters are compared
  // in lower case; the multi-byte character follows all ASCII.
  EXPECT_EQ(l.Strings(), (std::vector<std::string>{"_x", "Alpha", "alpha", "B", "beta", "Zeta", "ä"}));
  TStringList exact(true);
  for (const char* s : {"b", "B", "a"}) exact.Add(s);
  exact.Sort();
  EXPECT_EQ(exact.Strings(), (std::vector<std::string>{"B", "a", "b"}));
}
