// The one writer of SQL character literals for statements that carry a value
// in their text (where a call takes only a where text, or a name list too
// long to bind). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace wyv {

// The value as a character literal for the connection kind dbType (the
// connection's DbType: "postgre", "mysql", "ms sql", "oracle", "access"):
// between single quotes, each quote doubled, and each backslash doubled
// where the server reads it as an escape ("mysql", "mariadb"; any case).
// Raises EVlxError "The value holds a NUL character" for a NUL, which no
// server keeps and which would cut the statement at that point.
std::string SqlLiteral(std::string_view dbType, std::string_view value);

}  // namespace wyv
