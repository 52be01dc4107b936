/*
 * Sets up the report object and runs its queries. The constructor checks the provider, links the
 * manager to the connection's driver and hooks the report's callbacks, so a query the report opens
 * while printing comes back to OpenQuery here. OpenQuery copies the whole result into the query
 * object and closes the handle, so the report reads from memory. The helpers reach the database
 * through the one provider, which must outlive this object.
 */
#include "reports/uVxfastRun.h"

#include <algorithm>

#include "common/uFileUtils.h"
#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"
#include "data/uConnect.h"
#include "data/uDBManager.h"
#include "data/uXDS.h"
#include "metadata/uVxProvider.h"
#include "session/uWyvServiceSettings.h"

using wyv::TVxQuery;

TVxfastRun::TVxfastRun(TVxProvider* vxpro) : Vxpro1(vxpro) {
  // Dbm() dereferences both pointers without a test, so this check must come before connectVxfast
  // and each other use.
  if (!Vxpro1 || !Vxpro1->dbm) throw EVlxError("The report object needs a connected provider");
  connectVxfast();
  // Printing opens the template's queries on the request's connection.
  frxReport.OnOpenQuery = [this](TVxQuery& q) { OpenQuery(q); };
  // Pictures of HTML views named by a path: only files below the image
  // folders and the working folder.
  frxReport.OnHtmlImage = [this](const std::string& src) {
    // A refused or unreadable file gives an empty string, so a bad image path does not raise here.
    std::filesystem::path file;
    if (!AllowedImagePath(src, file)) {
      Msg("frxReport1BeforePrint/" + src + " is not valid path.");
      return std::string();
    }
    auto bytes = wyv::ReadWholeFile(file);
    return bytes ? *bytes : std::string();
  };
  try {
    // A failed load is only traced, and the report keeps the font settings it already had.
    const TWyvServiceSettings settings = TWyvServiceSettings::Load(Dbm().LibraryFolder());
    frxReport.FontDir = settings.ReportFontDir;
    frxReport.FallbackFonts = settings.ReportFallbackFonts;
  } catch (const std::exception& e) {
    Msg(std::string("Report fonts from the package's folder: ") + e.what());
  }
}

TVxfastRun::~TVxfastRun() = default;

void TVxfastRun::connectVxfast() {
  TDBManager& m = Dbm();
  const std::string driver = m.Connection ? m.Connection->Driver : std::string();
  frxDBXComponents = driver == "dbx" ? &m : nullptr;
  frxADOComponents = driver == "ado" ? &m : nullptr;
}

TDBManager& TVxfastRun::Dbm() const { return *Vxpro1->dbm; }

void TVxfastRun::Msg(std::string_view line) const {
  TGeneralFunctions* gf = Dbm().gf;
  if (gf && gf->DoDebug.Msg) gf->DoDebug.Msg(line);
}

bool TVxfastRun::IsMsSql() const {
  return Dbm().Connection && Dbm().Connection->DbType == "ms sql";
}

bool TVxfastRun::IsOracle() const {
  return Dbm().Connection && Dbm().Connection->DbType == "oracle";
}

std::string TVxfastRun::QueryName(int n) const {
  return (IsMsSql() ? "ADOQuery" : "DBXQuery") + std::to_string(n);
}

void TVxfastRun::OpenQuery(TVxQuery& q) {
  q.Close();
  auto x = Dbm().GetXDS();
  x->SqlText(q.SQL);
  for (const wyv::TVxParam& p : q.Params) {
    // An expression wins over a stored value when a parser is set. A parameter with neither gets
    // no assignment here.
    if (!p.Expression.empty() && parser) {
      parser->Evaluate(p.Expression);
      x->parambyname(p.Name).AsString(parser->Value);
    } else if (p.HasValue) {
      x->parambyname(p.Name).AsString(p.Value);
    }
  }
  x->open();
  const auto& defs = x->Fields();
  q.Fields.reserve(defs.size());
  for (const auto& d : defs)
    q.Fields.push_back({d.FieldName, TGeneralFunctions::GetFieldType(d.DataType), d.IsBlob});
  // The handle writes numbers with the session's decimal separator (","
  // in a library host whose application sets "cursep"); the report reads
  // and prints them in its own form, with ".".
  const char sep = Dbm().gf ? Dbm().gf->ShortDateFormat.DecimalSeparator : '.';
  // Each row gets one value per entry of defs, so a value's index in the row is also its index in
  // q.Fields.
  for (; !x->eof(); x->next()) {
    std::vector<std::string>& row = q.Rows.emplace_back();
    row.reserve(defs.size());
    for (std::size_t i = 0; i < defs.size(); ++i) {
      std::string& value = row.emplace_back(x->fieldbyname(defs[i].FieldName).value);
      // With "," as separator, "12,5" becomes "12.5". Other column types are left alone, as a
      // comma there may belong to the text.
      if (sep != '.' && q.Fields[i].Type == "n") std::replace(value.begin(), value.end(), sep, '.');
    }
  }
  x->close();
  q.Active = true;
}

namespace wyv {
std::unique_ptr<IReportDesigner> MakeReportDesigner(TVxProvider* provider, TMarvoEVAL& parser) {
  auto r = std::make_unique<TVxfastRun>(provider);
  r->parser = &parser;
  return r;
}
}  // namespace wyv
