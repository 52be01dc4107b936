/*
 * Keeps a session's separators and number limits, reads and stores named properties in XML trees,
 * and reports errors. The property getters and SetRegistry find their nodes through ChildExact;
 * the getters answer an empty string when no tree is loaded, while SetRegistry raises. SetRegistry
 * changes the tree in memory and then writes the whole document through WriteFileAside.
 * SetDateFormat and VlxGetLocaleInfo both change ShortDateFormat, so their effects last for later
 * users of it.
 */
#include "common/uGeneralFunctions.h"

#include <filesystem>
#include <sstream>

#include "common/uFileUtils.h"

#include "common/uVlxText.h"

TGeneralFunctions::TGeneralFunctions() {
  for (char c = '0'; c <= '9'; ++c) numbers.set(static_cast<unsigned char>(c));
  SetDateFormat(ShortDateFormat.DateSeparator, ShortDateFormat.ShortDateFormat);
}

void TGeneralFunctions::SetDateFormat(char DateSeparator, std::string_view ShortDateFormatText) {
  ShortDateFormat.DateSeparator = DateSeparator;
  // The text is copied before the assignment, which lets the constructor pass a view of this very
  // field.
  ShortDateFormat.ShortDateFormat = std::string(ShortDateFormatText);
  // Starts from a std::string because "01" plus a char would be pointer arithmetic. With "/" the
  // result is "01/01/1900", the same whether day or month comes first.
  DummyDate = std::string("01") + DateSeparator + "01" + DateSeparator + "1900";
}

TGeneralFunctions::~TGeneralFunctions() = default;

// Needs MaxSiteNo set beforehand. With 999 the site takes 3 digits, so MaxLastNo gets 8 nines
// (99999999) and MaxRecid is 4 + 3 + 8 = 15, provided FloatToStr writes plain digits.
void TGeneralFunctions::SetConnectVariables() {
  LenMaxSiteNo = static_cast<int>(std::to_string(MaxSiteNo).size());
  MaxConnectNo = 9999;
  const int nines = 11 - LenMaxSiteNo;
  // A double, because a one-digit site number leads to ten nines, more than a 32-bit int holds.
  double last = 0;
  for (int i = 0; i < nines; ++i) last = last * 10 + 9;
  MaxLastNo = last;
  MaxRecid = static_cast<int>(wyv::FloatToStr(MaxConnectNo).size()) + LenMaxSiteNo +
             static_cast<int>(wyv::FloatToStr(MaxLastNo).size());
}

void TGeneralFunctions::VlxGetLocaleInfo() {
  // The service never takes the host's locale: the separators stay the
  // session's own, and only a configured currency separator changes them.
  LocDecimalSeparator = std::string(1, ShortDateFormat.DecimalSeparator);
  LocThousandSeparator = std::string(1, ShortDateFormat.ThousandSeparator);
  if (!CurrencySeparator.empty() && CurrencySeparator != LocThousandSeparator) {
    const char thousand = CurrencySeparator[0];
    // The decimal separator must differ from the thousand separator: "." gives the form 1.234,56,
    // and anything else gets "." for decimals.
    const char decimal = CurrencySeparator == "." ? ',' : '.';
    ShortDateFormat.ThousandSeparator = thousand;
    ShortDateFormat.DecimalSeparator = decimal;
    LocThousandSeparator = CurrencySeparator;
    LocDecimalSeparator = std::string(1, decimal);
  }
}

namespace {
// Compares names byte for byte and passes over comments and text nodes. The empty node it answers
// when nothing fits tests as false.
pugi::xml_node ChildExact(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && name == c.name()) return c;
  return {};
}
}  // namespace

std::string TGeneralFunctions::GetRegistry(std::string_view RegistryString) const {
  if (!LocalProps) return {};
  // SetRegistry stores names lower-cased; read them the same way so that a
  // stored value is always found again; a hand-written mixed-case name is the fallback.
  pugi::xml_node n = ChildExact(LocalProps, wyv::LowerCase(RegistryString));
  if (!n) n = ChildExact(LocalProps, RegistryString);
  // A missing property and an empty one look the same to the caller.
  return n ? std::string(n.text().get()) : std::string();
}

void TGeneralFunctions::SetRegistry(std::string_view RegistryString, std::string_view KeyValue) {
  if (!LocalProps) throw EVlxError("SetRegistry: no local properties are loaded");
  const std::string name = wyv::LowerCase(RegistryString);
  // Looks for the lower-case name only. A hand-written "MyKey" stays as it is beside a new
  // "mykey", which GetRegistry then finds first.
  pugi::xml_node n = ChildExact(LocalProps, name);
  if (!n) n = LocalProps.append_child(name.c_str());
  n.text().set(std::string(KeyValue).c_str());
  // Joined without a separator, so StartPath must end in one.
  const std::string path = StartPath + "vxprops.xml";
  if (!VxProps) throw EVlxError("SetRegistry: no properties document is loaded");
  // Two requests of one user may store at once: each file is whole.
  std::ostringstream text;
  // Saves the whole document, so LocalProps must be a node inside VxProps for the new value to
  // reach the file.
  VxProps->save(text, "  ");
  wyv::WriteFileAside(path, text.str(), wyv::TFileDurability::Synced, [this](const std::string& s) {
    if (DoDebug.Msg) DoDebug.Msg(s);
  });
}

std::string TGeneralFunctions::GetGlobalProperty(std::string_view propname) const {
  if (!GlobalProps) return {};
  // Unlike GetRegistry, there is no lower-casing: the name must match in case.
  pugi::xml_node n = ChildExact(GlobalProps, propname);
  return n ? std::string(n.text().get()) : std::string();
}

void TGeneralFunctions::ClearAutoGenData(bool DelModRec) {
  for (auto it = AutoGenData.begin(); it != AutoGenData.end();) {
    if (!DelModRec && it->RType == "mod") {
      ++it;
      continue;
    }
    // erase answers the next element, so the iterator is not advanced again here.
    it = AutoGenData.erase(it);
  }
}

std::string TGeneralFunctions::LibraryPath(std::string_view name) const {
  std::filesystem::path p{std::string(name)};
  // An absolute name, or an unset exepath, leaves the name as given. Otherwise "x.so" with exepath
  // "/opt/app" becomes "/opt/app/x.so".
  if (p.is_absolute() || exepath.empty()) return std::string(name);
  return (std::filesystem::path(exepath) / p).string();
}

void TGeneralFunctions::LogError(std::string_view unit, std::string_view operation,
                                 std::string_view message) {
  std::string line = "Error in ";
  line.append(operation).append(" : ").append(message);
  DoDebug.Msg(line);
  std::string log = Vlx_logstr;
  log.append("\\").append(unit).append("\\").append(operation).append(" - ").append(message);
  try {
    DoDebug.Log(log);
  } catch (const std::exception&) {
    // The error being reported matters more than the log file's own failure.
  }
}
