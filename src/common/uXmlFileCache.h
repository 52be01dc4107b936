// Configuration files read by every request ("vxapps.xml",
// "wyvservice.xml", "vxprops.xml"), parsed once and shared by the requests
// that follow while the file stays the same: the same file (device and
// inode, so a file renamed into place counts as new), modification and
// change time to the nanosecond and size (a rewrite that sets the old
// modification time back, as "cp -p" or "touch -r" do, still moves the
// change time). A changed file is parsed again by the next call.
// The documents handed out are never changed; a caller that must change one
// copies it. All calls are thread-safe.
#pragma once

#include <pugixml.hpp>

#include <memory>
#include <string>

namespace wyv {

struct TParsedXmlFile {
  // Null when the file is missing or cannot be read (result says which);
  // a document with a failed result when it does not parse.
  std::shared_ptr<const pugi::xml_document> doc;
  pugi::xml_parse_result result;
};

// The parsed content of the file at path, as it is now.
TParsedXmlFile ParsedXmlFile(const std::string& path);

}  // namespace wyv
