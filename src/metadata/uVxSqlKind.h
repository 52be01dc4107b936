// How the provider tells a query from a statement, spots a SELECT ... INTO
// for MS SQL Server, and decides which database failures a second attempt
// can cure. Pure functions over the statement text: any thread.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace wyv {

// The first keyword of the statement, lower-cased, after leading blanks,
// comments ("--" lines, "/* */" blocks) and opening parentheses; for a WITH
// clause, the keyword of the statement that follows the common table
// expressions. Empty when the text holds no keyword.
std::string LeadingKeyword(std::string_view sql);

// True when the statement returns rows: its leading keyword is "select".
bool IsQueryStatement(std::string_view sql);

// True when "into" stands as a word of its own outside literals, quoted
// names and comments ("intotal" or 'into' do not count).
bool HasIntoKeyword(std::string_view sql);

// The offset of the first occurrence, starting at or after `from`, of a
// keyword of one or more words ("where", "order by", "union all") standing
// as whole words in the outer statement: not inside parentheses, literals,
// quoted names or comments. Its words match case-blind with any blanks or
// comments between them. std::string_view::npos when there is none, also
// for an empty keyword.
std::size_t FindOuterKeyword(std::string_view sql, std::string_view keyword, std::size_t from = 0);

// True for a failure that a new attempt may cure: a lost or broken
// connection, a deadlock, a serialization failure or a lock wait timeout.
// Syntax errors, missing objects and constraint violations answer false.
bool IsRetryableDbFailure(const std::exception& e);

}  // namespace wyv
