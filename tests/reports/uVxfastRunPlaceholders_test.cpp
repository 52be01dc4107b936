// Placeholders and conditional blocks of template texts, filled from the
// evaluator and the form data (no server: a recording session).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "business/uTestStore.h"
#include "common/uVlxText.h"
#include "reports/uVxPlaceholders.h"
#include "reports/uVxfastRun.h"
#include "views/views_testkit.h"

namespace {

// Ties an evaluator, a form store and a report object to one recording session. The constructor
// registers variables and form values, and the tests call the fill methods of run directly and
// compare the returned text.
class Placeholders : public ::testing::Test {
 protected:
  Placeholders() : rec(viewkit::kOracle), ev(*rec.p), run(rec.p.get()) {
    // AppTitle exists both as a variable and as a form field with the value Other, so the result
    // shows which of the two is asked first.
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
  // The order of these members matters: ev and run are built from rec, so rec has to be
  // constructed before them and destroyed after them.
  viewkit::Recorder rec;
  TMarvoEVAL ev;
  wyvtest::TestStore store;
  TVxfastRun run;
};

TEST_F(Placeholders, FillTimeValuesComeFromVariablesThenTheForm) {
  // Only a closed placeholder on one line with a known name in brackets is replaced. An image
  // placeholder, one without brackets, one broken by a line end and an unknown name come back as
  // written.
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
  // The first match has the name b. The second ends at the first closing brace, which leaves its
  // bracket open and its name empty. The third is the empty pair of braces. The last group spans a
  // line end and is no match, which makes three.
  auto found = wyv::FindPlaceholders("{a [b]}x{c [d}e]}{}{f\n[g]}");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].Name, "b");
  EXPECT_EQ(found[1].Inner, "c [d");
  EXPECT_EQ(found[1].Name, "");
  EXPECT_TRUE(found[1].HasBracket);
  EXPECT_EQ(found[2].Whole, "{}");
  // The image prefix is recognised without regard to case.
  EXPECT_TRUE(wyv::IsImagePlaceholderName("FrxImage_logo"));
}

TEST_F(Placeholders, ConditionalBlocksAreEvaluated) {
  // The text between the markers is evaluated and its result replaces the whole block. Markers
  // match without case, and blanks and line-break tags around the expression are ignored. An empty
  // block ends the work: the valid block after it stays unevaluated too.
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
  // The trace holds the lines of all cases together, so this asks only that at least one of them
  // reported the invalid block.
  for (const auto& t : rec.trace) traced = traced || t == "EvalFRContent/ Invalid conditional statement found.";
  EXPECT_TRUE(traced);

  wyv::TVxPage* page = run.frxReport.CreatePage();
  wyv::TVxBand* band = run.frxReport.CreateBand(*page, "masterdata");
  run.frxReport.CreateMemo(*band)->SetText("m{vxfrconditionstart}2+2{vxfrconditionend}");
  run.frxReport.CreateHtml(*band)->Html = "<b>{vxfrconditionstart}3+3{vxfrconditionend}</b>";
  run.PrepareDynamicContent();
  // Memo1 and Html1 are the names the report gave the two objects when they were created.
  EXPECT_EQ(run.frxReport.FindObject("Memo1")->GetText(), "m4");
  EXPECT_EQ(run.frxReport.FindObject("Html1")->GetText(), "<b>6</b>");
}

// Adds grid fields to the form: items and codes in frame 2 with three rows, and empty in frame 3
// with none, beside the single fields qty and x in frame 1.
class Fill : public Placeholders {
 protected:
  Fill() {
    auto field = [&](const char* name, const char* type, int frame, bool grid) {
      TStoreStructField f;
      f.FieldName = name;
      f.DataType = type;
      f.FrameNo = frame;
      f.AsGrid = grid;
      store.fields.push_back(f);
    };
    field("items", "n", 2, true);
    field("codes", "c", 2, true);
    field("qty", "n", 1, false);
    field("x", "c", 1, false);
    field("empty", "n", 3, true);
    // Indexed by frame number: frame 1 has one row, frame 2 has three and frame 3 has none.
    store.frameRows = {0, 1, 3, 0};
    // The rows are picked for their edge cases: a number with a thousands comma, an empty number
    // and a text with a quote in it.
    for (auto [r, items, codes] : {std::tuple{1, "1,200", "a"}, std::tuple{2, "", "b'c"}, std::tuple{3, "3", "d"}}) {
      TFieldRec e;
      e.FieldName = "items";
      e.RowNo = r;
      e.Value = items;
      store.list.push_back(e);
      // The same record is reused for the second field, so both entries share the row number.
      e.FieldName = "codes";
      e.Value = codes;
      store.list.push_back(e);
    }
    store.SubmitValue("qty", 1, "-5", "", 0, 0, 0);
  }
};

TEST_F(Fill, SqlMarkersGoInBoundEscapedOrChecked) {
  // Numbers go in as text: 1,200 loses its comma and an empty value becomes 0, as does a grid
  // without rows, so the list in brackets is never empty. Character values are bound when they
  // fill a whole literal and have their quotes doubled when they are part of one. Outside quotes a
  // plain name such as abc_1.2 goes in, while x;drop leaves the marker standing. The -5 gets
  // brackets because a--5 would start an SQL comment.
  struct Case {
    std::string x, sql, want;
    std::vector<std::string> bound;
  } cases[] = {
      {"", "select * from t where id in ({items*})", "select * from t where id in (1200,0,3)", {}},
      {"", "select * from t where c in ({codes*})", "select * from t where c in (:vxfill1,:vxfill2,:vxfill3)",
       {"a", "b'c", "d"}},
      {"", "select * from t where id in ({empty*})", "select * from t where id in (0)", {}},
      {"O'Brien", "select * from t where name = '{x}'", "select * from t where name = :vxfill1", {"O'Brien"}},
      {"x' or 1=1 -- ", "select * from t where name like '%{x}%'",
       "select * from t where name like '%x'' or 1=1 -- %'", {}},
      {"", "select * from t where a-{qty} > 0", "select * from t where a-(-5) > 0", {}},
      {"abc_1.2", "select {x} from t", "select abc_1.2 from t", {}},
      {"x;drop", "select {x} from t", "select {x} from t", {}},
      {"", "select * from t where a = {x", "select * from t where a = {x", {}},
      {"", "select * from t where a = {nosuch}", "select * from t where a = {nosuch}", {}},
      {"{x}", "select {x} from t", "select {x} from t", {}},  // refers to itself
      // What goes in is never read as a placeholder: the rest is filled.
      {"see {note}", "select * from t where n like '%{x}%' and a-{qty} > 0",
       "select * from t where n like '%see {note}%' and a-(-5) > 0", {}},
      {"see {note}", "select * from t where n = '{x}' and a-{qty} > 0",
       "select * from t where n = :vxfill1 and a-(-5) > 0", {"see {note}"}},
      // A quote next to the marker that is half of a doubled one keeps the
      // literal whole.
      {"a", "select * from t where n = '{x}''s' or n = '''{x}'", "select * from t where n = 'a''s' or n = '''a'", {}},
  };
  for (const Case& c : cases) {
    // The value of x from the case before is taken out first, so that the store holds one entry
    // for it.
    store.list.erase(std::remove_if(store.list.begin(), store.list.end(),
                                    [](const TFieldRec& e) { return e.FieldName == "x"; }),
                     store.list.end());
    store.SubmitValue("x", 1, c.x, "", 0, 0, 0);
    // A new query for each case starts without parameters, so the numbering begins at vxfill1
    // again.
    wyv::TVxQuery q;
    EXPECT_EQ(run.FillSQLWithFormValues(c.sql, &q), c.want) << c.sql;
    std::vector<std::string> got;
    for (const auto& p : q.Params) got.push_back(p.Value);
    EXPECT_EQ(got, c.bound) << c.sql;
  }
}

// Header values by name (without case) that count their reads.
class CountingStore : public wyvtest::TestStore {
 public:
  std::string GetFieldValue(std::string_view n, int r) const override {
    // The method is const, which is why the counter is declared mutable.
    ++reads[wyv::LowerCase(n)];
    auto it = values.find(wyv::LowerCase(n));
    return r != 1 || it == values.end() ? std::string() : it->second;
  }
  // Keys have to be written in lower case, because the name asked for is lowered before the
  // search.
  std::map<std::string, std::string> values;
  mutable std::map<std::string, int> reads;
};

TEST_F(Fill, TextValuesAreFilledOnceEachAndCyclesStayAsWritten) {
  CountingStore s;
  run.storedata = &s;
  std::string big;
  while (big.size() < 100 * 1024) big += "line of the note {Note} and {b} ";
  // The values cover a note that names itself, a plain chain from a to b, and a pair, p and q,
  // that name each other.
  s.values = {{"note", big}, {"b", "x"}, {"a", "{b}"}, {"p", "P{q}"}, {"q", "Q{p} {none"}};
  std::string once = big;
  // Builds the expected note: b is replaced throughout, while the reference of the note to itself
  // stays. The loop ends because the inserted x contains no new marker.
  for (std::size_t i; (i = once.find("{b}")) != std::string::npos;) once.replace(i, 3, "x");
  struct Case {
    std::string text, want;
    // For the fourth text these are a, then b through the value of a, and missing, which is read
    // and found empty. The unclosed marker at the end is not read.
    std::size_t names;  // fields read, each once
  } cases[] = {
      {"{a}", "x", 2},
      {"[{note}] {note}", "[" + once + "] " + once, 2},
      {"{p}|{q}", "PQ{p} {none|Q{p} {none", 2},
      {"{A} {missing} {b", "x  {b", 3},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    s.reads.clear();
    EXPECT_EQ(run.FillTextWithFormValues(c.text), c.want) << c.text;
    EXPECT_EQ(s.reads.size(), c.names) << c.text;
    // Holds even for b, which occurs thousands of times in the note: a value once worked out is
    // used again.
    for (const auto& [name, n] : s.reads) EXPECT_EQ(n, 1) << c.text << ": " << name;
  }

  // Values that double at each step stop the fill at its bound: the text
  // comes back unfilled, with one line saying why.
  CountingStore d;
  run.storedata = &d;
  // Each of the forty steps doubles the text, so f0 would grow to 2 to the power of 40 copies of
  // ten characters, about eleven trillion.
  for (int i = 0; i < 40; ++i)
    d.values["f" + std::to_string(i)] = "{f" + std::to_string(i + 1) + "}{f" + std::to_string(i + 1) + "}";
  d.values["f40"] = "0123456789";
  rec.trace.clear();
  EXPECT_EQ(run.FillTextWithFormValues("a {f0} b"), "a {f0} b");
  int lines = 0;
  for (const auto& t : rec.trace) lines += t.rfind("FillTextWithFormValues: ", 0) == 0;
  EXPECT_EQ(lines, 1);

  // A chain of a hundred thousand fields, each naming the next.
  CountingStore c;
  run.storedata = &c;
  // A fill that made one nested call per field would need a hundred thousand of them here and
  // could run out of stack.
  for (int i = 0; i < 100000; ++i) c.values["c" + std::to_string(i)] = "{c" + std::to_string(i + 1) + "}";
  c.values["c100000"] = "end";
  EXPECT_EQ(run.FillTextWithFormValues("{c0}"), "end");
  // The stores above are locals of this test, so run is pointed back at the fixture's store before
  // they go.
  run.storedata = &store;
}

TEST_F(Fill, TextsAndQueriesOfTheTemplate) {
  // The unclosed tag goes together with the blank behind it.
  EXPECT_EQ(TVxfastRun::RemoveMarkupTags("A <b>B</b> <i x"), "A B x");
  // The doubled opening sign is removed with the tag it precedes, while the last one, with neither
  // a closing sign nor a blank after it, stays.
  EXPECT_EQ(TVxfastRun::RemoveMarkupTags("<<b>b> c<d"), "b> c<d");

  store.SubmitValue("x", 1, "A&nbsp;<b>B</b>", "", 0, 0, 0);
  store.lastSavedRecordId = 101;
  TStoreStructField pw;
  pw.FieldName = "pdf_password";
  pw.DataType = "c";
  store.fields.push_back(pw);
  store.SubmitValue("pdf_password", 1, "s3cret", "", 0, 0, 0);
  wyv::TVxDataPage* data = run.frxReport.CreateDataPage();
  wyv::TVxQuery* q = run.frxReport.CreateQuery(*data, "DBXQuery1", "dbx");
  q->SQL = " select * from t where id in ({items*}) and r = :RecordId and p = :pdf_password and e = :e ";
  // The three parameters take different ways: RecordId gets the saved record id 101, pdf_password
  // gets the form value, and e keeps its expression and has no value yet.
  q->Params = {{"RecordId"}, {"pdf_password"}, {"e", "", "1+1"}};
  wyv::TVxBand* band = run.frxReport.CreateBand(*run.frxReport.CreatePage(), "masterdata");
  wyv::TVxMemo* memo = run.frxReport.CreateMemo(*band);
  // A memo named like a form field takes that field's value, with tags removed and the hard space
  // turned into a plain one. The other memo matches no field and keeps its text.
  memo->Name = "x";
  wyv::TVxMemo* other = run.frxReport.CreateMemo(*band);
  other->SetText("kept");
  rec.trace.clear();
  run.SetParamValues();
  EXPECT_EQ(memo->GetText(), "A B");
  EXPECT_EQ(other->GetText(), "kept");
  EXPECT_EQ(q->SQL, "select * from t where id in (1200,0,3) and r = :RecordId and p = :pdf_password and e = :e");
  EXPECT_EQ(q->Params[0].Value, "101");
  EXPECT_EQ(q->Params[1].Value, "s3cret");
  EXPECT_EQ(q->Params[2].Expression, "1+1");
  EXPECT_FALSE(q->Params[2].HasValue);
  EXPECT_EQ(run.dbquery, q);
  // The password is bound to the query but must not show up in any trace line.
  for (const auto& t : rec.trace) EXPECT_EQ(t.find("s3cret"), std::string::npos) << t;
}

}  // namespace
