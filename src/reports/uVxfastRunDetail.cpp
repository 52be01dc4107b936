// The detail table of a designed template: a caption cell in a header band
// and a data cell in the detail band for each field of the detail query,
// shaped by the row's column descriptions.
#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "data/uXDS.h"
#include "reports/uVxfastRun.h"

using namespace wyv;

namespace {

// Item n (from 1) of a delimited text; empty when absent.
std::string Item(std::string_view s, int n, char delim) {
  // Steps over n - 1 delimiters, then cuts at the next one or at the end of the text: for "a~b~c"
  // and n = 2, from becomes 2, end is 3 and the result is "b". An item that is present but blank
  // also gives "", so callers cannot tell it from an absent one.
  std::size_t from = 0;
  for (int i = 1; i < n; ++i) {
    std::size_t p = s.find(delim, from);
    if (p == std::string_view::npos) return {};
    from = p + 1;
  }
  std::size_t end = s.find(delim, from);
  return std::string(s.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
}

// The copy into a string is needed: the trimmed view points into the temporary that Item returns,
// which is gone once the statement ends.
std::string TrimmedItem(std::string_view s, int n) { return std::string(TrimView(Item(s, n, '|'))); }

std::string HAlignOf(std::string_view text) {
  std::string t = LowerCase(text);
  if (t == "right") return "right";
  if (t == "center") return "center";
  if (t == "bottom") return "block";
  // Unknown and empty words fall back to left.
  return "left";
}

}  // namespace

void TVxfastRun::BindDetailDataSource(TXDS& row) {
  Msg("BindDetailDataSource starts... ");
  const std::string sql = row.fieldbyname("detail_datasource_sql_text").value;
  if (sql.empty()) {
    Msg("BindDetailDataSource/detail datasource sqltext is empty");
    return;
  }
  try {
    if (!frxReport.DataPage()) return;
    TVxBand* header = nullptr;
    TVxBand* detail = nullptr;
    // The loop stops at the first detaildata band, so header ends up as the last header band met
    // before it. When none comes earlier, header stays null and PrepareDetailData creates one.
    for (TVxObject* o : frxReport.AllObjects()) {
      if (o->Kind != TVxObjKind::Band) continue;
      auto* b = static_cast<TVxBand*>(o);
      if (b->Is("header")) header = b;
      if (!b->Is("detaildata")) continue;
      detail = b;
      TVxQuery* q = CreateBoundQuery(QueryName(2), sql, "BindDetailDataSource");
      OpenQuery(*q);
      frxReport.DataSets.push_back(q);
      // The band finds its query by name, and PrepareDetailData builds the cell expressions from
      // the same QueryName(2), so the two must stay in step.
      detail->DataSet = q->Name;
      break;
    }
    PrepareDetailData(header, detail, row);
  } catch (const std::exception& e) {
    Msg(std::string("Error in BindDetailDataSource ") + e.what());
  }
  Msg("BindDetailDataSource ends. ");
}

void TVxfastRun::PrepareDetailData(TVxBand* header, TVxBand* detail, TXDS& row) {
  Msg("PrepareDetailData starts... ");
  if (!detail) return;
  try {
    const std::string sql = row.fieldbyname("detail_datasource_sql_text").value;
    const std::string specs = row.fieldbyname("tbl_detail_band").value;
    const std::string frameType = LowerCase(row.fieldbyname("detail_data_frame_type").value);
    const std::string frame = frameType == "no frame" ? "" : "LRBT";
    std::vector<XFieldDef> fields;
    {
      // Runs the detail SQL through a separate dataset just to learn its field names and types;
      // the cells are laid out from this list, in query order.
      auto x = Dbm().GetXDS();
      x->buffered(true);
      x->CDS.CommandText = sql;
      x->open();
      fields = x->Fields();
    }
    detail->KeepHeader = true;
    TVxPage* page = detail->ParentPage();
    if (!header) {
      header = frxReport.CreateBand(*page, "header");
      // The new header takes the detail band's place and the detail moves 40 down: a detail at 100
      // gives a header at 100 and a detail at 140.
      header->Top = detail->Top;
      header->Width = detail->Width;
      detail->Top = header->Top + 40;
      header->Stretched = true;
    }
    TVxBand* master = frxReport.CreateBand(*page, "masterdata");
    // Must follow the header step, which may have moved the detail band.
    master->Top = detail->Top + detail->Height + 5;
    master->Width = detail->Width;
    master->RowCount = 1;
    const std::string qname = QueryName(2);
    double left = 10;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Descriptions are matched to fields by position alone: field 0 takes item 1 of the "~"
      // list. A hidden column still uses up its item, but leaves the running left edge unchanged,
      // so the next column closes the gap.
      const std::string colspec = Item(specs, static_cast<int>(i) + 1, '~');
      if (LowerCase(Item(colspec, 3, '|')) == "yes") continue;
      const std::string w = TrimmedItem(colspec, 4);
      const double width = w.empty() ? 100 : Dbm().gf->StrToFloat(w);
      const std::string& name = fields[i].FieldName;
      CreateFrxMemo(left, 0, width, 25, frame, name, "CENTER", "none", colspec, false, *header, true);
      const bool numeric = TGeneralFunctions::GetFieldType(fields[i].DataType) == "n";
      // A field AMT becomes the query's name, a dot and "AMT" in square brackets. The alignment by
      // type is only a default, which item 5 of the description overrides.
      CreateFrxMemo(left, 0, width, 25, frame, "[" + qname + ".\"" + name + "\"]",
                    numeric ? "RIGHT" : "LEFT", "none", colspec, false, *detail, false);
      left += width;
    }
    header->Height = 25;
    detail->Height = 25;
  } catch (const std::exception& e) {
    Msg(std::string("PrepareDetailData/ Error ") + e.what());
  }
  Msg("PrepareDetailData ends. ");
}

// Reads the "|" items of colspec: 2 caption, 3 hidden flag, 4 width, 5 alignment, 6 font name, 7
// font size, 8 colour, 9 style, 10 number format. Errors are logged, not thrown, so the result may
// be null or a memo with only part of its properties set.
TVxMemo* TVxfastRun::CreateFrxMemo(double left, double top, double width, double height,
                                   const std::string& frame, const std::string& text,
                                   std::string halign, const std::string& align,
                                   const std::string& colspec, bool autoWidth, TVxBand& band,
                                   bool caption) {
  Msg("CreateFrxMemo starts...");
  TVxMemo* m = nullptr;
  try {
    std::string e2, e3, e4, e6, e7, e8, e9, e10;
    if (!colspec.empty()) {
      e2 = Item(colspec, 2, '|');
      e3 = TrimmedItem(colspec, 3);
      e4 = TrimmedItem(colspec, 4);
      const std::string e5 = TrimmedItem(colspec, 5);
      e6 = TrimmedItem(colspec, 6);
      e7 = TrimmedItem(colspec, 7);
      e8 = TrimmedItem(colspec, 8);
      e9 = LowerCase(TrimmedItem(colspec, 9));
      e10 = TrimmedItem(colspec, 10);
      if (!e5.empty()) halign = e5;
    }
    m = frxReport.CreateMemo(band);
    m->ExprDelimiters.clear();
    std::string letters = frame;
    if (caption) {
      m->SetText(e2.empty() ? text : e2);
      m->Font.Bold = true;
      // Captions are centred whatever item 5 says, and any frame at all becomes a full one.
      halign = "CENTER";
      if (!letters.empty()) letters = "LRBT";
      m->StretchMode = "actualheight";
      m->ShiftMode = "whenoverlapped";
    } else {
      m->SetText(text);
    }
    const bool hidden = LowerCase(e3) == "yes";
    m->Left = left;
    m->Top = top;
    m->Height = height;
    const double given = e4.empty() ? 0 : Dbm().gf->StrToFloat(e4);
    // A positive width in the description wins over the caller's: "80" gives 80, while blank or
    // "0" gives the width passed in.
    m->Width = hidden ? 0 : given > 0 ? given : width;
    if (hidden) letters.clear();
    m->Frame.clear();
    // Rebuilds the frame in fixed order and drops other letters, so "tbl" becomes "LBT".
    for (char c : std::string("LRBT"))
      if (UpperCase(letters).find(c) != std::string::npos) m->Frame += c;
    m->Align = align;
    m->HAlign = HAlignOf(halign);
    // Text without a leading number makes stoi throw; the handler below then ends the set-up with
    // the later properties unset.
    m->Font.Size = e7.empty() ? 10 : std::stoi(e7);
    if (!TryStringToColor(e8.empty() ? "clBlack" : e8, m->Font.Color))
      throw EConvertError("'" + e8 + "' is not a valid colour");
    if (!caption) {
      // Item 9 is compared as one whole word, so a data cell gets at most one of the four styles.
      m->Font.Bold = e9 == "bold";
      m->Font.Italic = e9 == "italic";
      m->Font.Underline = e9 == "underline";
      m->Font.Strike = e9 == "strike";
    }
    m->Font.Name = e6.empty() ? "tahoma" : e6;
    m->AutoWidth = autoWidth;
    if (!e10.empty()) {
      m->DisplayFormatKind = "numeric";
      m->DisplayFormat = e10;
    }
    if (!caption) m->StretchMode = "maxheight";
  } catch (const std::exception& e) {
    Msg(std::string("CreateFrxMemo/Error ") + e.what());
  }
  Msg("CreateFrxMemo ends.");
  return m;
}
