/*
 * Reads the service's settings from wyvservice.xml into a plain value and offers the host check
 * and the comma-list splitter that go with it. Load begins with the defaults of the struct and
 * overwrites them from the parsed file. Allowed hosts are stored in lower case there, and
 * HostAllowed lowers its argument to match.
 */
#include "session/uWyvServiceSettings.h"

#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>

#include "common/uFileUtils.h"
#include "common/uMachineInfo.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "common/uXmlFileCache.h"

namespace {

// A missing element gives an empty text and so false; any word other than the four listed is false
// too.
bool FlagText(pugi::xml_node root, const char* name) {
  const std::string_view v = wyv::TrimView(root.child(name).text().get());
  return wyv::SameText(v, "true") || wyv::SameText(v, "t") || wyv::SameText(v, "yes") || v == "1";
}

// A size in bytes: the default when the element is missing or empty; a
// value beyond what this build addresses counts as the largest it does.
std::size_t ByteSize(pugi::xml_node root, const char* name, std::size_t fallback) {
  const std::string t = wyv::Trim(root.child(name).text().get());
  if (t.empty()) return fallback;
  std::uint64_t v = 0;
  for (char c : t) {
    // The limit keeps the next step in range: v * 10 + 9 still fits in 64 bits when v passes. A
    // sign, a decimal point or an inner space is refused as well.
    if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10)
      throw EVlxError("Service setting " + std::string(name) + " is not a whole number of bytes: " + t);
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v == 0) throw EVlxError("Service setting " + std::string(name) + " must be at least 1 byte");
  return v > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(v);
}

}  // namespace

TWyvServiceSettings TWyvServiceSettings::Load(const std::string& folder) {
  TWyvServiceSettings s;
  const wyv::TParsedXmlFile parsed = wyv::ParsedXmlFile(wyv::FolderFile(folder, "wyvservice.xml"));
  if (!parsed.doc) return s;
  const pugi::xml_parse_result& r = parsed.result;
  if (!r) throw EVlxError("Service settings file wyvservice.xml is not valid XML: " +
                          std::string(r.description()));
  pugi::xml_node root = parsed.doc->document_element();
  s.AllowRequestConnection = FlagText(root, "allowrequestconnection");
  s.AllowRequestDbPwd = FlagText(root, "allowrequestdbpwd");
  s.AllowRequestRedis = FlagText(root, "allowrequestredis");
  s.AllowRequestSearchPath = FlagText(root, "allowrequestsearchpath");
  for (const auto& h : wyv::CommaItems(root.child("allowedhosts").text().get()))
    s.AllowedHosts.push_back(wyv::LowerCase(h));
  s.PublishedApiConstant = wyv::Trim(root.child("publishedapiconstant").text().get());
  s.AESKeyText = root.child("aeskey").text().get();
  s.DbFallbackPassword = root.child("dbfallbackpassword").text().get();
  s.ReportFontDir = root.child("reportfontdir").text().get();
  s.ReportFallbackFonts = root.child("reportfallbackfonts").text().get();
  s.AllowRequestTrace = FlagText(root, "allowrequesttrace");
  const std::string max = wyv::Trim(root.child("maxtracebytes").text().get());
  // Up to 19 digits always fit in 64 bits, so stoull cannot overflow. Any other text leaves the
  // default in place without an error, unlike the two sizes below.
  if (!max.empty() && max.size() <= 19 && max.find_first_not_of("0123456789") == std::string::npos)
    s.MaxTraceBytes = std::stoull(max);
  s.MaxAnswerBytes = ByteSize(root, "maxanswerbytes", s.MaxAnswerBytes);
  s.MaxLoggedAnswerBytes = ByteSize(root, "maxloggedanswerbytes", s.MaxLoggedAnswerBytes);
  return s;
}

bool TWyvServiceSettings::HostAllowed(std::string_view host) const {
  // Hosts are compared whole, without wildcards. Load stores no empty item, so an empty host is
  // refused.
  std::string h = wyv::LowerCase(wyv::Trim(host));
  for (const auto& a : AllowedHosts)
    if (a == h) return true;
  return false;
}

namespace wyv {

std::string DefaultLibraryFolder() {
  std::string lib = LibraryFileName();
  if (!lib.empty()) return std::filesystem::path(lib).parent_path().string() + "/";
  return std::filesystem::current_path().string() + "/";
}

std::vector<std::string> CommaItems(std::string_view list) {
  std::vector<std::string> items;
  std::size_t pos = 0;
  // The loop also runs with pos at the very end, where substr gives an empty item that is dropped:
  // "a, ,b," gives "a" and "b".
  while (pos <= list.size()) {
    std::size_t comma = list.find(',', pos);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view item = TrimView(list.substr(pos, comma - pos));
    if (!item.empty()) items.emplace_back(item);
    pos = comma + 1;
  }
  return items;
}

}  // namespace wyv
