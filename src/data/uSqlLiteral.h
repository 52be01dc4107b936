// The one writer of SQL character literals for statements that carry a value
// in their text (where a call takes only a where text, or a name list too
// long to bind). Any thread; the connection form asks the connection's
// session, which belongs to one request.
#pragma once

#include <string>
#include <string_view>

struct TConnection;

namespace wyv {

// The value as a character literal: between single quotes, each quote
// doubled, and each backslash doubled when backslashEscapes (the server
// reads a backslash in a literal as an escape). Raises EVlxError "The value
// holds a NUL character" for a NUL, which no server keeps and which would
// cut the statement at that point.
std::string SqlLiteral(std::string_view value, bool backslashEscapes);

// Whether c's session reads backslashes in literals as escapes: MariaDB and
// MySQL unless the session's sql_mode holds NO_BACKSLASH_ESCAPES (read from
// the server's status on every call, so it follows "set sql_mode" and a
// pool reset); never on the other servers, nor without a session.
bool BackslashEscapes(const TConnection& c);

// The literal as c's session reads it.
std::string SqlLiteral(const TConnection& c, std::string_view value);

}  // namespace wyv
