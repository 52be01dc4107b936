// Image rows of image-list fields, on both servers: the files a row names
// are stored in the field's image table, the rows of names taken off a row
// or of deleted rows are deleted, and names from form data stay below the
// image folder. The file-list forms in memory.
#include <filesystem>
#include <fstream>
#include <set>

#include "storedb.h"

namespace {

using storetest::Rows;
using storetest::StoreDb;

// A value opening with "@img," yields only the names after its second item, and a plain list is
// just trimmed. "@img,1(caption),a.jpg,b.jpg" gives "a.jpg,b.jpg", while "@img,2.5(x)" has nothing
// after that item and gives an empty text.
TEST(StoreImageNames, FileListForms) {
  struct Case {
    const char* value;
    const char* names;
    int ats;
  } cases[] = {{" a.jpg,b.jpg ", "a.jpg,b.jpg", 0},
               {"@img,1(caption),a.jpg,b.jpg", "a.jpg,b.jpg", 1},
               {"@img,1(c),me@home.jpg", "me@home.jpg", 2},
               {"@img,2.5(x)", "", 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(TStoreData::CountAtSigns(c.value), c.ats) << c.value;
    EXPECT_EQ(TStoreData::GetImageFileNames(c.value), c.names) << c.value;
  }
  EXPECT_EQ(TStoreData::CountAtSigns("a.jpg@"), 1) << "a trailing at sign counts";
  // Where the other rows have a number this one has a word, and that raises instead of being read
  // as a file name.
  EXPECT_THROW(TStoreData::GetImageFileNames("@img,one(c),a.jpg"), EDatabaseError);
}

class StoreImages : public StoreDb {
 protected:
  void SetUp() override {
    StoreDb::SetUp();
    // A skip or fatal failure in the base only ends the base's own function, so it is tested here
    // before the first statement is sent. In that case dir stays empty, which TearDown relies on.
    if (IsSkipped() || HasFatalFailure()) return;
    const bool pg = db.dialect == "pg";
    Q("alter table S.sorder add dc1_image varchar(200)");
    Q("alter table S.sorderdet add dc2_image varchar(200)");
    // One image table per image field, named after the table "sorder" followed by the field name,
    // so dc1_image belongs to sorderdc1_image.
    for (const char* t : {"sorderdc1_image", "sorderdc2_image"})
      Q(std::string("create table S.") + t + " (recordid numeric(16), blobno integer, filename varchar(100), img " +
        (pg ? "bytea" : "longblob") + ")");
    // Each new field is put in just before the next frame's element, which makes dc1_image the end
    // of frame 1 and dc2_image the end of frame 2, the grid.
    std::string x = storetest::StructText(schema);
    x = TGeneralFunctions::FindAndReplace(
        x, "<dc2 cat=",
        "<dc1_image cat=\"field\"><a2>Images</a2><xml_datatype>Character</xml_datatype><a17>9</a17></dc1_image>"
        "<dc2 cat=");
    x = TGeneralFunctions::FindAndReplace(
        x, "<dc3 cat=",
        "<dc2_image cat=\"field\"><a2>Images</a2><xml_datatype>Character</xml_datatype><a17>6</a17></dc2_image>"
        "<dc3 cat=");
    sd = std::make_unique<TStructDef>(prov.get(), "sorder", "Sales order", "", x);
    // The schema is part of the folder name, so runs on different schemas do not share files.
    dir = std::filesystem::temp_directory_path() / ("wyvimg" + schema);
    std::filesystem::create_directories(dir / "in");
    // Each file holds "bytes of " and its own name, so its length tells which file was read: 9
    // characters plus the length of the name.
    for (const char* f : {"a.jpg", "b.jpg", "c.jpg", "s.jpg", "x.jpg", "o'brien.jpg"})
      std::ofstream(dir / "in" / f) << "bytes of " << f;
    // A real file one level above the image folder: a name leading to it must fail because of
    // where it points, not because nothing is there.
    std::ofstream(dir / "outside.jpg") << "not to be read";
  }
  void TearDown() override {
    std::error_code ec;
    // The error code overload does not throw on a file system error, so the base teardown still
    // runs.
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    StoreDb::TearDown();
  }
  std::unique_ptr<TStoreData> Store() {
    auto s = NewStore();
    s->ImgPath = (dir / "in").string() + "/";
    return s;
  }
  // A set makes the result independent of row order, but it also hides a file stored twice.
  std::set<std::string> Images(const char* table, double id) {
    std::set<std::string> r;
    for (const auto& row : Q(std::string("select filename from S.") + table + " where recordid = " + RecordIdText(id)))
      r.insert(row[0]);
    return r;
  }
  // The value held so far goes in as the old value, so a test states only the new list.
  void Set(TStoreData& s, const char* f, int row, const std::string& v) {
    s.SubmitValue(f, row, v, s.GetFieldValue(f, row), 0, 0, 0);
  }
  std::filesystem::path dir;
};

// Saves one store three times, so the second and third save must work out which names were added
// or taken off since the save before.
TEST_P(StoreImages, SavedNamesAreStoredAndRemovedNamesDeleted) {
  auto s = Store();
  FillNew(*s);
  Set(*s, "dc1_image", 1, "a.jpg,b.jpg");
  Set(*s, "dc2_image", 1, "s.jpg");
  Set(*s, "dc2_image", 2, "x.jpg");
  const double id = SaveKeep(*s);
  using Names = std::set<std::string>;
  EXPECT_EQ(Images("sorderdc1_image", id), (Names{"a.jpg", "b.jpg"}));
  EXPECT_EQ(Images("sorderdc2_image", id), (Names{"s.jpg", "x.jpg"}));
  EXPECT_EQ(One("select length(img) from S.sorderdc1_image where filename = 'b.jpg'"), "14") << "the file's bytes";
  // The same file name under record 1 shows that a deletion must match the record id as well as
  // the name.
  Q("insert into S.sorderdc1_image (recordid, blobno, filename) values (1, 1, 'a.jpg')");
  // a.jpg is taken off the header; a grid row goes with its x.jpg; the
  // name s.jpg moves from the grid to the header and stays in the grid's
  // table only where the grid still names it.
  Set(*s, "dc1_image", 1, "b.jpg,c.jpg,s.jpg");
  s->DeleteRow(2, 2);
  SaveKeep(*s);
  EXPECT_EQ(Images("sorderdc1_image", id), (Names{"b.jpg", "c.jpg", "s.jpg"}));
  EXPECT_EQ(Images("sorderdc2_image", id), (Names{"s.jpg"}));
  EXPECT_EQ(Images("sorderdc1_image", 1), (Names{"a.jpg"})) << "another record's row stays";
  // Now s.jpg leaves the header while grid row 1 still names it.
  Set(*s, "dc1_image", 1, "b.jpg,c.jpg");
  SaveKeep(*s);
  EXPECT_EQ(Images("sorderdc1_image", id), (Names{"b.jpg", "c.jpg"}));
  EXPECT_EQ(Images("sorderdc2_image", id), (Names{"s.jpg"})) << "only the first field's table loses it";
}

TEST_P(StoreImages, NamesBelowTheFolderAreKeptAndOthersFailTheSave) {
  std::filesystem::create_directories(dir / "in" / "2024");
  // This a.jpg holds 13 bytes and the one directly in the folder 14, so the length checked below
  // proves that the subfolder was followed.
  std::ofstream(dir / "in" / "2024" / "a.jpg") << "bytes of 2024";
  auto s = Store();
  FillNew(*s);
  // The platform's clients write folders with "\"; the row keeps the name.
  Set(*s, "dc1_image", 1, "2024\\a.jpg,nosuch.jpg,o'brien.jpg");
  const double id = SaveKeep(*s);
  // The missing nosuch.jpg gets no row and does not stop the save, and the quote in o'brien.jpg
  // has to survive being put into a statement.
  EXPECT_EQ(Images("sorderdc1_image", id), (std::set<std::string>{"2024\\a.jpg", "o'brien.jpg"}));
  // The pattern stops before the backslash, which the two servers read differently inside a
  // literal.
  EXPECT_EQ(One("select length(img) from S.sorderdc1_image where filename like '2024%'"), "13");
  Set(*s, "dc1_image", 1, "a.jpg");
  SaveKeep(*s);
  EXPECT_EQ(Images("sorderdc1_image", id), (std::set<std::string>{"a.jpg"})) << "the names taken off are deleted";

  const std::string outside = (dir / "outside.jpg").string();
  // Taken before the loop, since a refused save must leave neither an order nor an image row, even
  // though the valid a.jpg comes first in the list.
  const std::string saved = One("select count(*) from S.sorder"), images = One("select count(*) from S.sorderdc1_image");
  for (const std::string& bad : {std::string("..\\a.jpg"), std::string("../outside.jpg"), outside}) {
    // A new store for each name, so nothing left by a failed save reaches the next one.
    auto n = Store();
    FillNew(*n);
    Set(*n, "dc1_image", 1, "a.jpg," + bad);
    try {
      SaveKeep(*n);
      ADD_FAILURE() << "saved with " << bad;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "Image name " + bad + " leads outside the image folder");
    }
    EXPECT_EQ(One("select count(*) from S.sorder"), saved) << bad;
    EXPECT_EQ(One("select count(*) from S.sorderdc1_image"), images) << bad;
  }
}

TEST_P(StoreImages, ExternalImageFolderKeepsNoRows) {
  auto s = Store();
  // With this path set a save writes no image rows, although a.jpg does exist below ImgPath.
  s->VlxImagePath = dir.string();
  FillNew(*s);
  Set(*s, "dc1_image", 1, "a.jpg");
  const double id = SaveKeep(*s);
  EXPECT_TRUE(Images("sorderdc1_image", id).empty());
  // A row put in by hand shows that emptying the field deletes nothing either.
  Q("insert into S.sorderdc1_image (recordid, blobno, filename) values (" + RecordIdText(id) + ", 1, 'a.jpg')");
  Set(*s, "dc1_image", 1, "");
  SaveKeep(*s);
  EXPECT_EQ(Images("sorderdc1_image", id).size(), 1u);
}

// The parameter selects the server and is also used as the test's name suffix.
INSTANTIATE_TEST_SUITE_P(Engines, StoreImages, ::testing::Values("pg", "my"),
                         [](const auto& i) { return i.param; });

}  // namespace
