#include "data/uSqlLiteral.h"

#include "common/uVlxError.h"
#include "common/uVlxText.h"

namespace wyv {

std::string SqlLiteral(std::string_view dbType, std::string_view value) {
  const bool backslashEscapes = SameText(dbType, "mysql") || SameText(dbType, "mariadb");
  std::string r;
  r.reserve(value.size() + 2);
  r += '\'';
  for (char c : value) {
    if (c == '\0') throw EVlxError("The value holds a NUL character");
    if (c == '\'') r += '\'';
    if (c == '\\' && backslashEscapes) r += '\\';
    r += c;
  }
  r += '\'';
  return r;
}

}  // namespace wyv
