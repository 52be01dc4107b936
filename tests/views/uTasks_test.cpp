// The task menu of a view and of a form built from small definitions.
#include <gtest/gtest.h>

#include "views/uTasks.h"

namespace {

std::string Menu(const char* def, const char* kind, const std::string& associate = "",
                 const TStringList* acs = nullptr) {
  pugi::xml_document d;
  d.load_string(def);
  std::vector<TTaskItem> items;
  TTasks().tasksPopup(items, d, kind, associate, acs);
  std::string out;
  for (const auto& i : items)
    out += i.Name + ":" + i.Caption + (i.Enabled ? "" : "(off)") + (i.ShortCut.empty() ? "" : "^" + i.ShortCut) + ";";
  return out;
}

}  // namespace

TEST(Tasks, ViewMenuHidesDisablesAndAddsActions) {
  // no parameters: Params off; no associate text: the underscore tasks off;
  // a hidden task (dtasks) and a button's hint drop out; actions come last
  EXPECT_EQ(Menu("<root><dtasks>find,</dtasks><comps><btn1 hint=\"To XL\"/></comps>"
                 "<actions><approve/><FormControl/></actions></root>",
                 "iview"),
            "pop1:Delete(off)^D;pop2:New(off)^N;pop3:Print^P;pop4:Preview^W;pop5:Params(off)^M;"
            "pop6:Preview Form(off)^I;pop7:Print Form(off)^T;pop8:PDF(off)^R;pop9:Regenerate Packets(off);"
            "pop10:Save As^A;pop11:View Attachment^B;pop12:approve;");
  // with parameters, an associate text and an access list
  TStringList acs;
  acs.Add("SaveAs=h");
  acs.Add("Print=d");
  EXPECT_EQ(Menu("<root><p cat=\"params\"/></root>", "iview", "x", &acs),
            "pop1:Delete^D;pop2:Find^F;pop3:New^N;pop4:Print(off)^P;pop5:Preview^W;pop6:Params^M;"
            "pop7:Preview Form^I;pop8:Print Form^T;pop9:PDF^R;pop10:Regenerate Packets;pop11:To XL^X;"
            "pop12:View Attachment^B;");
}

TEST(Tasks, FormMenuUsesAccessLettersAndFormShortcuts) {
  EXPECT_EQ(Menu("<root/>", "tstruct", "A"),
            "pop1:Attach^H;pop2:New^N;pop3:Remove^D;pop4:Print(off);pop5:Preview(off);pop6:PDF^R;"
            "pop7:Regenerate Packets(off);pop8:Save^S;pop9:Search^F;pop10:View History(off);");
  pugi::xml_document d;
  d.load_string("<root pform=\"f\" attach=\"t\"/>");
  EXPECT_EQ(TTasks::GetAccessLetters(d.document_element()), "ATR");
  // a menu that holds items stays as it is
  std::vector<TTaskItem> items(1);
  TTasks().tasksPopup(items, d, "iview", "");
  EXPECT_EQ(items.size(), 1u);
}

namespace {
std::string Joined(const TStringList& l) {
  std::string s;
  for (int i = 0; i < l.Count(); ++i) s += (i ? "|" : "") + l[i];
  return s;
}
}  // namespace

// The designers' lists: each starts with an empty entry; the action events
// replace what the list held, except for a kind that has none.
TEST(Tasks, DesignerListsAndActionEvents) {
  struct Case {
    void (*fill)(TStringList&);
    const char* want;
  } lists[] = {
      {TTasks::DefualtIviewTasks,
       "|tasks|new|delete|find|print|preview|dosprint|params|select row|search|tbmarking|to xl|view|first|prev|"
       "next|last|printersetting|regenerate packets"},
      {TTasks::DefaultTStructTasks, "|new|save|search|remove|regenerate packets|tasks|view history"},
      {TTasks::DefaultTStructBtnTasks,
       "|new|save|search|remove|print|preview|attach|pdf|goprior|gonext|gofirst|golast|view history|clear form|"
       "regenerate packets|tasks"},
  };
  for (const auto& c : lists) {
    TStringList l;
    l.Add("kept");
    c.fill(l);
    EXPECT_EQ(Joined(l), std::string("kept|") + c.want) << "appended after what the list held";
  }
  struct Events {
    const char* kind;
    const char* want;
  } events[] = {
      {"iview", "|Current Row|Each Selected Rows|All Selected Rows|All Rows"},
      {"view", "|Current Row|Each Selected Rows|All Selected Rows|All Rows"},
      {"tstruct",
       "|Before save transaction|After save transaction|Before delete transaction|After delete transaction|"
       "Before cancel transaction|After cancel transaction|On post genmap|On Row Enter|On Row Exit|On Delete row|"
       "On Form Load|On Data Load|On Frame Enter|On Frame Exit|On Field Enter|On Field Exit|On Field Change|"
       "On Click|On ClearForm|On Approve|On Every Approve|On Return|On Reject"},
      {"tstructweb", "|On Form Load|On Data Load|On Field Enter|On Field Exit|On Click"},
      {"lview", "old"},
      {"IView", "old"},
  };
  for (const auto& e : events) {
    TStringList l;
    l.Add("old");
    TTasks::FillActionEvents(l, e.kind);
    EXPECT_EQ(Joined(l), e.want) << e.kind;
  }
}
