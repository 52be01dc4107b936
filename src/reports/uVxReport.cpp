/*
 * Holds a report template as a tree of objects and moves it between XML and memory. Loading parses
 * the text, makes an object for each known element and lets its LoadProps read the attributes;
 * saving walks the same tree through SaveProps. What the reader does not know is kept, unknown
 * elements as copied nodes and unknown attributes as name and value pairs, and is written back on
 * saving. Each object is owned by its parent's Children or by roots_, and the raw pointers handed
 * out last only as long as the tree. Bad values throw during loading, and LoadFromStream turns
 * that into a message in Errors and an empty report.
 */
#include "reports/uVxReport.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <sstream>

#include "common/uFileUtils.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"

namespace wyv {

namespace {

constexpr std::string_view kRoot = "vxreport";

// to_chars gives the shortest text that reads back as the same double and ignores the locale, so
// 0.1 becomes "0.1" and a decimal comma cannot get into a file. The 64 characters are more than a
// double needs.
std::string NumText(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

[[noreturn]] void BadValue(const TVxObject& o, std::string_view attr, std::string_view value) {
  throw EVlxError("Object '" + o.Name + "': '" + std::string(attr) + "' is not a number ('" +
                  std::string(value) + "').");
}

// A missing attribute takes def, but one that is present must be a number from its first character
// to its last. "12px" stops from_chars before the end and throws, as do an empty value, a leading
// blank, "10.5" read as int and a number out of T's range.
template <class T>
T NumberAttr(const TVxObject& o, const pugi::xml_node& n, const char* attr, T def) {
  pugi::xml_attribute a = n.attribute(attr);
  if (!a) return def;
  std::string_view s = a.value();
  T v{};
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) BadValue(o, attr, s);
  return v;
}
double NumAttr(const TVxObject& o, const pugi::xml_node& n, const char* attr, double def) {
  return NumberAttr<double>(o, n, attr, def);
}
int IntAttr(const TVxObject& o, const pugi::xml_node& n, const char* attr, int def) {
  return NumberAttr<int>(o, n, attr, def);
}

// Unlike the number attributes this does not throw: a present value other than "1" or "true" (any
// case) reads as false, even where def is true.
bool BoolAttr(const pugi::xml_node& n, const char* attr, bool def) {
  pugi::xml_attribute a = n.attribute(attr);
  if (!a) return def;
  std::string_view s = a.value();
  return s == "1" || SameText(s, "true");
}

std::string StrAttr(const pugi::xml_node& n, const char* attr, std::string_view def) {
  pugi::xml_attribute a = n.attribute(attr);
  return a ? std::string(a.value()) : std::string(def);
}

// Non-default values only, so a file holds what its designer set.
void PutNum(pugi::xml_node& n, const char* attr, double v, double def) {
  // def has to be the default that the matching LoadProps uses. If the two differ, a value equal
  // to def is left out here and comes back as something else.
  if (v != def) n.append_attribute(attr) = NumText(v).c_str();
}
void PutInt(pugi::xml_node& n, const char* attr, int v, int def) {
  if (v != def) n.append_attribute(attr) = std::to_string(v).c_str();
}
void PutBool(pugi::xml_node& n, const char* attr, bool v, bool def) {
  if (v != def) n.append_attribute(attr) = v ? "1" : "0";
}
// An empty string is written when the default is not empty: an empty halign is saved as halign=""
// and StrAttr reads it back as empty, not as "left".
void PutStr(pugi::xml_node& n, const char* attr, const std::string& v, std::string_view def) {
  if (v != def) n.append_attribute(attr) = v.c_str();
}

bool OneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string VxBase64(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the zero that
  // EVP_EncodeBlock puts at the end. 4 bytes need 4 * 2 + 1 = 9, and the resize to n leaves 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Blanks and line breaks may stand anywhere in the text and are taken out first; what remains must
// come in groups of four. Empty text is valid and gives empty bytes. After false, out holds
// nothing usable.
bool VxBase64Decode(std::string_view text, std::string& out) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean.push_back(c);
  if (clean.size() % 4 != 0) return false;
  out.assign(clean.size() / 4 * 3 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return false;
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (!clean.empty() && clean.back() == '=') --len;
  // "TQ==" decodes to n = 3; both checks apply and leave the single byte "M". With one "=" only
  // the first applies and two bytes remain.
  if (clean.size() >= 2 && clean[clean.size() - 2] == '=') --len;
  out.resize(len);
  return true;
}

namespace {

// Adds the object's name to the failure. The exception ends the whole load, since LoadFromStream
// catches it and clears the report.
std::string Base64Decode(const TVxObject& o, std::string_view text) {
  std::string out;
  if (!VxBase64Decode(text, out)) throw EVlxError("Object '" + o.Name + "': the picture data is not base64.");
  return out;
}

// The names must mirror VxKindElement, which supplies them on saving, or a saved object would come
// back as unknown. The match is case-sensitive. Null tells LoadObject to keep the element as a
// TVxUnknown.
std::unique_ptr<TVxObject> MakeObject(std::string_view element) {
  if (element == "datapage") return std::make_unique<TVxDataPage>();
  if (element == "query") return std::make_unique<TVxQuery>();
  if (element == "page") return std::make_unique<TVxPage>();
  if (element == "band") return std::make_unique<TVxBand>();
  if (element == "memo") return std::make_unique<TVxMemo>(TVxObjKind::Memo);
  if (element == "rich") return std::make_unique<TVxMemo>(TVxObjKind::Rich);
  if (element == "html") return std::make_unique<TVxHtmlView>();
  if (element == "picture") return std::make_unique<TVxPicture>();
  return nullptr;
}

// Loading, the search for extra attributes and saving all ask this, so they agree on who owns
// left, top, width and height. On other kinds, such as a query, these names are kept as extra
// attributes unless KnowsAttr claims them.
bool HasGeometry(TVxObjKind k) {
  return k == TVxObjKind::Band || k == TVxObjKind::Memo || k == TVxObjKind::Rich ||
         k == TVxObjKind::Html || k == TVxObjKind::Picture;
}

// Declared ahead because LoadObject and LoadChildren call each other.
void LoadChildren(TVxObject* parent, const pugi::xml_node& n,
                  std::vector<std::unique_ptr<TVxObject>>& into);

std::unique_ptr<TVxObject> LoadObject(TVxObject* parent, const pugi::xml_node& n) {
  std::unique_ptr<TVxObject> o = MakeObject(n.name());
  if (!o) {
    auto u = std::make_unique<TVxUnknown>();
    // Copies the element with everything below it, because the parsed document is a local of
    // LoadFromStream and is gone after the load. The element's children do not become objects, so
    // AllObjects does not list them.
    u->Copy.append_copy(n);
    u->Name = n.attribute("name").value();
    u->Parent = parent;
    return u;
  }
  o->Parent = parent;
  // The name is set before any number is read, since BadValue puts it in its message.
  o->Name = n.attribute("name").value();
  if (HasGeometry(o->Kind)) {
    o->Left = NumAttr(*o, n, "left", 0);
    o->Top = NumAttr(*o, n, "top", 0);
    o->Width = NumAttr(*o, n, "width", 0);
    o->Height = NumAttr(*o, n, "height", 0);
  }
  o->LoadProps(n);
  if (o->HasText()) o->SetText(n.text().get());
  for (pugi::xml_attribute a : n.attributes()) {
    std::string_view an = a.name();
    // What is neither read by LoadProps nor part of the geometry goes to ExtraAttrs. An attribute
    // that LoadProps reads must also be named in KnowsAttr; otherwise SaveObject writes it twice,
    // once from SaveProps and once from here.
    if (an == "name" || o->KnowsAttr(an)) continue;
    if (HasGeometry(o->Kind) && OneOf(an, {"left", "top", "width", "height"})) continue;
    o->ExtraAttrs.emplace_back(a.name(), a.value());
  }
  LoadChildren(o.get(), n, o->Children);
  return o;
}

void LoadChildren(TVxObject* parent, const pugi::xml_node& n,
                  std::vector<std::unique_ptr<TVxObject>>& into) {
  for (pugi::xml_node c : n.children()) {
    if (c.type() != pugi::node_element) continue;
    // Elements the parent claims through OwnsChild do not become objects. Its LoadProps and
    // SaveProps have to handle them, or they are lost on saving. At the root there is no parent to
    // ask.
    if (parent && parent->OwnsChild(c.name())) continue;
    into.push_back(LoadObject(parent, c));
  }
}

// The counterpart of LoadObject. Unknown elements go out as the copy taken on loading; the rest
// are rebuilt, so their attributes follow the order used here and not that of the file they came
// from.
void SaveObject(const TVxObject& o, pugi::xml_node& parent) {
  if (o.Kind == TVxObjKind::Unknown) {
    parent.append_copy(static_cast<const TVxUnknown&>(o).Copy.first_child());
    return;
  }
  pugi::xml_node n = parent.append_child(std::string(VxKindElement(o.Kind)).c_str());
  n.append_attribute("name") = o.Name.c_str();
  o.SaveProps(n);
  if (HasGeometry(o.Kind)) {
    PutNum(n, "left", o.Left, 0);
    PutNum(n, "top", o.Top, 0);
    PutNum(n, "width", o.Width, 0);
    PutNum(n, "height", o.Height, 0);
  }
  for (const auto& [k, v] : o.ExtraAttrs) n.append_attribute(k.c_str()) = v.c_str();
  if (o.HasText()) {
    std::string t = o.GetText();
    // An empty text adds no node and reads back the same, because the text of an element without
    // one is empty.
    if (!t.empty()) n.append_child(pugi::node_pcdata).set_value(t.c_str());
  }
  for (const auto& c : o.Children) SaveObject(*c, n);
}

// Lists a parent before its children, in document order. FindObject relies on this order when
// names repeat.
void Walk(const std::vector<std::unique_ptr<TVxObject>>& list, std::vector<TVxObject*>& out) {
  for (const auto& o : list) {
    out.push_back(o.get());
    Walk(o->Children, out);
  }
}

// Bold and italic give "bold,italic". A plain font gives an empty string, which PutStr then leaves
// out of the file.
std::string FontStyleText(const TVxFont& f) {
  std::string s;
  auto add = [&](bool on, const char* w) {
    if (!on) return;
    if (!s.empty()) s += ',';
    s += w;
  };
  add(f.Bold, "bold");
  add(f.Italic, "italic");
  add(f.Underline, "underline");
  add(f.Strike, "strike");
  return s;
}

}  // namespace

std::string_view VxKindElement(TVxObjKind k) {
  switch (k) {
    case TVxObjKind::DataPage: return "datapage";
    case TVxObjKind::Query: return "query";
    case TVxObjKind::Page: return "page";
    case TVxObjKind::Band: return "band";
    case TVxObjKind::Memo: return "memo";
    case TVxObjKind::Rich: return "rich";
    case TVxObjKind::Html: return "html";
    case TVxObjKind::Picture: return "picture";
    // An unknown object has no element name here. SaveObject handles that kind before it asks,
    // since an empty name would make a broken element.
    case TVxObjKind::Unknown: break;
  }
  return {};
}

std::string VxForeignTemplateMessage(std::string_view reason) {
  return "The report template is not in this service's template format (" + std::string(reason) +
         ").";
}

// ------------------------------------------------------------ objects

TVxBand* TVxObject::ParentBand() const {
  // The search starts at the parent, so a band does not find itself, and it stops at the nearest
  // band. Null means the object lies in none.
  for (TVxObject* p = Parent; p; p = p->Parent)
    if (p->Kind == TVxObjKind::Band) return static_cast<TVxBand*>(p);
  return nullptr;
}

TVxPage* TVxObject::ParentPage() const {
  for (TVxObject* p = Parent; p; p = p->Parent)
    if (p->Kind == TVxObjKind::Page) return static_cast<TVxPage*>(p);
  return nullptr;
}

// The base claims nothing, so for a kind without its own version the attributes other than the
// name and the geometry are kept as extras.
bool TVxObject::KnowsAttr(std::string_view) const { return false; }

void TVxQuery::LoadProps(const pugi::xml_node& n) {
  QueryKind = StrAttr(n, "kind", "dbx");
  SQL = n.child("sql").text().get();
  for (pugi::xml_node p : n.children("param")) {
    TVxParam prm;
    prm.Name = p.attribute("name").value();
    prm.DataType = p.attribute("type").value();
    prm.Expression = p.attribute("expression").value();
    // HasValue tells a missing value from an empty one: value="" sets it with an empty Value, and
    // SaveProps then writes value="" again.
    prm.HasValue = static_cast<bool>(p.attribute("value"));
    prm.Value = p.attribute("value").value();
    // Params is added to and not cleared first, so this expects a newly made object, as LoadObject
    // provides.
    Params.push_back(std::move(prm));
  }
}

void TVxQuery::SaveProps(pugi::xml_node& n) const {
  n.append_attribute("kind") = QueryKind.c_str();
  if (!SQL.empty()) n.append_child("sql").text().set(SQL.c_str());
  for (const TVxParam& p : Params) {
    pugi::xml_node c = n.append_child("param");
    c.append_attribute("name") = p.Name.c_str();
    if (!p.DataType.empty()) c.append_attribute("type") = p.DataType.c_str();
    if (!p.Expression.empty()) c.append_attribute("expression") = p.Expression.c_str();
    if (p.HasValue) c.append_attribute("value") = p.Value.c_str();
  }
}

bool TVxQuery::KnowsAttr(std::string_view name) const { return name == "kind"; }

// Returns the index of the first field whose name matches in any case, or -1 when there is none.
int TVxQuery::FindField(std::string_view name) const {
  for (std::size_t i = 0; i < Fields.size(); ++i)
    if (SameText(Fields[i].Name, name)) return static_cast<int>(i);
  return -1;
}

// Each entry is a code with its width and height in millimetres. For a code not listed, out stays
// as it was.
bool VxPaperOfCode(int code, TVxPaper& out) {
  static constexpr TVxPaper kPapers[] = {{9, 210, 297},     {11, 148, 210},  {1, 215.9, 279.4},
                                         {5, 215.9, 355.6}, {7, 184.15, 266.7}, {4, 431.8, 279.4}};
  for (const TVxPaper& p : kPapers)
    if (p.Code == code) {
      out = p;
      return true;
    }
  return false;
}

// A code that is not in the table is still stored, while the page keeps its current width and
// height. Code 11 after code 9 changes 210 x 297 to 148 x 210.
void TVxPage::SetPaperSize(int code) {
  PaperSize = code;
  TVxPaper p;
  if (VxPaperOfCode(code, p)) {
    PaperWidth = p.Width;
    PaperHeight = p.Height;
  }
}

void TVxPage::LoadProps(const pugi::xml_node& n) {
  PaperSize = IntAttr(*this, n, "papersize", 9);
  // Width and height come from their own attributes and not from the code, so a size that differs
  // from the code's table entry survives loading.
  PaperWidth = NumAttr(*this, n, "paperwidth", 210);
  PaperHeight = NumAttr(*this, n, "paperheight", 297);
  LeftMargin = NumAttr(*this, n, "leftmargin", 10);
  RightMargin = NumAttr(*this, n, "rightmargin", 10);
  TopMargin = NumAttr(*this, n, "topmargin", 10);
  BottomMargin = NumAttr(*this, n, "bottommargin", 10);
}

void TVxPage::SaveProps(pugi::xml_node& n) const {
  // Paper attributes always, so a reader sees the page size.
  n.append_attribute("papersize") = std::to_string(PaperSize).c_str();
  n.append_attribute("paperwidth") = NumText(PaperWidth).c_str();
  n.append_attribute("paperheight") = NumText(PaperHeight).c_str();
  PutNum(n, "leftmargin", LeftMargin, 10);
  PutNum(n, "rightmargin", RightMargin, 10);
  PutNum(n, "topmargin", TopMargin, 10);
  PutNum(n, "bottommargin", BottomMargin, 10);
}

bool TVxPage::KnowsAttr(std::string_view name) const {
  return OneOf(name, {"papersize", "paperwidth", "paperheight", "leftmargin", "rightmargin",
                      "topmargin", "bottommargin"});
}

void TVxBand::LoadProps(const pugi::xml_node& n) {
  BandKind = StrAttr(n, "kind", "");
  Stretched = BoolAttr(n, "stretched", false);
  KeepHeader = BoolAttr(n, "keepheader", false);
  RowCount = IntAttr(*this, n, "rowcount", 0);
  DataSet = StrAttr(n, "dataset", "");
}

void TVxBand::SaveProps(pugi::xml_node& n) const {
  n.append_attribute("kind") = BandKind.c_str();
  PutBool(n, "stretched", Stretched, false);
  PutBool(n, "keepheader", KeepHeader, false);
  PutInt(n, "rowcount", RowCount, 0);
  PutStr(n, "dataset", DataSet, "");
}

bool TVxBand::KnowsAttr(std::string_view name) const {
  return OneOf(name, {"kind", "stretched", "keepheader", "rowcount", "dataset"});
}

// Joins without a final line end, so SetText gets the same lines back: "a" and "" give "a\n",
// which splits into "a" and "" again. A single empty line gives empty text and comes back as no
// lines.
std::string TVxMemo::GetText() const {
  std::string s;
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    if (i) s += '\n';
    s += Lines[i];
  }
  return s;
}

void TVxMemo::SetText(std::string_view s) {
  Lines.clear();
  if (s.empty()) return;
  std::size_t from = 0;
  for (;;) {
    std::size_t nl = s.find('\n', from);
    // Without a further line end the count is npos, which takes the rest of the text. After a
    // final "\n" the rest is empty and still becomes a line.
    std::string_view line = s.substr(from, nl == std::string_view::npos ? nl : nl - from);
    // Takes the "\r" of a Windows line end away: "a\r\nb" gives "a" and "b". The parser leaves
    // these in place, so they do reach this point.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
}

void TVxMemo::LoadProps(const pugi::xml_node& n) {
  HAlign = StrAttr(n, "halign", "left");
  Align = StrAttr(n, "align", "none");
  StretchMode = StrAttr(n, "stretchmode", "none");
  ShiftMode = StrAttr(n, "shiftmode", "always");
  Frame = StrAttr(n, "frame", "");
  DisplayFormatKind = StrAttr(n, "formatkind", "");
  DisplayFormat = StrAttr(n, "format", "");
  AutoWidth = BoolAttr(n, "autowidth", false);
  ExprDelimiters = StrAttr(n, "delimiters", "");
  Font.Name = StrAttr(n, "font", "Tahoma");
  Font.Size = IntAttr(*this, n, "fontsize", 10);
  // Without the attribute the colour the font was created with stays. A colour that cannot be read
  // throws, as a bad number does.
  if (pugi::xml_attribute c = n.attribute("fontcolor")) {
    if (!TryStringToColor(c.value(), Font.Color))
      throw EVlxError("Object '" + Name + "': '" + c.value() + "' is not a colour.");
  }
  // Words are searched for inside the lower-cased text, so their order and separator do not
  // matter: "Italic; Bold" sets both. Words other than these four are not kept.
  std::string style = LowerCase(StrAttr(n, "fontstyle", ""));
  Font.Bold = style.find("bold") != std::string::npos;
  Font.Italic = style.find("italic") != std::string::npos;
  Font.Underline = style.find("underline") != std::string::npos;
  Font.Strike = style.find("strike") != std::string::npos;
}

void TVxMemo::SaveProps(pugi::xml_node& n) const {
  PutStr(n, "halign", HAlign, "left");
  PutStr(n, "align", Align, "none");
  PutStr(n, "stretchmode", StretchMode, "none");
  PutStr(n, "shiftmode", ShiftMode, "always");
  PutStr(n, "frame", Frame, "");
  PutStr(n, "formatkind", DisplayFormatKind, "");
  PutStr(n, "format", DisplayFormat, "");
  PutBool(n, "autowidth", AutoWidth, false);
  PutStr(n, "delimiters", ExprDelimiters, "");
  PutStr(n, "font", Font.Name, "Tahoma");
  PutInt(n, "fontsize", Font.Size, 10);
  if (Font.Color != clBlack) n.append_attribute("fontcolor") = ColorToString(Font.Color).c_str();
  PutStr(n, "fontstyle", FontStyleText(Font), "");
}

bool TVxMemo::KnowsAttr(std::string_view name) const {
  return OneOf(name, {"halign", "align", "stretchmode", "shiftmode", "frame", "formatkind", "format",
                      "autowidth", "delimiters", "font", "fontsize", "fontcolor", "fontstyle"});
}

void TVxHtmlView::LoadProps(const pugi::xml_node& n) { Align = StrAttr(n, "align", "none"); }
void TVxHtmlView::SaveProps(pugi::xml_node& n) const { PutStr(n, "align", Align, "none"); }
bool TVxHtmlView::KnowsAttr(std::string_view name) const { return name == "align"; }

void TVxPicture::LoadProps(const pugi::xml_node& n) {
  DataField = StrAttr(n, "datafield", "");
  Align = StrAttr(n, "align", "none");
  Visible = BoolAttr(n, "visible", true);
  // The element's text is the picture in base64. An element without text gives empty Bytes, and
  // SaveProps then writes no text.
  Bytes = Base64Decode(*this, n.text().get());
}

void TVxPicture::SaveProps(pugi::xml_node& n) const {
  PutStr(n, "datafield", DataField, "");
  PutStr(n, "align", Align, "none");
  PutBool(n, "visible", Visible, true);
  if (!Bytes.empty()) n.append_child(pugi::node_pcdata).set_value(VxBase64(Bytes).c_str());
}

bool TVxPicture::KnowsAttr(std::string_view name) const {
  return OneOf(name, {"datafield", "align", "visible"});
}

// ------------------------------------------------------------ report

TVxReport::TVxReport() = default;
TVxReport::~TVxReport() = default;

// Destroys the objects, so pointers from FindObject, Pages or the Create methods are dangling
// afterwards. Errors is left alone and keeps the messages of earlier loads.
void TVxReport::Clear() {
  DataSets.clear();
  roots_.clear();
  rootExtras_.clear();
  version_ = "1";
}

// Replaces the current report. The old content goes before parsing starts, so a false result
// leaves an empty tree whatever the reason, with the message added to Errors.
bool TVxReport::LoadFromStream(std::string_view text) {
  Clear();
  pugi::xml_document doc;
  // Texts keep their line ends and a text of blanks only stays.
  unsigned opts = (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single;
  pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), opts, pugi::encoding_utf8);
  if (!r) {
    Errors.push_back(VxForeignTemplateMessage(r.description()));
    return false;
  }
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != kRoot) {
    Errors.push_back(VxForeignTemplateMessage(root.name()));
    return false;
  }
  try {
    version_ = StrAttr(root, "version", "1");
    for (pugi::xml_attribute a : root.attributes())
      if (std::string_view(a.name()) != "version") rootExtras_.emplace_back(a.name(), a.value());
    LoadChildren(nullptr, root, roots_);
  } catch (const std::exception& e) {
    // Removes the objects built before the bad value, so that no half-loaded template can be used
    // or saved.
    Clear();
    Errors.push_back(e.what());
    return false;
  }
  return true;
}

bool TVxReport::LoadFromFile(const std::filesystem::path& p) {
  std::optional<std::string> text = ReadWholeFile(p);
  if (!text) {
    // An unreadable file also empties the report, so callers find the same state as after a failed
    // parse.
    Clear();
    Errors.push_back("Cannot open file \"" + p.string() + "\".");
    return false;
  }
  return LoadFromStream(*text);
}

std::string TVxReport::SaveToString() const {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = doc.append_child(std::string(kRoot).c_str());
  root.append_attribute("version") = version_.c_str();
  // The version and the root's other attributes go back as they were loaded; the version is "1"
  // for a report that was not loaded.
  for (const auto& [k, v] : rootExtras_) root.append_attribute(k.c_str()) = v.c_str();
  for (const auto& o : roots_) SaveObject(*o, root);
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
  return out.str();
}

void TVxReport::SaveToFile(const std::filesystem::path& p) const { WriteFileAside(p, SaveToString()); }

std::vector<TVxObject*> TVxReport::AllObjects() const {
  std::vector<TVxObject*> out;
  Walk(roots_, out);
  return out;
}

// Goes through the tree on each call and returns the first match in document order, ignoring case.
// Objects without a name are not matched, even by an empty name.
TVxObject* TVxReport::FindObject(std::string_view name) const {
  for (TVxObject* o : AllObjects())
    if (!o->Name.empty() && SameText(o->Name, name)) return o;
  return nullptr;
}

// Looks at the top level only; a page nested in another object is not listed.
std::vector<TVxPage*> TVxReport::Pages() const {
  std::vector<TVxPage*> out;
  for (const auto& o : roots_)
    if (o->Kind == TVxObjKind::Page) out.push_back(static_cast<TVxPage*>(o.get()));
  return out;
}

// The page is found by the name "Data" and then checked for its kind, so a data page under another
// name is not returned.
TVxDataPage* TVxReport::DataPage() const {
  TVxObject* o = FindObject("Data");
  return o && o->Kind == TVxObjKind::DataPage ? static_cast<TVxDataPage*>(o) : nullptr;
}

// Gives the lowest free number: with Memo1 and Memo3 present the result is Memo2. Names compare
// without case, and those of unknown elements count as used.
std::string TVxReport::UniqueName(std::string_view word) const {
  std::vector<TVxObject*> all = AllObjects();
  for (int n = 1;; ++n) {
    std::string name = std::string(word) + std::to_string(n);
    bool used = std::any_of(all.begin(), all.end(),
                            [&](const TVxObject* o) { return SameText(o->Name, name); });
    if (!used) return name;
  }
}

namespace {
template <class T>
T* Adopt(TVxObject* parent, std::vector<std::unique_ptr<TVxObject>>& into, std::unique_ptr<T> o,
         std::string name) {
  o->Name = std::move(name);
  o->Parent = parent;
  // Taken before the move empties o. The pointer stays good when the vector grows, because that
  // moves the owners and not the objects.
  T* raw = o.get();
  into.push_back(std::move(o));
  return raw;
}
}  // namespace

TVxPage* TVxReport::CreatePage() {
  return Adopt(nullptr, roots_, std::make_unique<TVxPage>(), UniqueName("Page"));
}

TVxDataPage* TVxReport::CreateDataPage() {
  // The first data page must be called "Data" for DataPage to find it. Further ones are numbered,
  // starting with Data1 if that is free.
  return Adopt(nullptr, roots_, std::make_unique<TVxDataPage>(),
               DataPage() ? UniqueName("Data") : std::string("Data"));
}

// The page has to belong to this report: UniqueName searches this tree only, and a band in another
// report could repeat a name there.
TVxBand* TVxReport::CreateBand(TVxPage& page, std::string_view bandKind) {
  auto b = std::make_unique<TVxBand>();
  b->BandKind = bandKind;
  return Adopt(&page, page.Children, std::move(b), UniqueName("Band"));
}

TVxMemo* TVxReport::CreateMemo(TVxBand& band) {
  return Adopt(&band, band.Children, std::make_unique<TVxMemo>(), UniqueName("Memo"));
}

TVxHtmlView* TVxReport::CreateHtml(TVxBand& band) {
  return Adopt(&band, band.Children, std::make_unique<TVxHtmlView>(), UniqueName("Html"));
}

TVxPicture* TVxReport::CreatePicture(TVxBand& band) {
  return Adopt(&band, band.Children, std::make_unique<TVxPicture>(), UniqueName("Picture"));
}

TVxQuery* TVxReport::CreateQuery(TVxDataPage& data, std::string_view name, std::string_view kind) {
  auto q = std::make_unique<TVxQuery>();
  q->QueryKind = kind;
  // A wanted name is kept when it is free. An empty name, or one that an object already has in any
  // case, is replaced by Query1 or the next free number.
  std::string n = name.empty() || FindObject(name) ? UniqueName("Query") : std::string(name);
  return Adopt(&data, data.Children, std::move(q), std::move(n));
}

std::string TVxReport::ErrorText() const {
  std::string s;
  for (std::size_t i = 0; i < Errors.size(); ++i) {
    if (i) s += '\n';
    s += Errors[i];
  }
  return s;
}

}  // namespace wyv
