// Coded passwords and session-key texts. Database and Redis passwords are
// kept in the coded-password form: a 4-digit count, one 4-digit code per
// character (the character's code plus the code of the key text's character
// at that place), the key text, and the key text's length in 4 digits.
// The form carries its own key: it hides a password from a casual reader but
// is no protection. Files holding it must be readable by the service only.
// Pure functions; safe on any thread.
#pragma once
#include <string>
#include <string_view>

#include "common/uDateTime.h"

namespace wyv {

// ---- the program's own constants of these texts, all in this one place ----
// Encoders elsewhere (the session subsystem, the platform's clients) must use
// the same values; change them only together with those.

// Fixed addends of the time id: the day, the month (plus the day), and each
// of hours, minutes and seconds.
struct TTimeIdAddends {
  int Day = 11;
  int Month = 23;
  int Time = 101;
};
inline constexpr TTimeIdAddends kTimeIdAddends{};

// The digit constant from which MakePwdKey derives its key text.
inline constexpr std::string_view kPwdKeySeed = "4718290365";

// EncryptString: the shift of every character, and the letters that replace
// what the shift makes of "9", the time separator ":" and the blank.
inline constexpr int kDateTextShift = 1;
inline constexpr char kDateTextLetters[3] = {'K', 'T', 'Q'};

// ---- coded passwords ----

// The two pieces the decoders take: the key text and the codes.
struct TCodedPasswordParts {
  std::string dtid;  // the key text
  std::string mid;   // the 4-digit codes
};

// Splits a whole coded-password text: N := the first 4 characters, mid :=
// the next 4·N characters, dtid := the rest without its last 4. Raises
// EConvertError when the count is not a number.
TCodedPasswordParts SplitCodedPassword(std::string_view coded);

// The password: each 4-digit group of mid, less the code of dtid's character
// at that place (dtid filled up with "0"). Empty mid gives "". Raises
// EConvertError for a group that is not a number or a result that is no
// character.
std::string Get_Password(std::string_view dtid, std::string_view mid);

// Get_Password of a whole coded-password text (SplitCodedPassword first).
std::string DecodeCodedPassword(std::string_view coded);

// As Get_Password over 8-bit characters: every group taken modulo 256, the
// difference taken modulo 256 and read as a code point; the result is UTF-8.
std::string Get_MacId(std::string_view dtid, std::string_view mid);

// The count and codes of data under key ("%.4d" each). Raises EConvertError
// when a code would need more than four digits.
std::string EncodePwd(std::string_view key, std::string_view data);

// The fixed key text derived from kPwdKeySeed, followed by its length in
// four digits.
std::string MakePwdKey();

// The whole coded-password text of pwd; DecodeCodedPassword reverses it.
std::string EncryptPwd(std::string_view pwd);

// ---- session-key texts ----

// The date and time a time id carries (see the addends above): the last 4
// characters dropped; day, month+day, day·year, then 9 digits of time.
// Raises EConvertError for non-digits and for a date or time out of range,
// EVlxError "Division by zero" when the day works out to 0.
TDateParts DecodeTimeId(std::string_view insid, const TTimeIdAddends& addends = kTimeIdAddends);

// The date-time value of a time id (TDBManager.GetTimeId); raises as above.
TDateTime GetTimeId(std::string_view insid, const TTimeIdAddends& addends = kTimeIdAddends);

// The time id of a moment, with the 4 trailing characters given (they are
// dropped when read). The inverse of DecodeTimeId, for the session subsystem.
std::string EncodeTimeId(const TDateParts& t, std::string_view trailer = "0000",
                         const TTimeIdAddends& addends = kTimeIdAddends);

// EncryptString's rule on an already formatted date-time text: every
// character kDateTextShift further in the code table (a character of code
// 255 dropped), then the shifted "9", ":" and blank replaced by
// kDateTextLetters. Nothing decodes it.
std::string ShiftDateTimeText(std::string_view text);

}  // namespace wyv
