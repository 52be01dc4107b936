// The file writers of the business evaluator ("filewrite", "writetofile",
// "bulkfilewrite"): a template text file with "{name}" placeholders filled
// from variables, stored form data or SQL result rows. Every file written
// lies under the request's working folder and every template under the
// library folder (ConfinePath). One request, one thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "business/uStoreDataIntf.h"

namespace wyv {

// Result rows of a statement, read whole. A null value is std::nullopt.
struct TRowSet {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
  // Index of a column (without case); -1 when the result lacks it.
  int ColumnIndex(std::string_view name) const;
};

// Runs a statement whose parameters are bound through `bind` (parameter
// name -> value text and type letter); raises the data layer's error.
using TBindParam = std::function<std::pair<std::string, std::string>(const std::string&)>;
using TRunRows = std::function<TRowSet(const std::string& sql, const TBindParam& bind)>;

// What the writers need of their evaluator and request.
struct TFileWriteEnv {
  std::filesystem::path StartPath;    // the request's working folder
  std::filesystem::path LibraryPath;  // where templates are read
  bool IsService = false;
  std::function<std::string(const std::string&)> GetVarValue;
  std::function<std::string()> LastVarType;  // type letter of the variable read last
  IStoreData* StoreData = nullptr;            // not owned
  std::function<void(std::string_view)> Trace;
};

// Fills the placeholders of one line from `value`. A "{" without a "}"
// after it ends the search. With firstOnly only the first placeholder is
// filled; otherwise values are filled in turn, except a placeholder whose
// name is already being filled (a value that names itself is kept as text).
std::string FillTemplateLine(std::string_view line,
                             const std::function<std::string(const std::string&)>& value,
                             bool firstOnly);

// The lines of a text file (CR LF, LF or CR); raises EInOutError.
std::vector<std::string> ReadTextLines(const std::filesystem::path& file);
// Writes every line followed by CR LF; raises EInOutError.
void WriteTextLines(const std::filesystem::path& file, const std::vector<std::string>& lines);

// "filewrite": fills the template from variables (or the form data, grid
// lines once per row) into TargetFile below StartPath. Raises on failure.
void DoFileWrite(const TFileWriteEnv& env, std::string_view FormatFile,
                 std::string_view TargetFile);

// "writetofile": as DoFileWrite; in the service both names are reduced to
// file names (template from the library folder, target in StartPath) and
// the target's name and "," are appended to filesGenerated. Raises.
void WriteToFile(const TFileWriteEnv& env, std::string_view FormatFile,
                 std::string_view TargetFile, std::string& filesGenerated);

// "bulkfilewrite": runs Sql and fills the template once per row, into one
// file (TargetFile + the template's extension) or, with an empty TargetFile,
// one file per row named by its "filename" column. Never raises:
// BulkFileOutput ends as the last path written or "error" + the message.
void BulkFileWrite(const TFileWriteEnv& env, std::string_view FormatFile,
                   std::string_view TargetFile, std::string_view Sql, const TRunRows& run,
                   std::string& BulkFileOutput,
                   const std::function<void(std::string_view)>& log);

}  // namespace wyv
