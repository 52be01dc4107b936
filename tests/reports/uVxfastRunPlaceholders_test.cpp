// Placeholders and conditional blocks of template texts, filled from the
// evaluator and the form data (no server: a recording session).
#include <gtest/gtest.h>

#include "business/uTestStore.h"
#include "reports/uVxPlaceholders.h"
#include "reports/uVxfastRun.h"
#include "views/views_testkit.h"

namespace {

class Placeholders : public ::testing::Test {
 protected:
  Placeholders() : rec(viewkit::kOracle), ev(*rec.p), run(rec.p.get()) {
    ev.RegisterVar("AppTitle", "c", "Demo Traders");
    TStoreStructField f;
    f.FieldName = "custname";
    f.DataType = "c";
    store.fields.push_back(f);
    f.FieldName = "AppTitle";
    store.fields.push_back(f);
    store.SubmitValue("custname", 1, "Ann Rome", "", 0, 0, 0);
    store.SubmitValue("AppTitle", 1, "Other", "", 0, 0, 0);
    run.parser = &ev;
    run.storedata = &store;
  }
  viewkit::Recorder rec;
  TMarvoEVAL ev;
  wyvtest::TestStore store;
  TVxfastRun run;
};

TEST_F(Placeholders, FillTimeValuesComeFromVariablesThenTheForm) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"<p>Customer: {Customer [custname]}</p>", "<p>Customer: Ann Rome</p>"},
      {"{T [AppTitle]}", "Demo Traders"},
      {"{A [custname]} and {A [custname]}", "Ann Rome and Ann Rome"},
      {"{Logo [frximage_logo]}", "{Logo [frximage_logo]}"},
      {"{Total}", "{Total}"},
      {"{x [custname]\n}", "{x [custname]\n}"},
      {"only } here", "only } here"},
      {"{N [nosuch]} {E [custname}", "{N [nosuch]} {E [custname}"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(run.FillDynamicParams(c.text), c.want) << c.text;
}

TEST_F(Placeholders, TheGrammarFindsShortestMatchesOnOneLine) {
  auto found = wyv::FindPlaceholders("{a [b]}x{c [d}e]}{}{f\n[g]}");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].Name, "b");
  EXPECT_EQ(found[1].Inner, "c [d");
  EXPECT_EQ(found[1].Name, "");
  EXPECT_TRUE(found[1].HasBracket);
  EXPECT_EQ(found[2].Whole, "{}");
  EXPECT_TRUE(wyv::IsImagePlaceholderName("FrxImage_logo"));
}

TEST_F(Placeholders, ConditionalBlocksAreEvaluated) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"a{vxfrconditionstart} 1+2 {vxfrconditionend}b", "a3b"},
      {"{VXFRCONDITIONSTART}2*3{vxfrconditionend}", "6"},
      {"{vxfrconditionstart}<br />4+1<br/>{vxfrconditionend}", "5"},
      {"{vxfrconditionstart}1{vxfrconditionend}-{vxfrconditionstart}2{vxfrconditionend}", "1-2"},
      {"{vxfrconditionstart}{vxfrconditionend}x{vxfrconditionstart}1{vxfrconditionend}",
       "{vxfrconditionstart}{vxfrconditionend}x{vxfrconditionstart}1{vxfrconditionend}"},
      {"{vxfrconditionstart}1+1", "{vxfrconditionstart}1+1"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(run.EvalFRContent(c.text), c.want) << c.text;
  bool traced = false;
  for (const auto& t : rec.trace) traced = traced || t == "EvalFRContent/ Invalid conditional statement found.";
  EXPECT_TRUE(traced);

  wyv::TVxPage* page = run.frxReport.CreatePage();
  wyv::TVxBand* band = run.frxReport.CreateBand(*page, "masterdata");
  run.frxReport.CreateMemo(*band)->SetText("m{vxfrconditionstart}2+2{vxfrconditionend}");
  run.frxReport.CreateHtml(*band)->Html = "<b>{vxfrconditionstart}3+3{vxfrconditionend}</b>";
  run.PrepareDynamicContent();
  EXPECT_EQ(run.frxReport.FindObject("Memo1")->GetText(), "m4");
  EXPECT_EQ(run.frxReport.FindObject("Html1")->GetText(), "<b>6</b>");
}

}  // namespace
