// The mass update through the evaluator's "domassupdate", on the real
// PostgreSQL and MariaDB: caption search and replace with the flags, the SQL
// lines, the summary file, a failing dependency hook, no hook and no form
// data.
#include <fstream>
#include <sstream>

#include "common/uVlxConvert.h"
#include "uBizDb.h"
#include "uTestStore.h"

namespace {

// Each test hands in a request as form data, calls the evaluator and then compares three places
// that must agree: the stored XML, its mirror rows in vlxflds and the summary file.
class MassUpdate : public wyvtest::BizDb {
 protected:
  void SetUp() override {
    BizDb::SetUp();
    // A fatal failure or skip in the base SetUp returns from that function alone, so without this
    // check the statements below would run on a fixture that is not ready.
    if (HasFatalFailure() || IsSkipped()) return;
    // Definitions of the test's own, in a table of the test's own place.
    Sql(Pg() ? "create table tstructs (like public.tstructs including all)"
             : "create table tstructs like " + db_.server.database + ".tstructs");
    // In these definitions a2 holds the caption, a10 the read-only flag, a8 the hidden flag and
    // a7/a22 the SQL. The amount field starts without flags, so a test can see them being added.
    Store("sales",
          "<root><custname><a2>Customer name</a2><a10>False</a10><a8>False</a8></custname>"
          "<amount><a2>Amount name</a2><a7><a22>select 1</a22></a7></amount></root>");
    Store("stock", "<root><qty><a2>Quantity</a2></qty></root>");
    Sql("create table vlx_appmgr (tstruct varchar(30), fname varchar(30))");
    // These rows name the fields to update. CustName differs in case from its XML node and its
    // vlxflds row, and must still find both.
    Sql("insert into vlx_appmgr values ('sales', 'CustName'), ('sales', 'amount'), ('stock', 'qty')");
    Sql("create table vlxflds (tstruct varchar(30), fname varchar(30), caption varchar(100), "
        "expression varchar(100), valexpr varchar(100), fldsql text, srcfld varchar(30), "
        "readonly varchar(1), hidden varchar(1))");
    Sql("insert into vlxflds values ('sales', 'custname', 'Customer name', '', '', '', '', 'F', 'F'),"
        "('sales', 'amount', 'Amount name', '', '', 'select 1', '', 'F', 'F'),"
        "('stock', 'qty', 'Quantity', '', '', '', '', 'F', 'F')");
    e_->OnCallStoreDependency = [this](pugi::xml_document&, const std::string& name) {
      calls_.push_back(name);
      return name == failing_ ? std::string("dependency failed") : std::string();
    };
  }
  void Store(const std::string& name, const std::string& xml) {
    pugi::xml_document d;
    d.load_string(xml.c_str());
    vlx_->SetStructure("tstructs", name, "", d, false);
  }
  void Request(const std::string& what, const std::string& search, const std::string& replace,
               const std::string& readonly, const std::string& visible) {
    // Clearing the list lets a test send a second request without values left from the first. The
    // evaluator receives the address of store_, which is a member so that it outlives this call.
    store_.list.clear();
    for (const auto& [n, v] : std::vector<std::pair<std::string, std::string>>{
             {"changewhat", what}, {"searchstr", search}, {"replacestr", replace},
             {"readonly", readonly}, {"visible", visible}})
      store_.list.push_back({n, "c", 1, v});
    e_->SetStoreData(&store_);
  }
  std::string Node(const std::string& tstruct, const std::string& path) {
    auto d = vlx_->GetStructure("tstructs", tstruct, "", "");
    // A path that does not exist gives an empty text in pugixml, so an empty answer may mean a
    // missing node as well as an empty one.
    return d->document_element().first_element_by_path(path.c_str()).text().get();
  }
  std::string Flds(const std::string& cols, const std::string& fname) {
    // A field without a mirror row makes at(0) throw, which fails the test instead of comparing
    // with nothing.
    return Column("select concat(" + cols + ") from vlxflds where fname = '" + fname + "'").at(0);
  }
  std::string Summary() {
    // Binary mode keeps the CRLF line ends that the tests compare. A missing file reads as an
    // empty string.
    std::ifstream in(std::filesystem::path(gf().StartPath) / "Results.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  wyvtest::TestStore store_;
  std::vector<std::string> calls_;
  std::string failing_;
};

TEST_P(MassUpdate, CaptionSearchAndReplaceWithTheFlags) {
  // The search ignores case and replaces just the matching part, so "Customer name" becomes
  // "Customer Title". Quantity has no match, but its structure is still processed and reported.
  Request("Caption", "NAME", "Title", "Yes", "n/a");
  EXPECT_EQ(Call("domassupdate"), "");
  EXPECT_EQ(Node("sales", "custname/a2"), "Customer Title");
  EXPECT_EQ(Node("sales", "custname/a10"), "True");
  EXPECT_EQ(Node("sales", "custname/a8"), "False");
  EXPECT_EQ(Node("sales", "amount/a2"), "Amount Title");
  // The document must stay in a variable, because root is a handle into it and would dangle once
  // the document is gone.
  const auto doc = vlx_->GetStructure("tstructs", "sales", "", "");
  const auto root = doc->document_element();
  EXPECT_STREQ(root.attribute("mupd").value(), "y");
  EXPECT_EQ(root.attribute("mupddt").value(), wyv::DateToStr(wyv::Date(), gf().ShortDateFormat));
  EXPECT_EQ(Flds("caption, '|', readonly, '|', hidden", "custname"), "Customer Title|T|F");
  // The hook runs once per structure and not once per field: sales has two fields listed but
  // appears once.
  EXPECT_EQ(calls_, (std::vector<std::string>{"sales", "stock"}));
  EXPECT_EQ(Summary(),
            "Change Management Console Update Summary\r\n" + std::string(36, '*') +
                "\r\nUpdating Tstruct : sales\r\nTstruct : sales has been updated successfully.\r\n\r\n"
                "Updating Tstruct : stock\r\nTstruct : stock has been updated successfully.\r\n\r\n");
  EXPECT_FALSE(m_->InTransaction());
  // An empty search text puts the replacement in place of every value.
  Request("caption", "", "New", "n/a", "n/a");
  EXPECT_EQ(Call("domassupdate"), "");
  EXPECT_EQ(Node("stock", "qty/a2"), "New");
  EXPECT_EQ(Node("sales", "custname/a2"), "New");
  EXPECT_EQ(Node("sales", "custname/a10"), "True");  // n/a leaves the flag
}

TEST_P(MassUpdate, SqlIsStoredInLinesOfAHundredCharacters) {
  std::string sql = "select ";
  while (sql.size() < 250) sql += "x";
  Request("sql", "", sql, "n/a", "No");
  EXPECT_EQ(Call("domassupdate"), "");
  auto d = vlx_->GetStructure("tstructs", "sales", "", "");
  // The 250 characters are stored as l nodes of 100, 100 and 50, while the mirror column keeps the
  // text in one piece.
  std::vector<size_t> sizes;
  for (auto l : d->document_element().first_element_by_path("amount/a7/a22").children("l"))
    sizes.push_back(std::string(l.text().get()).size());
  EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 50}));
  EXPECT_EQ(Flds("fldsql", "amount"), sql);
  // Visible "No" is stored the other way round, as hidden True. The amount field had no a8 node,
  // so the update has to add it.
  EXPECT_EQ(Node("sales", "amount/a8"), "True");
  EXPECT_EQ(Flds("hidden", "custname"), "T");
}

TEST_P(MassUpdate, AFailingHookOrNoHookSavesNothing) {
  failing_ = "stock";
  Request("caption", "Quantity", "Qty", "yes", "yes");
  // The call answers with an empty string even though one structure failed; the summary is where
  // the error shows.
  EXPECT_EQ(Call("domassupdate"), "");
  EXPECT_EQ(Node("stock", "qty/a2"), "Quantity");
  // The read-only flag was part of the same request, so it must stay F along with the old caption.
  // A partial save would show here.
  EXPECT_EQ(Flds("caption, '|', readonly", "qty"), "Quantity|F");
  EXPECT_NE(Summary().find("Updating Tstruct : stock\r\nError : dependency failed\r\n\r\n"), std::string::npos);
  EXPECT_FALSE(m_->InTransaction());

  // A missing hook counts as an error and not as nothing to do, because saving without updating
  // dependencies would leave them behind.
  e_->OnCallStoreDependency = nullptr;
  Request("caption", "Customer", "Client", "yes", "yes");
  EXPECT_EQ(Call("domassupdate"), "");
  EXPECT_EQ(Node("sales", "custname/a2"), "Customer name");
  EXPECT_EQ(Flds("caption", "custname"), "Customer name");
  EXPECT_NE(Summary().find("Error : Structure dependencies cannot be updated here; nothing saved\r\n\r\n"),
            std::string::npos);
  EXPECT_FALSE(m_->InTransaction());
}

TEST_P(MassUpdate, AMissingValueNodeKeepsItsMirrorAndAnUnstoredStructureIsNotMade) {
  Sql("update vlxflds set expression = 'keep' where fname = 'custname'");
  Sql("insert into vlx_appmgr values ('zghost', 'f1')");
  // The custname field has no a13 node for the expression. The node is not created, and the mirror
  // keeps its old text so that the two do not drift apart.
  Request("expression", "", "x", "no", "n/a");
  EXPECT_EQ(Call("domassupdate"), "");
  EXPECT_EQ(Flds("expression, '|', readonly", "custname"), "keep|F");
  EXPECT_EQ(Node("sales", "custname/a13"), "");
  EXPECT_EQ(Node("sales", "custname/a10"), "False");
  EXPECT_NE(Summary().find("Updating Tstruct : zghost\r\nError : Structure definition not found\r\n"),
            std::string::npos);
  // Asking for an unknown structure gives a document whose root has no children, so an empty first
  // child proves that nothing was stored for zghost.
  EXPECT_EQ(vlx_->GetStructure("tstructs", "zghost", "", "")->document_element().first_child(), pugi::xml_node());
  EXPECT_FALSE(m_->InTransaction());
}

TEST_P(MassUpdate, WithoutFormDataNothingHappens) {
  // No request was made, so the evaluator has no form data: no summary file is written and the
  // hook is not called.
  EXPECT_EQ(Call("domassupdate"), "");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(gf().StartPath) / "Results.txt"));
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(Flds("caption", "custname"), "Customer name");
}

// Each test of the suite runs once per engine, with the parameter choosing PostgreSQL or MariaDB.
INSTANTIATE_TEST_SUITE_P(Engines, MassUpdate, ::testing::Values("pg", "my"), wyvtest::EngineName);

}  // namespace
