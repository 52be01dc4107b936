// The service's own settings: what a request may decide about where and how
// the service connects, and the published-API constant. They are read from
// "wyvservice.xml" in the library's folder on every call (configuration is
// read per request), so an edited file takes effect at the next call. A
// missing file or element means the safe default: the configuration files
// alone decide, and published-API tokens are refused.
//
//   <wyvservice>
//     <allowrequestconnection>false</allowrequestconnection>  a connection node in the request
//     <allowrequestdbpwd>false</allowrequestdbpwd>            the root attribute "dbpwd"
//     <allowrequestredis>false</allowrequestredis>            "redisserver", "redisportno", "redispwd"
//     <allowrequestsearchpath>false</allowrequestsearchpath>  the PostgreSQL search path named in
//                                                             the request's "vxprops"
//     <allowedhosts>127.0.0.1,localhost</allowedhosts>        hosts a request may name (comma list)
//     <publishedapiconstant></publishedapiconstant>           the 12-digit token constant
//     <aeskey></aeskey>                                       key text of AES-stored passwords
//     <dbfallbackpassword></dbfallbackpassword>               database password when neither a
//                                                             coded password nor a ".pwd" file is given
//     <reportfontdir></reportfontdir>                         the DejaVu fonts of report exports;
//                                                             empty: the Debian package's folder
//     <reportfallbackfonts></reportfallbackfonts>             fontconfig families, separated by
//                                                             commas, for the characters DejaVu
//                                                             lacks; empty: "WenQuanYi Zen Hei,
//                                                             AR PL UMing CN, Noto Sans Tamil,
//                                                             Noto Sans"
//     <allowrequesttrace>false</allowrequesttrace>            the request's "trace" and "tracesql"
//     <maxtracebytes>8388608</maxtracebytes>                  bytes a trace file grows to at most
//     <maxanswerbytes>268435456</maxanswerbytes>              the largest answer a view operation
//                                                             sends; a larger one is refused
//     <maxloggedanswerbytes>1048576</maxloggedanswerbytes>    the most of an answer a log row keeps
//   </wyvservice>
// The two sizes are whole numbers of bytes, at least 1; another text
// raises EVlxError naming the setting.
// Pure values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct TWyvServiceSettings {
  bool AllowRequestConnection = false;
  bool AllowRequestDbPwd = false;
  bool AllowRequestRedis = false;
  bool AllowRequestSearchPath = false;
  std::vector<std::string> AllowedHosts;  // lower case
  std::string PublishedApiConstant;
  std::string AESKeyText;
  std::string DbFallbackPassword;  // never traced
  std::string ReportFontDir;       // empty: the fonts package's folder
  std::string ReportFallbackFonts;  // empty: the default families
  // A trace writes every row of a view and lands in a folder of the
  // service: only the operator lets a request switch it on, and a trace
  // file stops growing at MaxTraceBytes.
  bool AllowRequestTrace = false;
  std::uint64_t MaxTraceBytes = std::uint64_t{8} << 20;
  std::size_t MaxAnswerBytes = std::size_t(256) << 20;
  std::size_t MaxLoggedAnswerBytes = std::size_t(1) << 20;

  // The settings of folder's "wyvservice.xml"; defaults when it is missing.
  // A file that exists but does not parse raises EVlxError, so a broken
  // configuration is seen rather than silently replaced by defaults.
  static TWyvServiceSettings Load(const std::string& folder);
  // True when host (any case, without a port) is on the allow-list.
  bool HostAllowed(std::string_view host) const;
};

namespace wyv {

// The folder of the binary that holds this code (the service library, or a
// test program), with a trailing "/"; the current folder when unknown.
std::string DefaultLibraryFolder();

// The items of a comma list, each trimmed; empty items left out.
std::vector<std::string> CommaItems(std::string_view list);

}  // namespace wyv
