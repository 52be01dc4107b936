/*
 * Builds quoted SQL text one character at a time; the connection form only adds the question of
 * how the session reads backslashes.
 */
#include "data/uSqlLiteral.h"

#include "common/uVlxError.h"
#include "data/uConnect.h"

namespace wyv {

std::string SqlLiteral(std::string_view value, bool backslashEscapes) {
  std::string r;
  r.reserve(value.size() + 2);
  r += '\'';
  for (char c : value) {
    if (c == '\0') throw EVlxError("The value holds a NUL character");
    if (c == '\'') r += '\'';
    // With the flag a\b becomes 'a\\b', without it 'a\b'.
    if (c == '\\' && backslashEscapes) r += '\\';
    r += c;
  }
  r += '\'';
  return r;
}

bool BackslashEscapes(const TConnection& c) { return c.db && c.db->BackslashEscapes(); }

std::string SqlLiteral(const TConnection& c, std::string_view value) {
  return SqlLiteral(value, BackslashEscapes(c));
}

}  // namespace wyv
