// The session user's profile: the client's profile document and its image,
// stored over blobno rows and written back into the working folder.
#include <filesystem>

#include "common/uFileUtils.h"
#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"
#include "metadata/uVxAccess.h"
#include "metadata/uVxAdminUtil.h"

namespace fs = std::filesystem;

namespace {

std::string LowerFn(const TGeneralFunctions& g) { return g.SQLLower.empty() ? "lower" : g.SQLLower; }

// A file named by the client, below the working folder; raises
// "Invalid file name : " + the name for anything else.
fs::path Confined(const std::string& root, std::string_view name) {
  try {
    return wyv::ConfinePath(root, name);
  } catch (const std::exception&) {
    throw EVlxError("Invalid file name : " + std::string(name));
  }
}

}  // namespace

// One condition picks the session user's rows in both profile tables. The user Anna gives
// lower(username) = 'anna' when SQLLower is unset.
std::string TVxProvider::ProfileWhere() const {
  return LowerFn(gf()) + "(username) = " + Lit(wyv::LowerCase(gf().username));
}

// Reports its outcome as text and lets no standard exception out: "done" on success, otherwise the
// message of what went wrong. Callers must compare the answer with "done".
std::string TVxProvider::SaveUserProfile(std::string_view profilefile) {
  try {
    const fs::path file = Confined(gf().StartPath, profilefile);
    std::error_code ec;
    // The error_code form does not throw, so a file whose status cannot be read is answered like a
    // missing one.
    if (!fs::is_regular_file(file, ec)) return std::string(profilefile) + " does not exists";
    const std::optional<std::string> text = wyv::ReadWholeFile(file);
    if (!text) throw EVlxError("Cannot read " + file.string());
    // The document is checked before anything is written.
    pugi::xml_document d;
    // Parsing serves as a check and as the way to the image name; what gets stored is the text as
    // read, not the parsed tree.
    const pugi::xml_parse_result r = d.load_buffer(text->data(), text->size());
    if (!r) throw EVlxError(r.description());
    const std::string image = wyv::FirstElement(d).attribute("imagefile").value();
    std::optional<std::string> bytes;
    if (!image.empty()) {
      const fs::path img = Confined(gf().StartPath, image);
      // A named image that is not a regular file is no error: bytes stays empty and the profile is
      // saved without it.
      if (fs::is_regular_file(img, ec)) bytes = wyv::ReadWholeFile(img);
    }
    const std::string W = ProfileWhere();
    // Rows, memo and image together: a failure halfway keeps the old profile.
    RunOwn(
        [&] {
          auto h = dbm->GetXDS();
          h->Submit("username", gf().username, "c");
          h->AddOrEdit("vxuserprofile", W);
          dbm->WriteMemoStream("userprofile", "vxuserprofile", W, *text, false);
          Trace("Profile Updated");
          // Without new image bytes the image stored earlier stays as it is.
          if (bytes) {
            auto g = dbm->GetXDS();
            g->Submit("username", gf().username, "c");
            g->AddOrEdit("vxuserprofileimage", W);
            dbm->WriteMemoStream("userimage", "vxuserprofileimage", W, *bytes, true);
            Trace("Image Updated for Profile");
          }
        },
        true);
    return "done";
  } catch (const std::exception& e) {
    Trace(std::string("Error - ") + e.what());
    return e.what();
  }
}

// Returns the stored profile and, if the user has an image, writes that to the working folder and
// adds its path. A failure at any step is answered with a document holding just an error element.
TXMLDocumentRef TVxProvider::GetUserProfile() {
  auto doc = std::make_shared<pugi::xml_document>();
  try {
    const std::string W = ProfileWhere();
    std::string text;
    dbm->ReadMemoStream("userprofile", "vxuserprofile", W, text);
    // pugixml reports text without a root element as a parse error, so an empty profile ends in
    // the error document.
    const pugi::xml_parse_result r = doc->load_buffer(text.data(), text.size());
    if (!r) throw EVlxError(r.description());
    auto h = dbm->GetXDS();
    const std::string nullf = gf().SqlNull.empty() ? std::string("coalesce") : gf().SqlNull;
    h->SqlText("select " + nullf + "(count(*),0) cnt from vxuserprofileimage where " + W);
    h->open();
    const int count = h->eof() ? 0 : h->fieldbyname("cnt").AsInteger();
    h->close();
    if (count > 0) {
      pugi::xml_node root = wyv::FirstElement(*doc);
      std::string ext = root.attribute("imgfileext").value();
      if (ext.empty()) {
        // The client's document names the image; its extension serves.
        ext = fs::path(wyv::PathText(root.attribute("imagefile").value())).extension().string();
        // The path's extension includes its dot, so "pics/me.png" first gives ".png" and then
        // "png". The dot is added again when the target is built.
        if (!ext.empty()) ext.erase(0, 1);
      }
      // The extension comes from the client's document and becomes part of a path, so separators
      // and ".." are refused: "png/../x" raises.
      if (ext.find_first_of("/\\") != std::string::npos || ext.find("..") != std::string::npos)
        throw EVlxError("Invalid file name : " + ext);
      const fs::path target =
          fs::path(gf().StartPath) / (wyv::SafePathComponent(gf().username) + "." + ext);
      std::string bytes;
      h->SqlText("select userimage from vxuserprofileimage where " + W + " order by blobno");
      // The image may span several rows, and its bytes are whole only when joined in blobno order.
      for (h->open(); !h->eof(); h->next()) bytes += h->fieldbyname("userimage").value;
      h->close();
      MakeWorkFolder();
      wyv::WriteFileAside(target, bytes);
      // The path goes into the returned document only; the stored profile does not change.
      wyv::admin::Put(root, "imgfilename", target.string());
    }
  } catch (const std::exception& e) {
    // A fresh document drops whatever was loaded before the failure, so the error never sits
    // beside profile data.
    doc = std::make_shared<pugi::xml_document>();
    doc->append_child("error").text() = e.what();
  }
  return doc;
}
