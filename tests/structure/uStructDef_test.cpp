// The structure model read from two stored definitions: frames and grid
// flags, field lookups without case, start indexes, and the nodes the model
// leaves to other readers.
#include "structure/uStructDef.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include "testfiles.h"

namespace {

// Checks the structure model that TStructDef builds from a definition, handed over as text or as
// an already parsed document. Each test constructs its own models, so fields swapped or frames
// altered in one do not reach another. The frames describe spans of the flat field list through
// StartIndex and FieldCount, and the lookups return either a record or its position in that list.
// Fixture text comes back empty when its file cannot be opened.
std::string Fixture(const char* name) {
  return wyvtest::ReadFixture(std::string("structure/") + name);
}

TEST(StructDef, FramesFieldsAndLookups) {
  TStructDef s(nullptr, "sorder", "Sales order", "", Fixture("sorder.xml"));
  EXPECT_EQ(s.Transid, "sorder");
  EXPECT_TRUE(s.HasListView);
  ASSERT_EQ(s.framecount, 2);
  // Fatal checks, because the lines below index both frames.
  ASSERT_EQ(s.frames.size(), 2u);
  EXPECT_EQ(s.frames[0]->FrameNo, 1);
  EXPECT_FALSE(s.frames[0]->AsGrid);
  EXPECT_TRUE(s.frames[1]->AsGrid);
  EXPECT_EQ(s.frames[1]->Name, "dc2");
  EXPECT_EQ(s.PrimaryTable, "sorder");
  EXPECT_EQ(s.SchemaName, "");
  EXPECT_EQ(s.tables, "sorder,sorderdet");
  EXPECT_TRUE(s.HasAutoGenFields);

  struct Want {
    const char* name;
    int frame;
    bool grid;
    const char* type;
    const char* disp;
    const char* table;
  };
  // Listed in the order of flds, frame 1 before frame 2; "Item" keeps the capitals of its
  // definition.
  const Want want[] = {{"docno", 1, false, "c", "Order No", "sorder"},
                       {"orderdate", 1, false, "d", "Date", "sorder"},
                       {"Item", 2, true, "c", "Item", "sorderdet"},
                       {"qty", 2, true, "n", "Quantity", "sorderdet"}};
  ASSERT_EQ(s.flds.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const TFld& f = *s.flds[i];
    EXPECT_EQ(f.FieldName, want[i].name);
    EXPECT_EQ(f.FrameNo, want[i].frame) << f.FieldName;
    EXPECT_EQ(f.AsGrid, want[i].grid) << f.FieldName;
    EXPECT_EQ(f.DataType, want[i].type) << f.FieldName;
    EXPECT_EQ(f.DispName, want[i].disp) << f.FieldName;
    EXPECT_EQ(f.Tablename, want[i].table) << f.FieldName;
  }
  pFld item = s.GetField("ITEM");
  ASSERT_NE(item, nullptr);
  // Pointers are compared, so both spellings must reach the same record, not equal copies.
  EXPECT_EQ(item, s.GetField("item"));
  EXPECT_TRUE(item->SourceKey);
  EXPECT_EQ(item->SourceField, "itemname");
  EXPECT_EQ(item->Sourcetable, "public.items");
  EXPECT_EQ(s.GetField("nosuch"), nullptr);
  // The position counts from 0 across all frames, so the fourth field gives 3; a missing name
  // gives -1 here but null from GetField.
  EXPECT_EQ(s.GetFieldIndex("QTY"), 3);
  EXPECT_EQ(s.GetFieldIndex("nosuch"), -1);
  pFld qty = s.GetField("Qty");
  EXPECT_EQ(qty->cexp, "iif(qty < 0, 0, qty)");
  EXPECT_EQ(qty->Width, 12);
  EXPECT_EQ(qty->Dec, 2);
  EXPECT_TRUE(qty->ApplyComma);
  EXPECT_FALSE(qty->hidden);
  // Not the position in flds, which is 3 for this field.
  EXPECT_EQ(qty->orderno, 2);
  EXPECT_EQ(s.GetField("docno")->ModeofEntry, "autogenerate");
  EXPECT_TRUE(s.ExprSetList.Empty());

  // Spans per frame, kept right by MakeProperStartIndex after a re-sort.
  EXPECT_EQ(s.frames[0]->StartIndex, 0);
  EXPECT_EQ(s.frames[0]->FieldCount, 2);
  EXPECT_EQ(s.frames[1]->StartIndex, 2);
  EXPECT_EQ(s.frames[1]->FieldCount, 2);
  // Only the owning pointers trade places, so the lookups must follow the new order without the
  // records moving.
  std::swap(s.flds[0], s.flds[3]);
  EXPECT_EQ(s.GetField("qty"), s.flds[0].get());  // records keep their address
  EXPECT_EQ(s.GetFieldIndex("qty"), 0);
  // The starts come from the stored counts, not from a recount of flds: frame 1 starts at 0, and
  // frame 2 at 0 + 3 = 3, replacing the 99.
  s.frames[0]->FieldCount = 3;
  s.frames[1]->StartIndex = 99;
  s.MakeProperStartIndex();
  EXPECT_EQ(s.frames[0]->StartIndex, 0);
  EXPECT_EQ(s.frames[1]->StartIndex, 3);
}

TEST(StructDef, SkippedNodesSchemaImagesAndExactGridFlag) {
  TStructDef s(nullptr, "receipt", "", "", Fixture("receipt.xml"));
  EXPECT_FALSE(s.HasListView);
  EXPECT_EQ(s.SchemaName, "acct");
  EXPECT_EQ(s.delcontrol, "cancel");
  EXPECT_EQ(s.treetables, "rctree");
  EXPECT_EQ(s.treeparents, "parentid");
  ASSERT_EQ(s.framecount, 2);  // the frame inside "iframes" is not one
  EXPECT_EQ(s.frames[0]->Caption, "Receipt");
  EXPECT_FALSE(s.frames[0]->AsGrid);  // "true" is not the grid flag "True"
  ASSERT_EQ(s.flds.size(), 4u);       // genmap, mdmap and fillgrid nodes are not fields
  pFld amount = s.GetField("amount");
  EXPECT_EQ(amount->Tablename, "rcamount");
  EXPECT_TRUE(amount->hidden);
  EXPECT_EQ(amount->pwchar, '*');
  EXPECT_EQ(amount->DataType, "n");
  EXPECT_EQ(s.GetField("photo")->Tablename, "");  // not saved
  EXPECT_EQ(s.GetField("narration")->DataType, "t");
  EXPECT_TRUE(s.GetField("narration")->AsGrid);
  // One "name=letter" entry a line, the last one also ending in CR LF.
  EXPECT_EQ(s.ImgFldList.Text(), "photo=i\r\ndc2_image=c\r\n");
  EXPECT_EQ(s.PrimaryTable, "receipt");
  // The schema prefixes each name here, while PrimaryTable stays bare.
  EXPECT_EQ(s.tables, "acct.receipt,acct.rcline,acct.rcamount");
  EXPECT_FALSE(s.HasAutoGenFields);
}

TEST(StructDef, EmptyAndMalformedDefinitions) {
  auto doc = std::make_shared<pugi::xml_document>();
  doc->load_string("<nosuch/>");
  TStructDef empty(nullptr, "nosuch", "", "", doc);
  EXPECT_EQ(empty.framecount, 0);
  EXPECT_TRUE(empty.flds.empty());
  EXPECT_EQ(empty.PrimaryTable, "");
  // The model holds the caller's document itself, not a copy.
  EXPECT_EQ(empty.XML, doc);
  // A null document still gives a usable model whose lookups find nothing.
  TStructDef none(nullptr, "x", "", "", TXMLDocumentRef());
  EXPECT_EQ(none.GetField("a"), nullptr);
  // Text that does not parse raises, unlike the well-formed root without content above.
  EXPECT_THROW(TStructDef(nullptr, "bad", "", "", std::string_view("<a><b></a>")), EVlxError);
  // Only "dc" + a frame number + "_image" names a frame's image list.
  TStructDef names(nullptr, "names", "", "", std::string_view(
      "<t><t cat=\"tstruct\"/><dc1 cat=\"dc\"/>"
      "<dc12_image cat=\"field\"/><dcx_image cat=\"field\"/><DC1_Image cat=\"field\"/>"
      "<dc_image cat=\"field\"/><dc1_images cat=\"field\"/></t>"));
  // Case is ignored in matching but kept in the entry, and dc12_image counts although no frame 12
  // is defined. The others fail on a letter for the number, no number, or a trailing "s".
  EXPECT_EQ(names.ImgFldList.Text(), "dc12_image=c\r\nDC1_Image=c\r\n");
}

}  // namespace
