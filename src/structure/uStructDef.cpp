/*
 * Builds the in-memory model of one transaction structure from its XML definition and answers
 * lookups on it. Both constructors end in Load, which walks the root's children once in document
 * order and lets ApplyCodes fill the header, a frame or a field from the kCodes table. A field
 * belongs to the last "dc" node before it, so the order of the nodes carries meaning. The primary
 * table and the table list are worked out after the walk, when the records are complete. The sort
 * methods reorder flds, while the name index keeps pointing at the same records.
 */
#include "structure/uStructDef.h"

#include <algorithm>

#include "common/uVlxConvert.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"

namespace {

enum class Node { Header, Frame, Field };

// The record a table entry writes to. frame is null for the header and for a field before the
// first "dc" node, so a Field entry must not count on it.
struct Target {
  TStructDef& s;
  TFrm* frame;
  TFld* field;
};

bool IsTrue(std::string_view v) { return wyv::SameText(wyv::TrimView(v), "true"); }
// Text that is not a number counts as 0, so a bad width or order number does not stop the load.
int Int(std::string_view v) {
  int n = 0;
  return wyv::TryStrToInt(v, n) ? n : 0;
}

// Every property code the loader reads: node kind, element code, what it
// fills. Attested codes are marked "seen"; the others are this loader's own
// choice until a stored definition shows the real ones, so a change of a code
// is one edit here (and in the fixtures).
struct Code {
  Node node;
  const char* code;
  // A plain function pointer, so the lambdas in the table can capture nothing; what they change
  // must come through Target.
  void (*apply)(Target&, std::string_view);
};

// The node kind is part of the key: "a3" is the table name on a frame but the width on a field.
// Entries that compare with "True" exactly leave the flag false for "true", while IsTrue takes any
// letter case and outer blanks.
const Code kCodes[] = {
    // header
    {Node::Header, "a20", [](Target& t, std::string_view v) { t.s.HasListView = IsTrue(v); }},  // seen
    {Node::Header, "a21", [](Target& t, std::string_view v) { t.s.SchemaName = wyv::Trim(v); }},
    {Node::Header, "a22", [](Target& t, std::string_view v) { t.s.NoChange = std::string(v); }},
    {Node::Header, "a23", [](Target& t, std::string_view v) { t.s.delcontrol = wyv::Trim(v); }},
    {Node::Header, "a24", [](Target& t, std::string_view v) { t.s.TrackAllFields = IsTrue(v); }},
    {Node::Header, "a25", [](Target& t, std::string_view v) { t.s.HasImgPath = IsTrue(v); }},
    {Node::Header, "a26", [](Target& t, std::string_view v) { t.s.treetables = wyv::Trim(v); }},
    {Node::Header, "a27", [](Target& t, std::string_view v) { t.s.treeparents = wyv::Trim(v); }},
    // frame ("dc")
    {Node::Frame, "a2", [](Target& t, std::string_view v) { t.frame->Caption = std::string(v); }},  // seen
    {Node::Frame, "a6", [](Target& t, std::string_view v) { t.frame->AsGrid = v == "True"; }},  // seen, exact
    {Node::Frame, "a3", [](Target& t, std::string_view v) { t.frame->TableName = wyv::Trim(v); }},
    // field
    {Node::Field, "a2", [](Target& t, std::string_view v) { t.field->Caption = std::string(v); }},  // seen
    {Node::Field, "a13", [](Target& t, std::string_view v) { t.field->cexp = std::string(v); }},  // seen
    {Node::Field, "a8", [](Target& t, std::string_view v) { t.field->hidden = v == "True"; }},  // seen
    {Node::Field, "xml_datatype",  // seen: its first letter, lower-cased
     [](Target& t, std::string_view v) {
       // Trimmed first, so that " Character" gives "c" and not a blank; text of blanks alone gives
       // an empty type.
       v = wyv::TrimView(v);
       t.field->DataType = v.empty() ? std::string() : std::string(1, wyv::AsciiLowerChar(v[0]));
     }},
    {Node::Field, "a3", [](Target& t, std::string_view v) { t.field->Width = Int(v); }},
    {Node::Field, "a4", [](Target& t, std::string_view v) { t.field->Dec = Int(v); }},
    {Node::Field, "a5", [](Target& t, std::string_view v) { t.field->ModeofEntry = wyv::LowerCase(wyv::TrimView(v)); }},
    {Node::Field, "a9", [](Target& t, std::string_view v) { t.field->Tablename = wyv::Trim(v); }},
    {Node::Field, "a11", [](Target& t, std::string_view v) { t.field->SourceKey = IsTrue(v); }},
    {Node::Field, "a12", [](Target& t, std::string_view v) { t.field->SourceField = wyv::Trim(v); }},
    {Node::Field, "a15", [](Target& t, std::string_view v) { t.field->Sourcetable = wyv::Trim(v); }},
    {Node::Field, "a16", [](Target& t, std::string_view v) { t.field->CField = wyv::Trim(v); }},
    {Node::Field, "a17", [](Target& t, std::string_view v) { t.field->orderno = Int(v); }},
    {Node::Field, "a18", [](Target& t, std::string_view v) { t.field->ComponentType = wyv::Trim(v); }},
    {Node::Field, "a19", [](Target& t, std::string_view v) { t.field->ApplyComma = IsTrue(v); }},
    {Node::Field, "a21", [](Target& t, std::string_view v) { t.field->pwchar = v.empty() ? 0 : v[0]; }},
    {Node::Field, "a23", [](Target& t, std::string_view v) { t.field->CurDec = Int(v); }},
    {Node::Field, "a24", [](Target& t, std::string_view v) { t.field->FromList = IsTrue(v); }},
};

// "dc" + frame number + "_image": the image list of a frame.
bool IsImageListName(std::string_view lname) {
  constexpr std::string_view kTail = "_image";
  // At least one character must stand between "dc" and "_image": "dc_image" has 8 characters and
  // is refused, "dc1_image" has 9 and goes on. The length test comes first because the substr
  // calls after it rely on it.
  if (lname.size() <= 2 + kTail.size() || lname.substr(0, 2) != "dc" ||
      lname.substr(lname.size() - kTail.size()) != kTail)
    return false;
  for (char c : lname.substr(2, lname.size() - 2 - kTail.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

// Runs over the table, not over the node's children, so children with unknown codes are passed
// over and an absent code leaves the default in place.
void ApplyCodes(Node kind, pugi::xml_node n, Target t) {
  for (const Code& c : kCodes) {
    if (c.node != kind) continue;
    pugi::xml_node e = n.child(c.code);
    // An element that is there but empty is still applied: an empty a9 clears the table name a
    // field took from its frame.
    if (e) c.apply(t, e.text().get());
  }
}

// Appends a table once, qualified by the schema when there is one: schema "s" and table "t" give
// "s.t". The comparison is exact, letter case included.
void AddTable(std::string& list, const std::string& schema, const std::string& table) {
  if (table.empty()) return;
  std::string q = schema.empty() ? table : schema + "." + table;
  // The first empty item ends the list. That holds because empty table names are turned away above
  // and never leave a gap.
  for (int k = 1;; ++k) {
    std::string item = TGeneralFunctions::GetNthString(list, k);
    if (item.empty()) break;
    if (item == q) return;
  }
  list += (list.empty() ? "" : ",") + q;
}

}  // namespace

TStructDef::TStructDef(TVxProvider* provider, std::string_view pName, std::string_view pCaption,
                       std::string_view pPurpose, TXMLDocumentRef x)
    : XML(std::move(x)),
      Transid(pName),
      Caption(pCaption),
      Purpose(pPurpose),
      vxprovider(provider) {
  Load();
}

TStructDef::TStructDef(TVxProvider* provider, std::string_view pName, std::string_view pCaption,
                       std::string_view pPurpose, std::string_view xmltext)
    : Transid(pName), Caption(pCaption), Purpose(pPurpose), vxprovider(provider) {
  XML = std::make_shared<pugi::xml_document>();
  // load_buffer parses a copy of the text, so xmltext need not outlive the constructor.
  pugi::xml_parse_result r = XML->load_buffer(xmltext.data(), xmltext.size());
  if (!r)
    throw EVlxError("Invalid structure definition " + Transid + " : " + r.description());
  Load();
}

void TStructDef::Load() {
  if (!XML) return;
  pugi::xml_node root = XML->document_element();
  // The first element child is the header whatever its name or cat, so a "dc" node in that place
  // would not become a frame.
  bool header = true;
  TFrm* frame = nullptr;
  for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
    // Skips comments and text before the header test, so a leading comment is not taken for the
    // header.
    if (n.type() != pugi::node_element) continue;
    if (header) {
      header = false;
      ApplyCodes(Node::Header, n, {*this, nullptr, nullptr});
      continue;
    }
    if (wyv::SameText(n.name(), "iframes")) continue;
    std::string_view cat = n.attribute("cat").value();
    if (cat == "dc") {
      auto f = std::make_unique<TFrm>();
      f->FrameNo = static_cast<int>(frames.size()) + 1;
      f->Name = n.name();
      // The index the next field will get: after three fields have been read, the new frame starts
      // at 3.
      f->StartIndex = static_cast<int>(flds.size());
      // The frame's codes must be read now, since the fields that follow copy its AsGrid and
      // TableName.
      ApplyCodes(Node::Frame, n, {*this, f.get(), nullptr});
      // Stays valid when frames grows, because the vector moves the unique_ptr and not the TFrm
      // behind it.
      frame = f.get();
      frames.push_back(std::move(f));
    } else if (cat == "field") {
      auto fld = std::make_unique<TFld>();
      fld->FieldName = n.name();
      if (frame) {
        fld->FrameNo = frame->FrameNo;
        fld->AsGrid = frame->AsGrid;
        fld->Tablename = frame->TableName;  // unless the field names its own (or none)
        ++frame->FieldCount;
      }
      // Comes after the frame's values are copied, so the field's own codes win, and before
      // DispName and the entry mode test, which read what it fills.
      ApplyCodes(Node::Field, n, {*this, frame, fld.get()});
      fld->DispName = fld->Caption.empty() ? fld->FieldName : fld->Caption;
      if (fld->ModeofEntry == "autogenerate") HasAutoGenFields = true;
      std::string lname = wyv::LowerCase(fld->FieldName);
      // The data type is tested first, so a field of type "i" that is also named like "dc1_image"
      // is listed once, as "=i".
      if (fld->DataType == "i") {
        ImgFldList.Add(fld->FieldName + "=i");
      } else if (IsImageListName(lname)) {
        ImgFldList.Add(fld->FieldName + "=c");
      }
      // try_emplace keeps the first field of a name and ignores later ones. The pointer must be
      // taken before the next line moves fld away.
      index_.try_emplace(std::move(lname), fld.get());
      flds.push_back(std::move(fld));
    }
    // "fillgrid", "genmap", "mdmap" and unknown kinds belong to other readers.
  }
  framecount = static_cast<int>(frames.size());
  if (!frames.empty()) PrimaryTable = frames[0]->TableName;
  // Frame tables go in first and in frame order; the pass over the fields then adds just the
  // tables not yet listed.
  for (const auto& f : frames) AddTable(tables, SchemaName, f->TableName);
  for (const auto& f : flds) AddTable(tables, SchemaName, f->Tablename);
}

pFld TStructDef::GetField(std::string_view FieldName) const {
  auto it = index_.find(wyv::LowerCase(FieldName));
  return it == index_.end() ? nullptr : it->second;
}

// Scans flds instead of using index_, because positions change with a sort. An index got here
// holds only until the next one.
int TStructDef::GetFieldIndex(std::string_view FieldName) const {
  for (size_t i = 0; i < flds.size(); ++i)
    if (wyv::SameText(flds[i]->FieldName, FieldName)) return static_cast<int>(i);
  return -1;
}

// With field counts 3, 2 and 4, the second frame starts at 3 and the third at 5; the first keeps
// the value it was loaded with.
void TStructDef::MakeProperStartIndex() {
  int sum = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i > 0) frames[i]->StartIndex = sum;
    sum += frames[i]->FieldCount;
  }
}

// Fields before the first frame have FrameNo 0 and come first. Sorting does not touch the frames'
// StartIndex.
void TStructDef::SortFieldsByFrameTableOrder() {
  std::stable_sort(flds.begin(), flds.end(), [](const auto& a, const auto& b) {
    if (a->FrameNo != b->FrameNo) return a->FrameNo < b->FrameNo;
    if (int c = a->Tablename.compare(b->Tablename)) return c < 0;
    return a->orderno < b->orderno;
  });
}

void TStructDef::SortFieldsByFrameOrder() {
  std::stable_sort(flds.begin(), flds.end(), [](const auto& a, const auto& b) {
    if (a->FrameNo != b->FrameNo) return a->FrameNo < b->FrameNo;
    return a->orderno < b->orderno;
  });
}
