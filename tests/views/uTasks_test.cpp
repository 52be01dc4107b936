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
