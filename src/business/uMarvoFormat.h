// Amount formatting and small text/integer helpers of the business
// evaluator. Pure functions on texts and numbers: they read no data and hold
// no state, so they may run on any thread. Character counts and positions are
// Unicode code points of UTF-8 text.
#pragma once

#include <string>
#include <string_view>

#include "common/uAESFieldCrypt.h"  // TrimBlanks

namespace wyv {

// The general number text: at most 15 significant digits, no trailing zeros,
// no separator for a whole value, `decSep` as decimal separator, and exponent
// form (1.5E20, 1E-5) at 1E15 and above or below 0.0001. Never fails.
std::string NumberText(double v, std::string_view decSep = ".");

// v in fixed notation with exactly `dec` decimals after rounding to `width`
// significant digits; exponent form when the integer part has more than
// `width` digits. Never fails.
std::string FixedText(double v, int width, int dec, std::string_view decSep = ".");

// Number of code points of a UTF-8 text.
int CodePointCount(std::string_view s);

// `value` with `decLen` decimals: the decimals are cut (not rounded) and
// padded with at most 21 zeros; decLen <= 0 leaves the text as it is. When
// applyCommas is "t" (any case) the result is grouped through AddCommas.
// Raises EBusinessError when a whole value would get more than 2^20 zeros.
std::string FormatValue(std::string_view value, int decLen, std::string_view applyCommas,
                        std::string_view millionRep, std::string_view decSep = ".");

// Groups the integer part with "," (groups of 3 when millionRep is "t",
// otherwise the lakh system: 3 next to the separator, then 2). Existing commas
// and surrounding blanks are dropped first; a leading "-" is kept.
std::string AddCommas(std::string_view text, std::string_view millionRep,
                      std::string_view decSep = ".");

// The text with every "," removed.
std::string StripCommas(std::string_view text);

// |value| formatted by FormatValue, followed by a blank and negativeRep (value
// below 0) or positiveRep, trimmed; when either rep is exactly "br", negative
// amounts are put in brackets instead and nothing is appended.
std::string FormatAmount(double value, int decLen, std::string_view withComma,
                         std::string_view millionRep, std::string_view negativeRep,
                         std::string_view positiveRep, std::string_view decSep = ".");

// |value| formatted by FormatValue, marked by the nature letter malie ("a"/"e":
// negative amounts are marked, "l"/"i": positive ones) with rep in lower case,
// or brackets when rep is "br". Not trimmed.
std::string FormatAccAmount(double value, int decLen, std::string_view withComma,
                            std::string_view millionRep, std::string_view malie,
                            std::string_view rep, std::string_view decSep = ".");

// s padded with c on the left (LeftPad) or right (Pad) up to maxLength code
// points; a longer text is returned whole. Raises EBusinessError when more
// than 2^20 pad characters would be needed.
std::string LeftPad(std::string_view s, int maxLength, std::string_view c);
std::string Pad(std::string_view s, int maxLength, std::string_view c);

// Integer part, cut toward zero.
double Getinteger(double value);

// Remainder with the sign of value; raises EBusinessError on a divisor of 0.
int GetMod(int value, int divisor);

// Number of code points of value.
int GetLength(std::string_view value);

// Item n (from 1) of text split at every ","; items are not trimmed; empty
// when n is out of range.
std::string GetNthItem(std::string_view text, int n);

// The first code point of s as UTF-8 ("" for an empty text).
std::string FirstChar(std::string_view s);

}  // namespace wyv
