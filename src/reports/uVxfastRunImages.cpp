// Images of designed templates, resolved just before each view prints: a
// picture's data field and the "frximage_" placeholders of HTML views name
// an image field of the main query, a form image (table or folder) or a
// path. Paths come from query data, variables and form fields, so a file is
// read only below the image folders and the working folder; any other path
// gives no image.
#include <cstdio>
#include <filesystem>

#include "common/uFileUtils.h"
#include "common/uGeneralFunctions.h"
#include "common/uVlxConvert.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "data/uXDS.h"
#include "reports/uVxPlaceholders.h"
#include "reports/uVxfastRun.h"

namespace fs = std::filesystem;
using namespace wyv;

// Finds the image a designed template asks for and puts it into the object about to print. The
// before-print handler passes a picture's data field, or each image placeholder of an HTML view,
// to FindImage, which tries the main query, then the form, then a plain value. The result holds
// either the bytes or a file that passed AllowedImagePath, and Source tells which stage claimed
// the name even when no image came of it. The handler must open and rewind the main query first,
// since the lookup reads its current row. Errors are logged there and do not stop the print.
struct TVxfastRun::TImageFind {
  enum TSource { None, Query, Form, Value } Source = None;
  bool BadPath = false;  // a path outside the allowed folders (or no folder)
  bool HasBytes = false;
  std::string Bytes;
  fs::path File;  // the image file, when not empty
};

namespace {

// Table and folder names built from the form's names: letters, digits, "_".
bool PlainImageName(std::string_view s) {
  // An empty name would silently drop out of the joined table or folder name, so it is refused
  // too.
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!std::isalnum(c) && c != '_') return false;
  return true;
}

// Expects the extension with its dot: ".PNG" gives image/png, but "png" falls through to
// application/octet-stream.
std::string MimeOf(const std::string& ext) {
  const std::string e = LowerCase(ext);
  if (e == ".jpg" || e == ".jpeg") return "image/jpeg";
  if (e == ".png") return "image/png";
  if (e == ".gif") return "image/gif";
  return "application/octet-stream";
}

// Empty text stays empty, because FindImage tests the result to see whether an image folder is set
// at all.
std::string WithBackslash(std::string s) {
  if (!s.empty() && s.back() != '\\' && s.back() != '/') s += '\\';
  return s;
}

// Throws instead of returning empty bytes. For a picture this leaves the handler before Bytes,
// Visible or DataField are changed.
std::string ReadImageFile(const fs::path& p) {
  auto bytes = ReadWholeFile(p);
  if (!bytes) throw EVlxError("The image file " + p.string() + " cannot be read.");
  return *bytes;
}

}  // namespace

std::string TVxfastRun::RecordIdText() const {
  char buf[40];
  // Fifteen significant digits print a whole id without decimals or exponent: 10010000000123.0
  // becomes "10010000000123", which can serve as a file name. Without storedata the text is "0".
  std::snprintf(buf, sizeof buf, "%.15g", storedata ? storedata->GetLastSavedRecordId() : 0.0);
  return buf;
}

// A parser variable wins over a form field of the same name. An empty variable counts as missing,
// so the field's value in row 1 is then used.
std::string TVxfastRun::GetValue(const std::string& name) {
  Msg("GetValue starts... ");
  std::string v;
  if (!name.empty()) {
    if (parser) v = parser->GetVarValue(name);
    if (v.empty() && storedata) v = storedata->GetFieldValue(name, 1);
  }
  Msg("GetValue ends. ");
  return v;
}

// A relative path is resolved below StartPath; an absolute one must lie under StartPath,
// VlxImagePath or VlxImageServer. Use out only when the result is true: it may already be set when
// the folder test at the end fails.
bool TVxfastRun::AllowedImagePath(const std::string& path, fs::path& out) {
  if (TrimView(path).empty()) return false;
  const std::string start = Dbm().gf ? Dbm().gf->StartPath : std::string();
  try {
    const std::string text = PathText(path);
    fs::path p(text);
    if (p.is_relative()) {
      // Without a start path there is nothing to resolve a relative path against.
      if (start.empty()) return false;
      out = ConfinePath(PathText(start), text);
    } else {
      std::vector<fs::path> roots;
      if (!start.empty()) roots.emplace_back(PathText(start));
      for (const char* var : {"VlxImagePath", "VlxImageServer"}) {
        const std::string v(TrimView(parser ? parser->GetVarValue(var) : std::string()));
        if (v.empty()) continue;
        fs::path root(PathText(v));
        // The image folders may themselves be given relative to StartPath. Without a start path
        // such a root is skipped, and the others still count.
        if (root.is_relative()) {
          if (start.empty()) continue;
          root = ConfinePath(PathText(start), PathText(v));
        }
        roots.push_back(root);
      }
      bool under = false;
      for (const fs::path& r : roots) under = under || IsUnderRoot(r, p);
      if (!under) return false;
      out = p;
    }
    // Usable when the folder it names exists; the file itself is read later.
    return fs::is_directory(out.parent_path());
  } catch (const std::exception&) {
    // An error while reading the path or looking at its folder counts as a refusal, so callers
    // need no handling of their own.
    return false;
  }
}

// The first stage that knows the name decides: an image column with an empty value does not fall
// back to a form field of the same name. forHtml changes only what is logged, never the result.
TVxfastRun::TImageFind TVxfastRun::FindImage(const std::string& F, bool forHtml) {
  TImageFind r;
  TGeneralFunctions& gf = *Dbm().gf;
  const std::string id = RecordIdText();
  // A closed query is treated like none, so its columns cannot hide a form field.
  TVxQuery* q = frxPrimaryDataSet && frxPrimaryDataSet->Active ? frxPrimaryDataSet : nullptr;
  const int f = q ? q->FindField(F) : -1;
  auto badPath = [&](const std::string& p) {
    r.BadPath = true;
    Msg("frxReport1BeforePrint/" + p + " is not valid path.");
  };
  if (f >= 0) {
    r.Source = TImageFind::Query;
    const TVxQuery::TField& fld = q->Fields[static_cast<std::size_t>(f)];
    // A query without rows reads as an empty value here instead of indexing past Rows. For a blob
    // column that means no bytes, for a path column a bad path.
    const std::string v = q->Cur < q->Rows.size() ? q->Rows[q->Cur][static_cast<std::size_t>(f)] : std::string();
    // These columns hold the image itself; the value of any other column is taken as a path.
    if (fld.IsBlob || fld.Type == "i" || fld.Type == "b") {
      Msg("frxReport1BeforePrint/Assigning the Blob field value to the PictureObject.");
      r.HasBytes = !v.empty();
      r.Bytes = v;
      if (forHtml && v.empty()) Msg("MemoryStream not assigned.");
    } else {
      if (forHtml) Msg("Field value (string) : " + v);
      fs::path file;
      if (AllowedImagePath(v, file)) r.File = file;
      else badPath(v);
    }
    return r;
  }
  if (forHtml) Msg("Checking Form field ...");
  if (storedata && storedata->GetStructField(F)) {
    r.Source = TImageFind::Form;
    if (forHtml) Msg("Form field found");
    try {
      const std::string folder = WithBackslash(parser ? parser->GetVarValue("VlxImagePath") : std::string());
      Msg("SetFRObjectProps/ Values of VlxImagePath : " + folder);
      Msg(std::string("SetFRObjectProps/ Values of ImageFromDB : ") + (gf.bImageFromDB ? "True" : "False"));
      const std::string tt = storedata->GetTransType();
      // The names make a table or folder name: nothing else may go in.
      if (!PlainImageName(tt) || !PlainImageName(F)) {
        Msg("SetFRObjectProps/ No image: '" + tt + "' and '" + F + "' do not make an image table or folder name.");
        return r;
      }
      // With transaction type "inv", field "photo" and record 1234, the database branch reads
      // column img of table invphoto, while the folder branch looks for inv\photo\1234.* below
      // VlxImagePath. An empty folder setting also leads to the database.
      if (gf.bImageFromDB || folder.empty()) {
        if (forHtml) Msg("Form field / data from DB");
        Msg("SetFRObjectProps/ Loading image from Table " + tt + F + ". Recordid : " + id);
        auto x = Dbm().GetXDS();
        x->buffered(true);
        x->CDS.CommandText = "select img from " + tt + F + " where recordid = :recordid";
        x->parambyname("recordid").AsFloat(storedata->GetLastSavedRecordId());
        x->open();
        if (!x->eof()) {
          r.Bytes = x->fieldbyname("img").value;
          r.HasBytes = !r.Bytes.empty();
        }
        x->close();
      } else {
        if (forHtml) Msg(" Form field / data from path");
        const std::string dir = folder + tt + "\\" + F + "\\";
        Msg("SetFRObjectProps/ Loading image from path : " + dir + ". Recordid : " + id);
        const std::string found = GetFileUsingPattern(dir + id + ".*");
        fs::path file;
        if (!found.empty()) {
          // The folder part comes from a variable, so the file found is checked like any other
          // path.
          if (AllowedImagePath(found, file)) r.File = file;
          else badPath(found);
        }
      }
    } catch (const std::exception& e) {
      // A failure before anything was loaded leaves a Form result without an image, which hides
      // the picture.
      Msg("SetFRObjectProps/ Error while loading image/ " + F + " : " + e.what());
    }
    return r;
  }
  // Last resort: the name is a variable or form field whose value is the path. An empty value is
  // no bad path, just no image.
  r.Source = TImageFind::Value;
  const std::string path = GetValue(F);
  Msg("SetFRObjectProps/ Loading image from : " + path);
  fs::path file;
  if (!path.empty()) {
    if (AllowedImagePath(path, file)) r.File = file;
    else badPath(path);
  }
  return r;
}

void TVxfastRun::frxReport1BeforePrint(TVxObject& o) {
  Msg("frxReport1BeforePrint starts... ");
  try {
    // FrxPrepareReport resets this pointer, so the first view of a prepare finds and opens the
    // main query, and later views reuse it.
    if (!frxPrimaryDataSet) {
      TVxObject* found = frxReport.FindObject(QueryName(1));
      if (found && found->Kind == TVxObjKind::Query) {
        auto* q = static_cast<TVxQuery*>(found);
        if (!q->Active) OpenQuery(*q);
        frxPrimaryDataSet = q;
      }
    }
    // FindImage reads the row at Cur; rewinding here makes each view take its image from the first
    // row.
    if (frxPrimaryDataSet) frxPrimaryDataSet->First();
    if (o.Kind == TVxObjKind::Picture) {
      auto& pic = static_cast<TVxPicture&>(o);
      if (pic.DataField.empty()) {
        pic.Visible = false;
      } else {
        Msg("frxReport1BeforePrint/ RecordId " + RecordIdText());
        TImageFind img = FindImage(pic.DataField, false);
        // When a query column gives no image, the picture keeps its Visible flag and present
        // Bytes. A form field or plain value without an image hides it.
        if (img.HasBytes) {
          pic.Bytes = std::move(img.Bytes);
          pic.Visible = true;
        } else if (!img.File.empty()) {
          pic.Bytes = ReadImageFile(img.File);
          pic.Visible = true;
        } else if (img.Source != TImageFind::Query) {
          // No row, no file or no path: nothing to show.
          pic.Visible = false;
        }
        pic.DataField.clear();
      }
    } else if (o.Kind == TVxObjKind::Html) {
      Msg("frxReport1BeforePrint/Processing frxHtmlView...");
      SetHTMLImgSrcForDynamicFields(static_cast<TVxHtmlView&>(o));
    }
  } catch (const std::exception& e) {
    Msg(std::string("frxReport1BeforePrint/Error : ") + e.what());
  }
  Msg("frxReport1BeforePrint ends. ");
}

// Builds an img tag with the image inlined as base64, so the HTML depends on no file. For
// "frximage_logo" the companions frximage_logo_extension, frximage_logo_height and
// frximage_logo_width supply type and size.
std::string TVxfastRun::PrepareHTMLImgSrc(const std::string& F) {
  Msg("PrepareHTMLImgSrc starts...");
  Msg("PrepareHTMLImgSrc/ FieldName " + F);
  if (F.empty()) return {};
  Msg("PrepareHTMLImgSrc/ RecordId " + RecordIdText());
  Msg("Checking query field.");
  TImageFind img = FindImage(F, true);
  // Companion values come from the place that gave the image. After a query hit only the query is
  // asked, and the data set cannot be null there; otherwise GetValue looks them up.
  auto side = [&](const char* suffix) {
    const std::string name = F + suffix;
    if (img.Source == TImageFind::Query) {
      const int f = frxPrimaryDataSet->FindField(name);
      const TVxQuery& q = *frxPrimaryDataSet;
      return f >= 0 && q.Cur < q.Rows.size() ? q.Rows[q.Cur][static_cast<std::size_t>(f)] : std::string();
    }
    return GetValue(name);
  };
  std::string bytes = img.HasBytes ? std::move(img.Bytes) : std::string();
  if (bytes.empty() && !img.File.empty()) bytes = ReadImageFile(img.File);
  // The caller puts this empty text in place of the placeholder, so a missing image leaves no
  // broken tag.
  if (bytes.empty()) return {};
  std::string ext = side("_extension"), h = side("_height"), w = side("_width");
  if (ext.empty()) ext = ".jpg";
  // "80" stays 80, while "" and "0" give 100. Text that is no integer throws, and the caller then
  // leaves the whole view unchanged.
  auto size = [](std::string s) {
    if (s.empty() || s == "0") s = "100";
    int n = 0;
    if (!TryStrToInt(s, n)) throw EVlxError("'" + s + "' is not a valid integer value");
    return std::to_string(n == 0 ? 100 : n);
  };
  const std::string H = size(h), W = size(w);
  return "<img src=\"data:" + MimeOf(ext) + ";base64," + VxBase64(bytes) +
         "\" alt=\"Base64 Image\" style=\"height: " + H + "px; width: " + W + "px;\">";
}

// Placeholders are taken from the original text and replaced in a copy that is stored only at the
// end. Inserted tags are therefore not searched again, and an exception leaves view.Html as it
// was.
void TVxfastRun::SetHTMLImgSrcForDynamicFields(TVxHtmlView& view) {
  Msg("SetHTMLImgSrcForDynamicFields starts... ");
  const std::string text = view.Html;
  if (!TrimView(text).empty() && (text.find('{') != std::string::npos || text.find('}') != std::string::npos)) {
    try {
      Msg(text);
      std::string result = text;
      for (const TVxPlaceholder& p : FindPlaceholders(text)) {
        Msg("Field with caption : " + p.Inner);
        if (!p.HasBracket) continue;
        Msg("Field name : " + p.Name);
        // The value stays empty for a bracketed name that is no image, so "{Total [amount]}" still
        // standing at print time is removed from the view.
        std::string value;
        if (IsImagePlaceholderName(p.Name)) {
          value = PrepareHTMLImgSrc(p.Name);
          Msg("Field value : " + value);
        }
        ReplaceFirst(result, p.Whole, value);
      }
      Msg("SetHTMLImgSrcForDynamicFields/ Result " + result);
      if (!result.empty()) view.Html = result;
    } catch (const std::exception& e) {
      Msg(std::string("SetHTMLImgSrcForDynamicFields/Error : ") + e.what());
    }
  }
  Msg("SetHTMLImgSrcForDynamicFields ends. ");
}

// Returns the first match in directory order, which the standard leaves open: with 12.jpg and
// 12.png present, either may come back. No match, a missing folder or an error gives an empty
// string.
std::string TVxfastRun::GetFileUsingPattern(const std::string& pattern) {
  Msg("GetFileUsingPattern starts... ");
  std::string result;
  try {
    const fs::path p(PathText(pattern));
    const fs::path folder = p.parent_path();
    const std::string mask = p.filename().string();
    Msg("GetFileUsingPattern/ Search pattern : " + pattern);
    Msg("GetFileUsingPattern/ Search FilePath : " + folder.string() + "/");
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name == "." || name == ".." || !MatchesMask(mask, name)) continue;
      result = (folder / name).string();
      break;
    }
    Msg("GetFileUsingPattern/result " + result);
  } catch (const std::exception& e) {
    Msg(std::string("Error in GetFileUsingPattern ") + e.what());
    result.clear();
  }
  Msg("GetFileUsingPattern ends. ");
  return result;
}
