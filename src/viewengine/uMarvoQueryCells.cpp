// What the XML, JSON and JSON-for-web writers share: the formatted cell of a
// data row, a subtotal, a grand total and an extra line, the captions of a
// subtotal level, the text styles, the hyperlink and action properties of a
// column and the group headings of the head row. Each family only places
// these values into its own document.
#include <cmath>

#include "common/uVlxConvert.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "viewengine/uMarvoQuery.h"

namespace {

// A missing child reads as an empty string, because pugixml answers calls on a null node with
// empty values.
std::string ChildText(pugi::xml_node n, const char* name) { return n.child(name).text().as_string(); }

// A column without a datatype counts as "c". Only the first letter goes to the parser, while
// AdvCellValue compares the whole datatype with "n".
std::string TypeLetter(const TColData& c) { return c.datatype.empty() ? std::string("c") : c.datatype.substr(0, 1); }

}  // namespace

// The view's line-space property ("a18" reads "true"), without copying it;
// read once for a run of rows (lineSpace_ 1 or 0), which leaves it as it is.
bool TMarvoQuery::LineSpace() const {
  // A negative lineSpace_ means that no run of rows has fixed the property yet, so the call reads
  // it from XMaster.
  if (lineSpace_ >= 0) return lineSpace_ != 0;
  pugi::xml_node n = XMaster.child("a18");
  return n && wyv::SameText(n.text().as_string(), "true");
}

namespace {

// Only ASCII letters, digits and the underscore count. FillTextTemplate and PlanTextTemplate both
// use this test, so they agree on where a placeholder's name ends.
bool IsNameChar(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
}

}  // namespace

// A number of a cell or a total, read whole; a text that is not a number is
// logged under the writer's tag and counts as 0.
double TMarvoQuery::CellNumber(const std::string& text, const char* tag) {
  // A blank text gives 0 without a log entry; only a text that holds something unreadable is
  // logged.
  std::string_view t = wyv::TrimView(text);
  double d = 0;
  if (t.empty()) return 0;
  if (wyv::TryStrToFloat(t, d, gf().ShortDateFormat.DecimalSeparator)) return d;
  LogErr(std::string(tag) + " - '" + std::string(t) + "' is not a valid floating point value");
  return 0;
}

// DataCellView answers with a view either of buf or of the stored row value. Comparing the data
// pointers tells which, so a freshly built text is moved instead of copied.
std::string TMarvoQuery::DataCellValue(size_t i) {
  std::string buf;
  std::string_view v = DataCellView(i, buf);
  return v.data() == buf.data() ? std::move(buf) : std::string(v);
}

// The returned view points into v or into NewValues[i], so it holds only until one of them
// changes. The call also makes column i the current ColData and may change NewValues[i].
std::string_view TMarvoQuery::DataCellView(size_t i, std::string& v) {
  TColData& c = *Cols[i];
  ColData = &c;
  const int ii = static_cast<int>(i);
  if (rowTrace_ && c.displayexprn >= 0) Trace(c.columnname + "- evaluating dDisplay expression");
  const ColFast& fast = Fast(i);
  if (!fast.numeric) {
    // A no-repeat cell is blank when it equals the row before, but is shown again after a
    // subtotal. The count test covers a column that has no old value yet. Numeric columns do not
    // come this way.
    if (c.norepeat && !SubTotalPrinted && ii < OldValues.Count() && OldValues[ii] == NewValues[ii]) {
      v.clear();
      return v;
    }
    return NewValues[ii];
  }
  std::string& nv = NewValues[ii];
  const auto& g = gf();
  const char sep = g.ShortDateFormat.DecimalSeparator;
  const std::string& ts = g.LocThousandSeparator;
  const bool plainFormat = !c.applycomma && g.LocDecimalSeparator.size() == 1 && g.LocDecimalSeparator[0] == sep;
  // A plain decimal text with the column's decimals reads as a number:
  // without zero-off or factor, formatting or a display expression, it is
  // the cell as it stands (it holds only digits, a sign and the separator,
  // so no thousands separator either).
  const bool plainOk = !c.ZeroOff && !c.SetFactor && c.decimals >= 0 && c.decimals <= 15;
  // A visible appDesc column cannot take this short way, since its number still has to pass
  // through GetWFString at the end.
  if (fast.plainCell && !(fast.appDesc && !c.hidden) &&
      ((i < cellFixed_.size() && cellFixed_[i]) || PlainDecimals(nv, c.decimals, sep) == c.decimals))
    return nv;
  // v takes a copy of the stored text before PadFixed works on it, so NewValues keeps its own
  // text. When this fails, the block below sets v anew.
  const bool plain = plainOk && PadFixed(v = nv, c.decimals, sep);
  if (!plain) {
    // nv is a reference, so a blank number is stored back as "0" in NewValues and later readers of
    // the row see that zero.
    if (wyv::TrimView(nv).empty()) nv = "0";
    double d = 0;
    bool read = wyv::TryStrToFloat(wyv::TrimView(nv), d, sep);
    if (!read) {
      LogErr("CopyNewValuesToXML - '" + nv + "' is not a valid floating point value");
      d = 0;
    }
    // A zero is blanked before the factor, the format and the display expression, so the
    // expression does not run for it. An unreadable text counts as zero here too.
    if (c.ZeroOff && d == 0) {
      v.clear();
      return v;
    }
    // A scaled or unreadable value is written from the double: 1234500 with Factor 1000 and two
    // decimals gives "1234.50". Other values stay text and go to FixedNumber, and a Factor of 0
    // leaves the amount undivided.
    if (c.SetFactor || !read) {
      if (c.SetFactor && Factor != 0) d /= Factor;
      v = wyv::FloatToStrFixed(d, c.decimals < 0 ? 0 : c.decimals, sep);
    } else {
      v = nv;
      FixedNumber(c, v);
    }
  }
  // The fixed text already has the column's decimals: without thousands
  // separators FormatValue would give it back unchanged.
  if (!plainFormat || (!ts.empty() && v.find(ts) != std::string::npos)) v = FormatValue(v, c.decimals, c.applycomma);
  // The expression reads the column through its parser variable, so the variable must hold this
  // row's formatted value before the evaluation.
  if (c.displayexprn >= 0) {
    parser->SetVarValue(c.VIndex, TypeLetter(c), v);
    v = EvaluateDisplayExpression(c.displayexprn);
  }
  // This comes last because it converts the finished text, which must read as a whole number by
  // then. An empty cell has nothing to convert.
  if (fast.appDesc && !c.hidden && !v.empty()) v = TGeneralFunctions::GetWFString(wyv::StrToInt(wyv::Trim(v)));
  return v;
}

// The shown total is scaled by the view's factor in a scaled column, as its
// rows are; the column's variable holds that same amount.
std::string TMarvoQuery::GrandTotalCellValue(size_t i) {
  TColData& c = *Cols[i];
  ColData = &c;
  const char sep = gf().ShortDateFormat.DecimalSeparator;
  const std::string& gt = Grandtotals[static_cast<int>(i)];
  double d = wyv::TrimView(gt).empty() ? 0 : wyv::StrToFloat(wyv::TrimView(gt), sep);
  if (c.SetFactor && Factor != 0) d /= Factor;
  // Example: 0.03125 becomes 312.5, which rounds to 312 and gives 0.0312. Only the variable takes
  // this rounded amount; the text shown without an expression comes from the unrounded total.
  double r = std::nearbyint(d * 10000.0) / 10000.0;  // four decimals, halves to even
  // Registered before the display expression below, which may refer to the column by name.
  parser->RegisterVar(c.columnname, TypeLetter(c), wyv::FloatToStr(r, sep));
  std::string v;
  if (c.displayexprn < 0)
    v = FormatValue(c.SetFactor ? wyv::FloatToStr(d, sep) : gt, c.decimals, c.applycomma);
  else
    v = EvaluateDisplayExpression(c.displayexprn);
  if (c.ZeroOff) {
    int k = 0;
    if (wyv::TryStrToInt(v, k)) {
      if (k == 0) v.clear();
    } else {
      LogErr("DisplayGrandTotalXML - '" + v + "' is not a valid integer value");
    }
  }
  return v;
}

// Here level picks the list in TotalsList and i the column in it. TotalPrinted is set before the
// zero test, so a footer cell that stays blank still counts as printed; StartFooter clears the
// flag for the next footer.
std::string TMarvoQuery::FooterCellValue(size_t i, int level) {
  TColData& c = *Cols[i];
  ColData = &c;
  TotalPrinted = true;
  const std::string& t = TotalsList[static_cast<size_t>(level)][static_cast<int>(i)];
  double d = CellNumber(t, "DisplayFooterXML");
  if (c.ZeroOff && d == 0) return {};
  // Only a scaled total goes through the double, such as 2500000 with Factor 100000 giving 25. An
  // unscaled one keeps its stored text and so loses no digits.
  std::string v = c.SetFactor && Factor != 0 ? wyv::FloatToStr(d / Factor, gf().ShortDateFormat.DecimalSeparator) : t;
  if (c.displayexprn < 0) return FormatValue(v, c.decimals, c.applycomma);
  parser->SetVarValue(c.VIndex, "n", v);
  return EvaluateDisplayExpression(c.displayexprn);
}

// Returns the text for the zero-based column k, or an empty one when no child of the line names
// it. The children before the match are worked out as well, so their parser variables and display
// expressions take effect on each call.
std::string TMarvoQuery::AdvCellValue(pugi::xml_node line, size_t k, bool webOnly) {
  for (pugi::xml_node ch = line.first_child(); ch; ch = ch.next_sibling()) {
    if (ch.type() != pugi::node_element) continue;
    int no = GetColNo(ch.name());
    // GetColNo counts from 1, hence the shift by one when indexing Cols and when comparing with k.
    // Children that name no column are passed over.
    if (no < 1 || no > static_cast<int>(Cols.size())) continue;
    TColData& n = *Cols[static_cast<size_t>(no - 1)];
    if (webOnly && !TakesPart(n)) continue;
    std::string v = ch.text().as_string();
    // A leading colon marks a parser variable: ":total" is replaced by the value of total.
    if (!v.empty() && v[0] == ':') v = parser->GetVarValue(v.substr(1));
    if (n.datatype == "n") {
      double d = CellNumber(v, "DispAdvLineXML");
      if (n.ZeroOff && d == 0) {
        v.clear();
      } else {
        v = FormatValue(wyv::FloatToStrFixed(d, n.decimals < 0 ? 0 : n.decimals, gf().ShortDateFormat.DecimalSeparator),
                        n.decimals, n.applycomma);
        if (n.displayexprn >= 0) {
          parser->SetVarValue(n.VIndex, TypeLetter(n), v);
          v = EvaluateDisplayExpression(n.displayexprn);
        }
      }
    }
    if (static_cast<size_t>(no - 1) == k) return v;
  }
  return {};
}

std::string TMarvoQuery::CaptionColumn(pugi::xml_node total) {
  return GetParentVarValue(wyv::LowerCase(ChildText(total, "a12")));
}

// The replacement runs only for a caption with a brace in it; a plain caption is returned as it
// stands, and a blank one as empty.
std::string TMarvoQuery::HeaderCaption(pugi::xml_node total) {
  std::string c = ChildText(total, "a4");
  if (wyv::TrimView(c).empty()) return {};
  if (c.find('{') != std::string::npos) c = RePlaceCaption("headercaption", c);
  return c;
}

// "" or "0" (a designer's switch) means no footer row.
std::string TMarvoQuery::FooterCaption(pugi::xml_node total) {
  std::string c = ChildText(total, "a5");
  if (!wyv::TrimView(c).empty() && c.find('{') != std::string::npos) c = RePlaceCaption("footercaption", c);
  // Tested after the replacement, so a template that resolves to "0" also gives no footer.
  if (c == "0") c.clear();
  return c;
}

std::string TMarvoQuery::StartFooter(int totcnt) {
  // The expression set is numbered from 1, so totcnt 0 runs "beforeprintst 1". This set and the
  // footer block must run before displaytotal is read, as either may set it. With "F" the caption
  // is empty and TotalPrinted keeps its value.
  DoEvalExprSet("beforeprintst " + std::to_string(totcnt + 1), "");
  EvalAdvExpressions("f");
  if (wyv::UpperCase(parser->GetVarValue("displaytotal")) == "F") return {};
  TotalPrinted = false;
  return FooterCaption(XTotal);
}

// ":name" is a placeholder only as a whole name: ":city" leaves ":cityname"
// alone. One blank after it is consumed, as the templates are written.
void TMarvoQuery::FillTextTemplate(std::string& text, std::string_view lname, std::string_view value) {
  // An empty name would match a lone colon and put the value in its place.
  if (lname.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(':', pos)) != std::string::npos) {
    std::size_t end = pos + 1 + lname.size();
    if (text.compare(pos + 1, lname.size(), lname) != 0 || (end < text.size() && IsNameChar(text[end]))) {
      ++pos;
      continue;
    }
    if (end < text.size() && text[end] == ' ') ++end;
    // With qty as 5, ":qty pcs" becomes "5pcs". The search goes on behind the inserted value, so a
    // colon inside it is not taken for a placeholder of the same column.
    text.replace(pos, end - pos, value);
    pos += value.size();
  }
}

// Cuts VxTextList once into parts, each a literal followed by a column, so that FillRowText need
// not search the template for every row. An early return leaves textPlanOk_ false, and rows are
// then filled column by column.
void TMarvoQuery::PlanTextTemplate() {
  textPlan_.clear();
  textPlanOk_ = false;
  const std::string& t = VxTextList;
  if (t.empty()) return;
  // The scan below ends a name at the first character that is not a name character, so a column
  // name holding another one could not be found by it.
  for (const auto& c : Cols)
    for (char ch : c->columnname)
      if (!IsNameChar(ch)) return;
  // A value filled in here could join the name before it: ":x:qty" with 5 turns into ":x5", which
  // may itself name a column. A fixed plan cannot follow that, so none is made.
  for (std::size_t q = 0; q < t.size(); ++q)
    if (t[q] == ':' && q > 0 && IsNameChar(t[q - 1])) return;
  TTextPart part;
  for (std::size_t q = 0; q < t.size();) {
    if (t[q] != ':') {
      part.literal += t[q++];
      continue;
    }
    std::size_t e = q + 1;
    while (e < t.size() && IsNameChar(t[e])) ++e;
    const std::string_view id(t.data() + q + 1, e - q - 1);
    int col = -1;
    // The first column with the name wins, as it does when the columns are filled in turn.
    for (size_t j = 0; j < Cols.size() && col < 0 && !id.empty(); ++j)
      if (Fast(j).lname == id) col = static_cast<int>(j);
    // For an unknown name only the colon goes into the literal; the scan resumes right behind it
    // and takes the name as ordinary text.
    if (col < 0) {
      part.literal += t[q++];
      continue;
    }
    part.col = col;
    textPlan_.push_back(std::move(part));
    part = TTextPart{};
    // Skips the one blank that FillTextTemplate would consume as well. "(:qty pcs)" thus gives the
    // part "(" with column qty, then the closing part "pcs)".
    q = e < t.size() && t[e] == ' ' ? e + 1 : e;
  }
  textPlan_.push_back(std::move(part));
  textPlanOk_ = true;
}

// rowVals_ must hold the current row's values before this call. A value with a colon rules the
// plan out for that row, because filling column by column may replace a placeholder inside the
// value, which the plan would leave alone.
void TMarvoQuery::FillRowText(std::string& text) {
  bool planned = textPlanOk_;
  for (const TTextPart& p : textPlan_)
    if (planned && p.col >= 0 && rowVals_[static_cast<size_t>(p.col)].find(':') != std::string::npos) planned = false;
  if (planned) {
    text.clear();
    for (const TTextPart& p : textPlan_) {
      text += p.literal;
      if (p.col >= 0) text += rowVals_[static_cast<size_t>(p.col)];
    }
    return;
  }
  text.assign(VxTextList);
  // The order of the columns matters: a value put in by one column is searched again for the names
  // of those after it.
  for (size_t j = 0; j < Cols.size() && j < rowVals_.size(); ++j) FillTextTemplate(text, Fast(j).lname, rowVals_[j]);
}

// With a missing or empty field list the answer is false, even for a column that the text list
// names.
bool TMarvoQuery::TextListOnly(const TColData& c) const {
  return VxTxtList && VxFldList && !VxFldList->Empty() && VxFldList->IndexOf(c.columnname) < 0 &&
         VxTxtList->IndexOf(c.columnname) >= 0;
}

// The columns of one group stand together: a group is the run of adjacent
// visible columns with the same heading (hidden columns between them do not
// break it), and the walk reaches every visible column, the last included.
bool TMarvoQuery::GroupHeadings(std::vector<THeadGroup>& out, bool groupCaption, bool exported) {
  // Entries are appended to out, one for each ungrouped column and one for each group. They are
  // made even when no column has a heading; the result tells whether one was met.
  Trace("Creating Pivot Group Heading");
  const int n = static_cast<int>(Cols.size());
  // A hidden column takes a place only in an export that includes hidden columns.
  auto stands = [&](const TColData& c) { return !c.hidden || (exported && bExportHiddenColumn); };
  auto heading = [&](const TColData& c) {
    // With groupCaption, a hidden column that is exported counts as having no heading, so it
    // stands alone and ends a run it lies in.
    return c.hidden && groupCaption ? std::string_view() : std::string_view(c.groupheading);
  };
  int p = 1, v = 0;
  bool met = false;
  while (p <= n) {
    TColData& c = *Cols[static_cast<size_t>(p - 1)];
    ColData = &c;
    if (rowTrace_ || gf().DoDebug.Active()) {
      Trace("Column No : " + std::to_string(p));
      Trace("Column Name : " + c.columnname);
      Trace("Group No : " + std::to_string(c.groupno));
      Trace("Group Heading : " + c.groupheading);
    }
    if (!stands(c)) {
      ++p;
      continue;
    }
    if (wyv::TrimView(heading(c)).empty()) {
      ++v;
      // An entry holds the first column, the first visible place, the column after the last, the
      // last visible place and the caption. p counts all columns, v only those that take a place.
      out.push_back({p, v, p + 1, v, {}});
      ++p;
      continue;
    }
    met = true;
    int m = 0, last = p;
    for (int k = p; k <= n; ++k) {
      const TColData& o = *Cols[static_cast<size_t>(k - 1)];
      if (!stands(o)) continue;
      if (heading(o) != heading(c)) break;
      ++m;
      last = k;
    }
    std::string cap = groupCaption ? RePlaceCaption("groupcaption", c.groupheading) : c.groupheading;
    // Example: column 1 has no heading, 2 and 4 share one, and 3 is hidden. Column 1 gives 1, 1,
    // 2, 1 and the group gives 2, 2, 5, 3.
    out.push_back({p, v + 1, last + 1, v + m, std::move(cap), true});
    v += m;
    p = last + 1;
  }
  return met;
}

// Joins the link's child elements as "n=v" pairs with commas. A link without any maps the column
// to itself, so custid gives "custid=:custid".
std::string TMarvoQuery::HyperlinkMap(pugi::xml_node link, const std::string& colname) const {
  std::string map;
  for (pugi::xml_node g = link.first_child(); g; g = g.next_sibling()) {
    if (g.type() != pugi::node_element) continue;
    map += g.attribute("n").as_string();
    map += '=';
    map += g.attribute("v").as_string();
    map += ',';
  }
  if (map.empty()) return colname + "=:" + colname;
  map.pop_back();
  return map;
}

// The source must equal the column name exactly, case included. Without a match a null node comes
// back, which callers can test.
pugi::xml_node TMarvoQuery::FindHyperlinkNode(const std::string& colname) {
  if (!hnode) return {};
  for (pugi::xml_node h = hnode.first_child(); h; h = h.next_sibling())
    if (h.type() == pugi::node_element && colname == h.attribute("source").as_string()) return h;
  return {};
}

// The action's name is used as the element name under "actions". Empty attributes are left out of
// the target, whereas getActionProps writes both, empty or not.
void TMarvoQuery::getActionPropsJSON(const std::string& actname, wyv::JsonNode& target) {
  pugi::xml_node actions = xml ? xml->document_element().child("actions") : pugi::xml_node();
  if (!actions) return;
  Trace("Action Name : " + actname);
  pugi::xml_node a = actions.child(actname.c_str());
  if (!a) return;
  if (std::string_view d = a.attribute("desc").as_string(); !d.empty()) target.AddString("desc", d);
  if (std::string_view ap = a.attribute("apply").as_string(); !ap.empty()) target.AddString("apply", ap);
}

void TMarvoQuery::getActionProps(const std::string& actname, pugi::xml_node anode) {
  pugi::xml_node actions = xml ? xml->document_element().child("actions") : pugi::xml_node();
  if (!actions) return;
  Trace("Action Name : " + actname);
  Trace("Action Name : " + actname);
  pugi::xml_node a = actions.child(actname.c_str());
  if (!a) return;
  auto set = [&](const char* name, const char* v) {
    // An attribute already on the node is overwritten, since appending another would leave two of
    // the same name on one element.
    pugi::xml_attribute at = anode.attribute(name);
    if (!at) at = anode.append_attribute(name);
    at = v;
  };
  set("desc", a.attribute("desc").as_string());
  set("apply", a.attribute("apply").as_string());
}

// With a cellFont node, its conditions are evaluated in document order and a match does not end
// the walk, so the column's font fields keep what was written last. Only a column without that
// node reaches the fixed font below.
std::string TMarvoQuery::ParseTextStyle(TColData& col) {
  std::string r;
  auto flag = [](bool b) { return b ? "t" : "f"; };
  if (col.cellFont) {
    for (pugi::xml_node cond = col.cellFont.first_child(); cond; cond = cond.next_sibling()) {
      if (cond.type() != pugi::node_element) continue;
      parser->Evaluate(cond.text().as_string());
      if (wyv::UpperCase(parser->Value) == "T") {
        std::string ts = cond.attribute("textstyle").as_string();
        auto field = [&](int n) { return TGeneralFunctions::GetNthString(ts, n); };
        col.fontname = field(1);
        col.fontbold = wyv::LowerCase(field(2)) == "t";
        col.fontitalic = wyv::LowerCase(field(3)) == "t";
        col.fontunderline = wyv::LowerCase(field(4)) == "t";
        col.fontcolor = field(5);
        col.fontstrike = wyv::LowerCase(field(6)) == "t";
        std::string size = field(7);
        // The order changes between input and output: for column amt the fields Serif, t, f, f,
        // clRed, f, 10 become "amt,Serif,10,t,f,f,f,clRed". A missing size is written as 8.
        r += col.columnname + "," + col.fontname + "," + (size.empty() ? "8" : size) + "," + flag(col.fontbold) + "," +
             flag(col.fontitalic) + "," + flag(col.fontunderline) + "," + flag(col.fontstrike) + "," + col.fontcolor;
      } else if (!gf().IsService) {
        // Outside the service a condition that fails puts the column back to the default style, so
        // that a style set for an earlier row does not linger.
        col.fontname.clear();
        col.fontcolor.clear();
        col.fontbold = col.fontitalic = col.fontunderline = col.fontstrike = false;
        col.fontsize = 8;
        r += col.columnname + ",,8,f,f,f,f,clBlack";
      }
    }
    return r;
  }
  if (!col.font.empty() && col.font[0] == '~')
    r = col.columnname + "," + col.fontname + "," + std::to_string(col.fontsize) + "," + flag(col.fontbold) + "," +
        flag(col.fontitalic) + "," + flag(col.fontunderline) + "," + flag(col.fontstrike) + "," + col.fontcolor;
  return r;
}
