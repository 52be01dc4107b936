// The engine's events and evaluator callbacks, the page carry-over file, the
// subtotal expression blocks and extra lines, and the small helpers the
// writer families share.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/uFileUtils.h"
#include "common/uKeyedDigest.h"
#include "common/uVlxConvert.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "session/uWyvServiceSettings.h"
#include "viewengine/uMarvoQuery.h"

namespace fs = std::filesystem;

namespace carryover {

// One section of the carry-over file: what the page of one request left.
struct TCarrySection {
  std::string key;   // the digest of the request's carry-over key
  int page = 0;      // the page it was written after
  std::string body;  // its lines, "s0=" ... "DbRow=", as written
};

}  // namespace carryover

namespace {

std::string ChildText(pugi::xml_node n, const char* name) { return n.child(name).text().as_string(); }

}  // namespace

// ------------------------------------------------------------------ events, callbacks


namespace {

// The value of the first pair named Name in a row's cells ("name\0value\0...").
std::string_view CellOf(std::string_view cells, std::string_view name) {
  std::size_t at = 0;
  while (at < cells.size()) {
    std::size_t k = cells.find('\0', at);
    if (k == std::string_view::npos) break;
    std::size_t v = cells.find('\0', k + 1);
    if (v == std::string_view::npos) break;
    if (cells.substr(at, k - at) == name) return cells.substr(k + 1, v - k - 1);
    at = v + 1;
  }
  return {};
}

}  // namespace

// In both JSON modes the rows written so far are in JsonArray and the rows
// still held (the JSON family of GetIView and GetLView writes no data row
// into Data); their cells are kept when the definition calls for them.
bool TMarvoQuery::RowsInJsonArray() const {
  return JsonArray && (ShowAsJsonForWeb || (ShowAsJson && Family == TWriterFamily::Json));
}

std::string TMarvoQuery::GetRCell(const std::string& ColName, int RowNo) {
  if (RowNo <= 0) return {};
  auto& g = gf();
  int n = 0;
  if (fStringGrid && Family == TWriterFamily::Grid) {
    const TStringGrid& sg = *fStringGrid;
    for (int r = sg.FixedRows(); r < sg.RowCount(); ++r) {
      if (sg.Cells(sg.ColCount() - 1, r).find('v') == std::string::npos) continue;
      if (++n == RowNo) return g.RemoveCommas(sg.Cells(GetColNo(ColName), r));
    }
    return {};
  }
  if (RowsInJsonArray()) {
    std::string found;
    ForEachDataRow([&](std::string_view cells) {
      if (++n != RowNo) return false;
      found = g.RemoveCommas(CellOf(cells, ColName));
      return true;
    });
    return found;
  }
  for (pugi::xml_node r = Data.document_element().child("row"); r; r = r.next_sibling("row")) {
    if (*r.child("vxrowtype").text().as_string() || !r.child("vxrowtype")) continue;
    if (++n == RowNo) {
      pugi::xml_node c = r.child(ColName.c_str());
      return c ? g.RemoveCommas(c.text().as_string()) : std::string();
    }
  }
  return {};
}

std::string TMarvoQuery::GetCell(const std::string& ColName, const std::string& RColName,
                                 const std::string& Rvalue) {
  auto& g = gf();
  std::string col = wyv::LowerCase(ColName), rcol = wyv::LowerCase(RColName);
  if (RowsInJsonArray()) {
    std::string want = wyv::LowerCase(wyv::Trim(Rvalue));
    std::string found;
    ForEachDataRow([&](std::string_view cells) {
      if (wyv::LowerCase(wyv::Trim(CellOf(cells, rcol))) != want) return false;
      found = g.RemoveCommas(CellOf(cells, col));
      return true;
    });
    return found;
  }
  std::string want = wyv::Trim(Rvalue);
  for (pugi::xml_node r = Data.document_element().child("row"); r; r = r.next_sibling("row")) {
    if (*r.child("vxrowtype").text().as_string() || !r.child("vxrowtype")) continue;
    if (wyv::Trim(r.child(rcol.c_str()).text().as_string()) != want) continue;
    pugi::xml_node c = r.child(col.c_str());
    return c ? g.RemoveCommas(c.text().as_string()) : std::string();
  }
  return {};
}

void TMarvoQuery::HideColumn(const std::string& columnname) {
  if (columnname.empty()) return;
  int c = GetColNo(columnname);
  if (c > 0 && c <= static_cast<int>(Cols.size())) Cols[static_cast<size_t>(c - 1)]->hidden = true;
  if (c > 0 && fStringGrid && c < fStringGrid->ColCount()) fStringGrid->SetColWidths(c, -1);
}

void TMarvoQuery::ActivateTotal(const std::string& ordno, const std::string& active) {
  Subtotalscnt = static_cast<int>(XTotals.size()) - 1;
  for (auto& t : XTotals)
    if (ChildText(t, "a13") == ordno) {
      if (!t.attribute("active")) t.append_attribute("active");
      t.attribute("active") = active.c_str();
      break;
    }
}

TXDS* TMarvoQuery::GetCopyTable(const std::string& t) {
  for (auto& d : CopyTables)
    if (d->Name == t) return d.get();
  auto d = VxProvider->dbm->GetXDS();
  d->Name = t;
  CopyTables.push_back(std::move(d));
  return CopyTables.back().get();
}

// The copy tables' statements are prepared with their id columns as
// parameters; table and column names must be plain names.
void TMarvoQuery::CopyRecordId(const std::string& tables) {
  for (int i = 1;; ++i) {
    std::string t = wyv::Trim(TGeneralFunctions::GetNthString(tables, i));
    if (t.empty()) break;
    if (!wyv::IsPlainSqlName(t)) throw EXDSError(t + " defined in CopyRecordId is improper");
    std::string ids = parser->GetVarValue(t + "_ID");
    CopyTable = GetCopyTable(t);
    CopyTable->buffered(true);
    if (!CopyTable->CDS.CommandText.empty()) return;
    CopyRecordIds.Add(ids);
    std::string sql = "SELECT * FROM " + wyv::UpperCase(t) + " WHERE ";
    if (ids.empty()) {
      sql += t + "ID = 0";
    } else {
      for (int k = 1;; ++k) {
        std::string c = wyv::Trim(TGeneralFunctions::GetNthString(ids, k));
        if (c.empty()) break;
        if (GetColNo(c) < 0 || !wyv::IsPlainSqlName(c)) throw EXDSError(c + " defined in CopyRecordId is improper");
        if (k > 1) sql += " AND ";
        sql += wyv::UpperCase(c) + " = :v" + std::to_string(k);
      }
    }
    CopyTable->CDS.CommandText = sql;
  }
}

std::string TMarvoQuery::GetQryParamValue(const std::string& ParamName) { return PList.Values(ParamName); }

std::string TMarvoQuery::GetTotalCaptionColor(const std::string& kind) {
  pugi::xml_node n = XTotal.child(kind == "h" ? "a4" : "a5");
  std::string c = wyv::Trim(n.attribute("fcolor").as_string());
  return c.empty() ? std::string() : "[TC " + c + " TC]";
}

// ------------------------------------------------------------------ ledger details

namespace {

// Lines of at most `width` characters joined by sep: a break after the last
// blank or hyphen of a line (never inside quotes); an existing sep ends a
// line; blanks and hyphens that would start a line are dropped.
std::string WrapNarration(const std::string& s, char sep, std::size_t width) {
  std::string out;
  std::string line;
  std::size_t lastBreak = std::string::npos;
  char quote = 0;
  bool pendingBreak = false;
  auto emit = [&](std::size_t at) {
    out += line.substr(0, at + 1);
    out += sep;
    std::string rest = line.substr(at + 1);
    std::size_t k = 0;
    while (k < rest.size() && (rest[k] == ' ' || rest[k] == '-')) ++k;
    line = rest.substr(k);
    lastBreak = std::string::npos;
    for (std::size_t j = 0; j < line.size(); ++j)
      if (line[j] == ' ' || line[j] == '-') lastBreak = j;
  };
  for (char ch : s) {
    if (ch == sep) {
      out += line;
      out += sep;
      line.clear();
      lastBreak = std::string::npos;
      pendingBreak = false;
      continue;
    }
    if (line.empty() && (ch == ' ' || ch == '-') && !out.empty() && out.back() == sep) continue;
    line += ch;
    if (quote) {
      if (ch == quote) quote = 0;
    } else if (ch == '\'' || ch == '"') {
      quote = ch;
    } else if (ch == ' ' || ch == '-') {
      if (pendingBreak) {
        emit(line.size() - 1);
        pendingBreak = false;
        continue;
      }
      lastBreak = line.size() - 1;
    }
    if (line.size() > width && !pendingBreak) {
      if (lastBreak != std::string::npos)
        emit(lastBreak);
      else
        pendingBreak = true;
    }
  }
  out += line;
  return out;
}

}  // namespace

void TMarvoQuery::GetLedgerDetails(const std::string& Refno, TDateTime RefDt, const std::string& ChequeNo,
                                   TDateTime ChqDt, const std::string& BnkName, const std::string& t1narr,
                                   double trans1id, const std::string& Mname, std::string& ResultStr) {
  auto& g = gf();
  auto dateText = [&](TDateTime d) {
    return static_cast<double>(d) == 0.0 ? std::string() : wyv::DateToStr(d, g.ShortDateFormat);
  };
  std::string rd = dateText(RefDt);
  if (!Refno.empty() || !rd.empty()) ResultStr += "Ref. No: " + TEVAL::Rpad(Refno, 15, " ") + " Ref Dt.:" + rd + "~";
  std::string cd = dateText(ChqDt);
  if (!ChequeNo.empty() || !cd.empty() || !BnkName.empty())
    ResultStr += "Chq. No: " + TEVAL::Rpad(ChequeNo, 15, " ") + " Chq Dt.:" + cd + " Bank :" + BnkName + "~";
  std::string narr = WrapNarration(t1narr, '~', 65);
  auto ds = VxProvider->dbm->GetXDS();
  ds->Name = "aa";
  ds->buffered(true);
  std::string lower = g.SQLLower.empty() ? "lower" : g.SQLLower;
  ds->CDS.CommandText =
      "select master.mname, trans2.dbamount, trans2.cramount, trans2.dbcr from trans2, trans1, master "
      "where trans1.trans1id = :vtransid and " + lower + "(master.mname) <> :vmname "
      "and trans1.trans1id = trans2.trans1id and trans2.mid = master.masterid";
  char idtext[64];
  std::snprintf(idtext, sizeof idtext, "%.0f", trans1id);
  ds->AssignParam(0, idtext, "n");
  ds->AssignParam(1, wyv::LowerCase(Mname), "c");
  ds->open();
  if (ds->RecordCount() > 0) {
    narr = WrapNarration(narr, '~', 65);
    if (!narr.empty()) ResultStr += wyv::Trim(narr) + "~";
    for (ds->first(); !ds->eof(); ds->next()) {
      std::string name = ds->fieldbyname("mname").AsString();
      std::string dbcr = ds->fieldbyname("dbcr").AsString();
      std::string amt = wyv::LowerCase(dbcr) == "db" ? ds->fieldbyname("dbamount").AsString()
                                                      : ds->fieldbyname("cramount").AsString();
      ResultStr += "~" + name + " " + amt + " " + dbcr;
    }
  }
  ds->close();
}

// ------------------------------------------------------------------ carry-over

namespace {

bool NeedsQuote(std::string_view v) {
  for (unsigned char ch : v)
    if (ch <= ' ' || ch == ',' || ch == '"') return true;
  return false;
}

// The values of l as one comma text, appended to s.
void AppendCommaLine(std::string& s, const TStringList& l) {
  if (l.Count() == 1 && l[0].empty()) {
    s += "\"\"";
    return;
  }
  for (int i = 0; i < l.Count(); ++i) {
    if (i) s += ',';
    const std::string& v = l[i];
    if (!NeedsQuote(v)) {
      s += v;
      continue;
    }
    s += '"';
    for (char ch : v) {
      if (ch == '"') s += '"';
      s += ch;
    }
    s += '"';
  }
}

// A line "name=<values>" of a section.
void AppendValueLine(std::string& s, std::string_view name, const TStringList& l) {
  s.append(name).push_back('=');
  AppendCommaLine(s, l);
  s.append("\r\n");
}

// Where the line from pos ends: its first CR or LF (npos: none).
std::size_t LineBreakAt(const std::string& t, std::size_t pos) {
  for (; pos < t.size(); ++pos)
    if (t[pos] == '\r' || t[pos] == '\n') return pos;
  return std::string::npos;
}

// Reads comma text from text at pos up to the end of its line; a quoted
// value may hold line breaks. pos ends after the line break. Without out
// the values are passed over, not made.
void ReadCommaInto(const std::string& t, std::size_t& pos, TStringList* out) {
  auto lineEnd = [&](std::size_t p) { return p >= t.size() || t[p] == '\n' || t[p] == '\r'; };
  auto skipBlanks = [&] {
    while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t')) ++pos;
  };
  skipBlanks();
  if (lineEnd(pos)) {
    while (pos < t.size() && (t[pos] == '\r' || t[pos] == '\n')) {
      bool cr = t[pos] == '\r';
      ++pos;
      if (cr && pos < t.size() && t[pos] == '\n') ++pos;
      break;
    }
    return;
  }
  for (;;) {
    std::string v;
    if (pos < t.size() && t[pos] == '"') {
      ++pos;
      while (pos < t.size()) {
        if (t[pos] == '"') {
          if (pos + 1 < t.size() && t[pos + 1] == '"') {
            if (out) v += '"';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        if (out) v += t[pos];
        ++pos;
      }
    } else {
      const std::size_t from = pos;
      while (pos < t.size() && t[pos] != ',' && t[pos] != ' ' && t[pos] != '\t' && !lineEnd(pos)) ++pos;
      if (out) v.assign(t, from, pos - from);
    }
    if (out) out->Add(std::move(v));
    skipBlanks();
    if (pos < t.size() && t[pos] == ',') {
      ++pos;
      skipBlanks();
      continue;
    }
    break;
  }
  while (pos < t.size() && !lineEnd(pos)) ++pos;
  if (pos < t.size()) {
    bool cr = t[pos] == '\r';
    ++pos;
    if (cr && pos < t.size() && t[pos] == '\n') ++pos;
  }
}

TStringList ReadComma(const std::string& t, std::size_t& pos) {
  TStringList out;
  ReadCommaInto(t, pos, &out);
  return out;
}

using carryover::TCarrySection;

// At most this many sections of one view are kept: two pages each of the
// requests of a session that page one view side by side.
constexpr std::size_t kCarrySections = 16;

// Whether a section's key is a digest (64 lower-case hex digits): the only
// keys written; a section under any other (a file of an older form) is none.
bool DigestKey(std::string_view k) {
  if (k.size() != 64) return false;
  for (char c : k)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The sections of the file's text, oldest first: each starts with a line
// "section=<page> <key>"; lines before the first, and those of a section
// whose key is no digest, belong to none.
std::vector<TCarrySection> ReadSections(const std::string& t) {
  std::vector<TCarrySection> out;
  std::size_t pos = 0;
  bool inSection = false;
  while (pos < t.size()) {
    const std::size_t eq = t.find('=', pos);
    const std::size_t nl = LineBreakAt(t, pos);
    if (eq == std::string::npos || (nl != std::string::npos && nl < eq)) {
      pos = nl == std::string::npos ? t.size() : nl + 1;
      continue;
    }
    if (std::string_view(t).substr(pos, eq - pos) == "section") {
      const std::size_t end = nl == std::string::npos ? t.size() : nl;
      const std::string_view v = std::string_view(t).substr(eq + 1, end - eq - 1);
      const std::size_t blank = v.find(' ');
      TCarrySection sec;
      inSection = blank != std::string_view::npos && DigestKey(v.substr(blank + 1)) &&
                  wyv::TryStrToInt(std::string(v.substr(0, blank)), sec.page);
      if (inSection) {
        sec.key = std::string(v.substr(blank + 1));
        out.push_back(std::move(sec));
      }
      pos = end;
      if (pos < t.size() && t[pos] == '\r') ++pos;
      if (pos < t.size() && t[pos] == '\n') ++pos;
      continue;
    }
    // A value line, with the lines its quoted values run over.
    const std::size_t from = pos;
    pos = eq + 1;
    ReadCommaInto(t, pos, nullptr);
    if (inSection) out.back().body.append(t, from, pos - from);
  }
  return out;
}

// The sections of the file; none when it cannot be read.
// raw, when given, takes the file's text as read (nullopt: none).
std::vector<TCarrySection> LoadSections(const std::string& file, std::optional<std::string>* raw = nullptr) {
  auto content = wyv::ReadWholeFile(file);
  std::vector<TCarrySection> sections = content ? ReadSections(*content) : std::vector<TCarrySection>{};
  if (raw) *raw = std::move(content);
  return sections;
}

// Writes the sections unless the file already holds exactly them (`now`,
// as read; a request repeated page for page leaves the same text).
void SaveSections(const std::string& file, const std::vector<TCarrySection>& sections,
                  const std::optional<std::string>& now = std::nullopt) {
  if (sections.empty()) {
    std::error_code ec;
    fs::remove(file, ec);
    return;
  }
  std::string text;
  for (const TCarrySection& sec : sections)
    text.append("section=").append(std::to_string(sec.page)).append(" ").append(sec.key).append("\r\n").append(sec.body);
  if (now && *now == text) return;
  wyv::WriteFileAside(file, text, wyv::TFileDurability::Scratch);
}

}  // namespace

struct TMarvoQuery::TCarryRead {
  std::string file;
  int fd = -1;
  struct stat st {};
  std::optional<std::string> text;  // as read
  std::vector<TCarrySection> sections;
  TCarryRead() = default;
  TCarryRead(const TCarryRead&) = delete;
  TCarryRead& operator=(const TCarryRead&) = delete;
  ~TCarryRead() {
    if (fd >= 0) ::close(fd);
  }
};

void TMarvoQuery::TCarryReadFree::operator()(TCarryRead* r) const { delete r; }

namespace {

using THeldRead = std::unique_ptr<TMarvoQuery::TCarryRead, TMarvoQuery::TCarryReadFree>;

// The carry-over file read and held open; null when it cannot be opened or read.
THeldRead ReadHeld(const std::string& file) {
  THeldRead r(new TMarvoQuery::TCarryRead);
  r->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (r->fd < 0) return nullptr;
  r->text = wyv::ReadWholeFd(r->fd, &r->st);
  if (!r->text) return nullptr;
  r->file = file;
  r->sections = ReadSections(*r->text);
  return r;
}

// Whether file still names the file r holds, as it was read: every write of
// the carry-over file places a new file under its name, and r's stays its
// own number while r holds it open.
bool StillHeld(const TMarvoQuery::TCarryRead& r, const std::string& file) {
  struct stat now {};
  return r.file == file && r.st.st_ino != 0 && ::stat(file.c_str(), &now) == 0 && now.st_dev == r.st.st_dev &&
         now.st_ino == r.st.st_ino && now.st_size == r.st.st_size && now.st_mtim.tv_sec == r.st.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == r.st.st_mtim.tv_nsec && now.st_ctim.tv_sec == r.st.st_ctim.tv_sec &&
         now.st_ctim.tv_nsec == r.st.st_ctim.tv_nsec;
}

}  // namespace

const std::string& TMarvoQuery::SectionKey() {
  if (sectionKey_.empty() || sectionKeyOf_.first != CarryOverSecret || sectionKeyOf_.second != CarryOverKey) {
    sectionKey_ = wyv::HmacSha256Hex(CarryOverSecret, CarryOverKey);
    sectionKeyOf_ = {CarryOverSecret, CarryOverKey};
  }
  return sectionKey_;
}

std::string TMarvoQuery::CarryOverFile() const {
  auto& g = gf();
  if (g.StartPath.empty()) return {};
  // One file name (no separator in it) below the folder, joined as a path
  // joins it.
  std::string file = wyv::FolderFile(g.StartPath, wyv::SafePathComponent(fQueryName));
  file += ".lst";
  return file;
}

void TMarvoQuery::StoreSubTotals() {
  Trace("Storing subtotals");
  MaterializeTotals();
  std::string file = CarryOverFile();
  if (file.empty()) return;
  if (TraceHeeds()) Trace("Storing subtotals at : " + file);
  TCarrySection own;
  own.key = SectionKey();
  own.page = gf().pagination_pageno;
  std::string& text = own.body;
  for (size_t k = 0; k < TotalsList.size(); ++k) AppendValueLine(text, "s" + std::to_string(k), TotalsList[k]);
  AppendValueLine(text, "o", OldValues);
  AppendValueLine(text, "r", RunningTotals);
  AppendValueLine(text, "g", Grandtotals);
  TStringList grp;
  grp.Add(RunningGrpValue);
  AppendValueLine(text, "RunningGrpValue", grp);
  text.append("DbRow=").append(std::to_string(DbRow)).append("\r\n");
  // The section of this request and page replaces its older self; the
  // oldest sections beyond the last few go. Pages of other requests change
  // the file in turn.
  const wyv::TFileLock lock(file + ".lock", true);
  std::optional<std::string> now;
  std::vector<TCarrySection> sections;
  if (carryRead_ && StillHeld(*carryRead_, file)) {
    now = std::move(carryRead_->text);
    sections = std::move(carryRead_->sections);
  } else {
    sections = LoadSections(file, &now);
  }
  carryRead_.reset();
  std::erase_if(sections, [&](const TCarrySection& s) { return s.key == own.key && s.page == own.page; });
  sections.push_back(std::move(own));
  if (sections.size() > kCarrySections)
    sections.erase(sections.begin(), sections.end() - static_cast<std::ptrdiff_t>(kCarrySections));
  SaveSections(file, sections, now);
}

void TMarvoQuery::RestoreSubTotals() {
  carryRead_.reset();
  std::string file = CarryOverFile();
  if (file.empty()) return;
  THeldRead held = ReadHeld(file);
  if (!held) return;
  if (firsttime == "yes") {
    // A report starting again at its first page leaves nothing of its own:
    // its sections, when the file holds any, go under the lock.
    const std::string& key = SectionKey();
    auto mine = [&](const TCarrySection& s) { return s.key == key; };
    if (std::none_of(held->sections.begin(), held->sections.end(), mine)) {
      carryRead_ = std::move(held);
      return;
    }
    held.reset();
    const wyv::TFileLock lock(file + ".lock");
    std::vector<TCarrySection> sections = LoadSections(file);
    if (std::erase_if(sections, mine) != 0) SaveSections(file, sections);
    return;
  }
  // Only what the page before this one of the same request left.
  const std::string& key = SectionKey();
  const TCarrySection* mine = nullptr;
  for (const TCarrySection& s : held->sections)
    if (s.key == key && s.page == gf().pagination_pageno - 1) mine = &s;
  carryRead_ = std::move(held);
  if (!mine) return;
  const std::string& t = mine->body;
  std::vector<std::pair<std::string, TStringList>> lines;
  std::size_t pos = 0;
  while (pos < t.size()) {
    std::size_t eq = t.find('=', pos);
    std::size_t nl = LineBreakAt(t, pos);
    if (eq == std::string::npos || (nl != std::string::npos && nl < eq)) {
      pos = nl == std::string::npos ? t.size() : nl + 1;
      continue;
    }
    std::string name = t.substr(pos, eq - pos);
    pos = eq + 1;
    lines.emplace_back(name, ReadComma(t, pos));
  }
  auto find = [&](const std::string& n) -> const TStringList* {
    for (auto& [k, v] : lines)
      if (wyv::SameText(k, n)) return &v;
    return nullptr;
  };
  auto fill = [&](TStringList& target, const std::string& n) {
    target.Clear();
    if (const TStringList* l = find(n)) target = *l;
    if (target.Count() < static_cast<int>(Cols.size())) {
      TStringList init;
      InitColValues(init);
      for (int i = target.Count(); i < init.Count(); ++i) target.Add(init[i]);
    }
  };
  for (size_t k = 0; k < TotalsList.size(); ++k) fill(TotalsList[k], "s" + std::to_string(k));
  fill(OldValues, "o");
  RunningTotals.Clear();
  if (const TStringList* l = find("r")) RunningTotals = *l;
  fill(Grandtotals, "g");
  totNumValid_ = false;
  totTextDirty_ = false;
  if (const TStringList* l = find("RunningGrpValue")) RunningGrpValue = l->Empty() ? std::string() : (*l)[0];
  if (const TStringList* l = find("DbRow"); l && !l->Empty() && !(*l)[0].empty()) DbRow = wyv::StrToInt((*l)[0]);
}

// ------------------------------------------------------------------ expression blocks, extra lines

void TMarvoQuery::EvalAdvExpressions(const std::string& which) {
  pugi::xml_node e = XTotal.child("adv").child("expr");
  if (!e) return;
  AdvList.SetText(e.text().as_string());
  bool header = which == "h";
  const char* startm = header ? "<header>" : "<footer>";
  const char* stop1 = header ? "<footer>" : "</footer>";
  const char* stop2 = header ? "</header>" : "<header>";
  TStringList keep;
  bool on = true;
  for (const auto& l : AdvList) {
    if (l == startm) {
      on = true;
    } else if (l == stop1 || l == stop2) {
      on = false;
    } else if (on) {
      keep.Add(l);
    }
  }
  parser->EvalExps(keep);
  AdvList.Clear();
}

void TMarvoQuery::DispAdvHeader() {
  pugi::xml_node n = XTotal.child("adv").child("header");
  if (!n) return;
  Writers.CallDispAdvLine(n);
  Trace("DispAdvHeader");
  if (fStringGrid) fStringGrid->AppendCells(fStringGrid->ColCount() - 1, ActiveRow, "[b][TP][ST]" + colchar);
}

void TMarvoQuery::DispAdvFooter() {
  pugi::xml_node n = XTotal.child("adv").child("footer");
  if (!n) return;
  Writers.CallDispAdvLine(n);
  Trace("DispAdvFooter");
  if (fStringGrid) fStringGrid->AppendCells(fStringGrid->ColCount() - 1, ActiveRow, "[b][T][ST]" + colchar);
}

void TMarvoQuery::SetIndexPageProperty() {
  printIndexPage = wyv::LowerCase(parser->GetVarValue("indexpage")) == "true";
  IsAppendIndpage = wyv::LowerCase(parser->GetVarValue("appendindexpage")) == "true";
  std::string s = parser->GetVarValue("startingpageno");
  startingpageno = 0;
  if (!s.empty() && !wyv::TryStrToInt(s, startingpageno)) {
    LogErr("SetIndexPageProperty - '" + s + "' is not a valid integer value");
    startingpageno = 0;
  }
}

void TMarvoQuery::AssignHyperlinkCols() {
  for (size_t p = 0; p < Cols.size(); ++p) {
    std::string l = wyv::LowerCase(Cols[p]->columnname);
    if (l.size() < 6 || l.compare(l.size() - 6, 6, "_hlink") != 0) continue;
    std::string base = Cols[p]->columnname.substr(0, l.find("_hlink"));
    if (pColData c = GetColData(base)) c->HlinkColNo = static_cast<int>(p);
  }
}

bool TMarvoQuery::HasWkidColumn() { return GetColData("wkid") != nullptr; }
