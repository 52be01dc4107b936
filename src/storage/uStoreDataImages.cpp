// The image rows of image-list fields ("dc" + frame + "_image"): the files a
// row names are stored in the field's image table on save; the rows of
// names taken off a row, or of rows deleted since load, are deleted. Names
// come from form data: each must name a file below ImgPath ("\" counts as a
// separator), or the save fails.
#include <filesystem>
#include <string>
#include <vector>

#include "common/uFileUtils.h"
#include "common/uGeneralFunctions.h"
#include "common/uVlxConvert.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "metadata/uVxDialect.h"
#include "metadata/uVxProvider.h"
#include "storage/uStoreData.h"

namespace {

// The comma items of a list up to its first empty item.
std::vector<std::string> Names(const std::string& list) {
  std::vector<std::string> r;
  for (std::string_view v : wyv::SplitFields(list, ",")) {
    std::string item = wyv::Trim(v);
    if (item.empty()) break;
    r.push_back(std::move(item));
  }
  return r;
}

}  // namespace

bool TStoreData::ImagesKept() const {
  return VlxImagePath.empty() && structdef && !structdef->HasImgPath;
}

std::string TStoreData::ImageTable(std::string_view FieldName) const {
  const std::string t = Table(fTransType + std::string(FieldName));
  if (!wyv::IsSqlIdentifier(t)) throw EDatabaseError("Invalid image table name " + t);
  return t;
}

int TStoreData::CountAtSigns(std::string_view Value) {
  int n = 0;
  for (char c : Value) n += c == '@';
  return n;
}

// "@" + name + "," + number + "(" + text + ")" + "," + file list gives the
// file list; a value without at signs is the list itself.
std::string TStoreData::GetImageFileNames(std::string_view Value) {
  const int n = CountAtSigns(Value);
  if (n == 0) return wyv::Trim(Value);
  std::string S(Value);
  std::size_t P = std::string::npos;
  for (int k = 0; k < n; ++k) {
    const std::size_t comma = S.find(','), paren = S.find('(');
    const std::string num =
        comma != std::string::npos && paren != std::string::npos && paren > comma ? S.substr(comma + 1, paren - comma - 1)
                                                                                    : std::string();
    double ignored = 0;
    if (!wyv::TryStrToFloat(wyv::Trim(num), ignored))
      throw EDatabaseError("'" + num + "' is not a valid floating point value");
    P = S.find(')');
    const std::size_t at = S.find('@');
    S = at == std::string::npos ? std::string() : S.substr(at);
  }
  // P + 2 in text positions from 1: the character after ")" and its ",".
  if (P == std::string::npos || P + 2 > S.size()) return "";
  return wyv::Trim(S.substr(P + 2));
}

void TStoreData::SaveImageFiles(int Index) {
  if (Index < 0 || Index >= static_cast<int>(FieldList_.size())) return;
  const TFieldRec R = FieldList_[Index];
  if (ImgPath.empty() || wyv::Trim(R.Value).empty() || !ImagesKept()) return;
  TVxProvider* p = structdef->vxprovider;
  if (!p) return;
  const std::string table = ImageTable(R.FieldName);
  std::string folder = ImgPath;
  if (folder.back() != '/') folder += '/';
  // Every name is checked before any image is stored.
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  for (const std::string& name : Names(GetImageFileNames(R.Value))) {
    try {
      files.emplace_back(name, wyv::ConfinePath(ImgPath, name));
    } catch (const std::exception&) {
      throw EDatabaseError("Image name " + name + " leads outside the image folder");
    }
  }
  for (const auto& [name, file] : files) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) continue;  // no file: nothing to store
    // The row keeps the name as the form gives it: the deletes match that.
    p->SaveImage(folder, name, table, LastSavedRecordId);
  }
}

void TStoreData::DeleteImageRow(const std::string& table, const std::string& name) {
  TXDS& w = SeqWrite("delete from " + table + " where recordid = :rid and filename = :fn");
  w.parambyname("rid").AsString(RecordIdText(LastSavedRecordId));
  w.parambyname("fn").AsString(name);
  w.execsql();
}

void TStoreData::DeleteImages() {
  if (!ImagesKept()) return;
  for (int k = 0; k < structdef->ImgFldList.Count(); ++k) {
    if (structdef->ImgFldList.ValueFromIndex(k) == "i") continue;
    const std::string name = structdef->ImgFldList.Names(k);
    TFld* F = structdef->GetField(name);
    if (!F) continue;
    fld = F;
    std::vector<std::string> old, current;
    for (int r = 1, n = GetRowCount(F->FrameNo); r <= n; ++r) {
      for (auto& v : Names(GetOldValue(name, r))) old.push_back(std::move(v));
      for (auto& v : Names(GetFieldValue(name, r))) current.push_back(std::move(v));
    }
    for (const std::string& c : current)
      for (auto it = old.begin(); it != old.end(); ++it)
        if (wyv::SameText(*it, c)) {
          old.erase(it);
          break;
        }
    if (old.empty()) continue;
    const std::string table = ImageTable(name);
    for (const std::string& o : old) DeleteImageRow(table, o);
  }
  DeleteRemovedRowImages();
}

void TStoreData::DeleteRemovedRowImages() {
  for (std::size_t i = 0; i < FieldList_.size(); ++i) {
    const TFieldRec& e = FieldList_[i];
    if (e.RowNo != -1 || e.OldRow == 0) continue;
    const std::string field = "dc" + std::to_string(e.FrameNo) + "_image";
    if (wyv::LowerCase(e.FieldName) != field) continue;
    const std::vector<std::string> names = Names(e.OldValue);
    if (names.empty()) continue;
    const std::string table = ImageTable(field);
    for (const std::string& n : names) DeleteImageRow(table, n);
  }
}
