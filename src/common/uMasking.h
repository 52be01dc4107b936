// Masking of a request that has been parsed: by key, in the JSON tree and
// in the XML document, whatever form the text was written in (escaped
// names, values that are arrays or objects, elements with attributes). The
// text masker (wyv::MaskSecrets) stays for free text and for what does not
// parse; string values are passed through it too, since a request may carry
// XML text (a connection node) inside a JSON string.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>

#include "common/uJsonTree.h"

namespace wyv {

// A copy of Value in which the value of every pair named by a secret key
// (wyv::IsSecretKey) or a session key (wyv::IsSessionKey), at any depth and of
// any kind, is the string "****", and every other string is text-masked.
// Value itself is unchanged.
JsonPtr MaskedJson(const JsonPtr& value);
// In place: every attribute and element named by a secret or session key
// gets "****" as its value (an element loses its children for it); other
// attribute values and texts are text-masked. Neither this nor the two
// below recurse, so a document of any depth is safe.
void MaskXml(pugi::xml_node node);
// The XML text of Node, masked as above, without changing Node.
std::string MaskedXmlText(const pugi::xml_node& node);
// A request text as it is logged: parsed as JSON or else as XML and masked
// by key, or text-masked when it is neither. When Parsed is given and Text
// parses as JSON, Parsed receives the tree as parsed (the masking leaves it
// unchanged), so that a caller needing the same text parsed need not parse
// it again; else Parsed is left null.
std::string MaskedRequestText(std::string_view text, JsonPtr* parsed = nullptr);

}  // namespace wyv
