/*
 * Fills text templates and writes the results as files with CR LF line ends. The three writers
 * share one path: resolve template and target through ConfinePath, read the template into lines,
 * pass each through FillTemplateLine with a callback that supplies the values, and hand the
 * collected lines to WriteTextLines. They differ in where values come from: variables, stored form
 * data or the rows of a statement. DoFileWrite and WriteToFile let errors through, while
 * BulkFileWrite turns them into its output text.
 */
#include "business/uMarvoFileWrite.h"

#include <fstream>
#include <set>
#include <sstream>

#include "common/uFileUtils.h"
#include "common/uVlxError.h"
#include "structure/uStructDef.h"
#include "common/uVlxText.h"

namespace wyv {

namespace {

// Deep enough for any template that fills a value from another variable;
// shallow enough that values naming each other in a ring stop at once.
constexpr int kMaxFillDepth = 16;


// Copies the text up to each placeholder, fills the value by calling itself and goes on behind the
// "}". chain holds the lower-cased names being filled at this moment; a name found there, or one
// nested too deep, stays as written. With a = "x{b}" and b = "y{a}", "{a}" gives "xy{a}".
std::string FillFrom(std::string_view text,
                     const std::function<std::string(const std::string&)>& value,
                     std::set<std::string>& chain, int depth) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find('{', pos);
    if (open == std::string_view::npos) break;
    size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const std::string name(text.substr(open + 1, close - open - 1));
    const std::string key = wyv::LowerCase(name);
    if (chain.count(key) || depth >= kMaxFillDepth) {
      out.append(text.substr(open, close - open + 1));
    } else {
      chain.insert(key);
      out += FillFrom(value(name), value, chain, depth + 1);
      // Taken out again so that only nesting is blocked: in "{a}{a}" both places are filled.
      chain.erase(key);
    }
    pos = close + 1;
  }
  out.append(text.substr(pos));
  return out;
}

// The file-name part of a path text ("\" and "/" both separate).
std::string NamePart(std::string_view p) {
  // The colon counts as a separator too, so "C:a.txt" loses its drive and gives "a.txt".
  size_t s = p.find_last_of("/\\:");
  return std::string(s == std::string_view::npos ? p : p.substr(s + 1));
}

// A written file's path below StartPath (created when missing). The service
// forms keep only the file name, as the writers always placed files there.
std::filesystem::path InStartPath(const TFileWriteEnv& env, std::string_view name,
                                  bool reduceToName) {
  // A failure to create the folder is not raised here; it shows when the file itself cannot be
  // opened.
  std::error_code ec;
  std::filesystem::create_directories(env.StartPath, ec);
  if (reduceToName) return ConfinePath(env.StartPath, NamePart(name));
  return ConfinePath(env.StartPath, name);
}

std::filesystem::path Template(const TFileWriteEnv& env, std::string_view name) {
  return ConfinePath(env.LibraryPath, name);
}

void Trace(const TFileWriteEnv& env, std::string_view s) {
  if (env.Trace) env.Trace(s);
}

// Value of a form-data placeholder: the k-th fill of a name, counted over
// the whole file, reads row k.
class TStoreFiller {
 public:
  explicit TStoreFiller(IStoreData& sd) : sd_(sd) {}
  std::string operator()(const std::string& name) {
    // A name the form does not know gives empty text and is not counted.
    if (!sd_.GetStructField(name)) return {};
    // Recorded before counting, so rows start at 1: the third fill of "qty" finds three entries
    // and reads row 3. Names are compared with case here.
    used_.push_back(name);
    int row = 0;
    for (const auto& u : used_)
      if (u == name) ++row;
    return sd_.GetFieldValue(name, row);
  }

 private:
  IStoreData& sd_;
  std::vector<std::string> used_;
};

}  // namespace

// When a result has two columns of the same name, the first one answers.
int TRowSet::ColumnIndex(std::string_view name) const {
  const std::string n = wyv::LowerCase(name);
  for (size_t i = 0; i < columns.size(); ++i)
    if (wyv::LowerCase(columns[i]) == n) return static_cast<int>(i);
  return -1;
}

std::string FillTemplateLine(std::string_view line,
                             const std::function<std::string(const std::string&)>& value,
                             bool firstOnly) {
  if (!firstOnly) {
    std::set<std::string> chain;
    return FillFrom(line, value, chain, 0);
  }
  // Neither the value nor the text behind the placeholder is searched again: "{a}-{b}" with a =
  // "{c}" gives "{c}-{b}", so braces inside data stay as they are.
  size_t open = line.find('{');
  if (open == std::string_view::npos) return std::string(line);
  size_t close = line.find('}', open + 1);
  if (close == std::string_view::npos) return std::string(line);
  return std::string(line.substr(0, open)) +
         value(std::string(line.substr(open + 1, close - open - 1))) +
         std::string(line.substr(close + 1));
}

std::vector<std::string> ReadTextLines(const std::filesystem::path& file) {
  // Opened in binary so that the platform translates no line ends and the loop below sees every
  // break itself.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw EInOutError("Cannot open file \"" + file.string() + "\". No such file or directory");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string s = ss.str();
  std::vector<std::string> lines;
  size_t i = 0;
  // Blank lines are kept but a closing break adds none: "a\r\n\r\nb\r\n" gives "a", "" and "b". An
  // empty file gives no lines.
  while (i < s.size()) {
    size_t e = s.find_first_of("\r\n", i);
    if (e == std::string::npos) e = s.size();
    lines.push_back(s.substr(i, e - i));
    if (e < s.size() && s[e] == '\r' && e + 1 < s.size() && s[e + 1] == '\n') ++e;
    i = e + 1;
  }
  return lines;
}

void WriteTextLines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw EInOutError("Cannot create file \"" + file.string() + "\"");
  for (const auto& l : lines) out << l << "\r\n";
  // Closed before the last test because buffered text may reach the disk only now; a full disk
  // would otherwise go unnoticed.
  out.close();
  if (!out) throw EInOutError("Cannot write file \"" + file.string() + "\"");
}

void DoFileWrite(const TFileWriteEnv& env, std::string_view FormatFile,
                 std::string_view TargetFile) {
  // The template is read before the target folder is touched, and the target is opened only after
  // every line is filled, so a failure until then leaves an existing target file as it was.
  std::vector<std::string> lines = ReadTextLines(Template(env, FormatFile));
  const std::filesystem::path target = InStartPath(env, TargetFile, false);
  std::vector<std::string> out;
  if (!env.StoreData) {
    for (const auto& l : lines) out.push_back(FillTemplateLine(l, env.GetVarValue, false));
  } else {
    // One filler serves all lines, and the lambda below reaches it by reference, so its row count
    // carries on from line to line.
    TStoreFiller filler(*env.StoreData);
    std::string expanded = ",";
    // The size is read anew on each pass because lines can grow inside the loop.
    for (size_t i = 0; i < lines.size(); ++i) {
      // A copy, not a reference: the insertion below may move the vector's strings while this line
      // is still being filled.
      const std::string line = lines[i];
      // A line holding a grid field is emitted once per row of its frame.
      auto value = [&](const std::string& name) {
        const TStoreStructField* f = env.StoreData->GetStructField(name);
        if (f && f->AsGrid) {
          // The commas on both sides keep frame 2 from being found inside ",12,".
          const std::string mark = "," + std::to_string(f->FrameNo) + ",";
          if (expanded.find(mark) == std::string::npos) {
            // Marked before the copies are made: they hold the same grid field and would otherwise
            // be multiplied again when their turn comes. With 3 rows, 2 copies follow the line,
            // and the filler gives them rows 2 and 3. A count of 0 or 1 leaves the single line.
            expanded += std::to_string(f->FrameNo) + ",";
            const int n = env.StoreData->GetRowCount(f->FrameNo);
            if (n > 1) lines.insert(lines.begin() + static_cast<long>(i) + 1, n - 1, line);
          }
        }
        return filler(name);
      };
      out.push_back(FillTemplateLine(line, value, false));
    }
  }
  WriteTextLines(target, out);
}

void WriteToFile(const TFileWriteEnv& env, std::string_view FormatFile,
                 std::string_view TargetFile, std::string& filesGenerated) {
  std::filesystem::path source, target;
  // In the service "forms\a.txt" is read as "a.txt" directly in the library folder; elsewhere the
  // folders in both names are kept.
  if (env.IsService) {
    const std::string format = NamePart(FormatFile);
    Trace(env, "Format File Name : " + format);
    source = Template(env, format);
    const std::string name = NamePart(TargetFile);
    target = InStartPath(env, name, true);
    filesGenerated += name + ",";
    Trace(env, "Target File Name : " + target.string());
  } else {
    source = Template(env, FormatFile);
    target = InStartPath(env, TargetFile, false);
  }
  std::vector<std::string> out;
  if (!env.StoreData) {
    for (const auto& l : ReadTextLines(source))
      out.push_back(FillTemplateLine(l, env.GetVarValue, false));
  } else {
    TStoreFiller filler(*env.StoreData);
    for (const auto& l : ReadTextLines(source)) out.push_back(FillTemplateLine(l, filler, false));
  }
  WriteTextLines(target, out);
}

void BulkFileWrite(const TFileWriteEnv& env, std::string_view FormatFile,
                   std::string_view TargetFile, std::string_view Sql, const TRunRows& run,
                   std::string& BulkFileOutput,
                   const std::function<void(std::string_view)>& log) {
  // Cleared first, so an empty output afterwards means that no file was written and nothing
  // failed: no template was named, or no row led to a file.
  BulkFileOutput.clear();
  try {
    std::filesystem::path target;
    if (!TargetFile.empty()) target = InStartPath(env, TargetFile, env.IsService);
    if (FormatFile.empty()) {
      Trace(env, "source file not found");
      return;
    }
    const std::filesystem::path source = Template(env, FormatFile);
    std::string ext = source.extension().string();
    // The template's extension is appended to the target name, not exchanged: template "x.htm" and
    // target "out.txt" give "out.txt.htm".
    if (ext.empty()) ext = ".txt";
    const std::vector<std::string> lines = ReadTextLines(source);
    Trace(env, "Reading parameters from the source file");

    // A form field comes before a variable of the same name and is read from row 1, with the first
    // letter of its data type as the type.
    auto bind = [&](const std::string& param) -> std::pair<std::string, std::string> {
      if (env.StoreData) {
        if (const TStoreStructField* f = env.StoreData->GetStructField(param))
          return {env.StoreData->GetFieldValue(param, 1), f->DataType.substr(0, 1)};
      }
      // The value must be read before the type, since LastVarType speaks of the variable read
      // last. An empty type is bound as "c".
      std::string v = env.GetVarValue ? env.GetVarValue(param) : std::string();
      std::string t = env.LastVarType ? env.LastVarType() : std::string();
      return {v, t.empty() ? "c" : t};
    };
    const TRowSet rows = run(std::string(Sql), bind);
    Trace(env, "Executing Sql:");
    Trace(env, Sql);

    // Appends one filled copy of the template to out. Only the first placeholder of each template
    // line is filled, and a name that is not a column raises.
    auto fillRow = [&](const std::vector<std::optional<std::string>>& row,
                       std::vector<std::string>& out) {
      auto value = [&](const std::string& name) {
        int c = rows.ColumnIndex(name);
        if (c < 0) throw EVlxError("Field '" + name + "' not found");
        // A null becomes empty text. Each row must have as many entries as there are columns,
        // because the index is not checked against the row.
        return row[c].value_or("");
      };
      for (const auto& l : lines) out.push_back(FillTemplateLine(l, value, true));
    };

    if (!TargetFile.empty()) {
      std::vector<std::string> out;
      // All rows go one after another into the same file; a result without rows still writes an
      // empty one.
      for (const auto& row : rows.rows) fillRow(row, out);
      std::filesystem::path file = target;
      file += ext;
      WriteTextLines(file, out);
      Trace(env, "File saved in :" + file.string());
      BulkFileOutput = file.string();
      return;
    }
    Trace(env, "Writing file for each Row in Sql");
    // Looked up once, but its absence raises only inside the loop, so a result without rows passes
    // quietly.
    const int fileCol = rows.ColumnIndex("filename");
    for (const auto& row : rows.rows) {
      std::vector<std::string> out;
      fillRow(row, out);
      if (fileCol < 0) throw EVlxError("Field 'filename' not found");
      const std::string name = row[fileCol].value_or("");
      if (name.empty()) {
        Trace(env, "Target Filename not found :");
        continue;
      }
      // Two rows with the same name write the same file, and the later row replaces the earlier
      // one's text.
      std::filesystem::path file = InStartPath(env, name, env.IsService);
      file += ext;
      WriteTextLines(file, out);
      Trace(env, "File saved in :" + file.string());
      BulkFileOutput = file.string();
    }
  } catch (const std::exception& e) {
    // Replaces any path already noted; files written for earlier rows stay on disk. The message
    // follows "error" without a blank.
    BulkFileOutput = std::string("error") + e.what();
    if (log) log(std::string("\\uMarvoEval\\BulkFileWrite - ") + e.what());
    Trace(env, std::string("Exception on file write :") + e.what());
  }
}

}  // namespace wyv
