// The evaluator's statement work: "{name}" substitution and parameter binding
// of a dataset's statement, and variables registered from a query's rows.
#include <memory>

#include "common/uVlxText.h"
#include "data/uXDS.h"
#include "expr/UParse.h"

namespace {

// Replaces an entry in place, so a name that comes up again on a later row keeps one entry, at its
// first position, with the latest value.
void KeepPair(TStringList& l, const std::string& name, const std::string& value) {
  int i = l.IndexOfName(name);
  if (i >= 0) {
    l[i] = name + "=" + value;
  } else {
    l.Add(name + "=" + value);
  }
}

}  // namespace

// Works in two steps whose order matters: brace names are replaced in the text first, and the
// parameter names are read from the finished statement, so a ":name" brought in by a substituted
// value is bound as well. With t = "emp", "from {t} where id = :id" becomes "from emp where id =
// :id", then id is bound.
void TEVAL::ReplaceParams(TXDS& ds) {
  const std::string text = ds.buffered() ? ds.CDS.CommandText : ds.SqlText();
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t open = text.find('{', pos);
    if (open == std::string::npos) {
      out.append(text, pos, std::string::npos);
      break;
    }
    size_t close = text.find('}', open + 1);
    if (close == std::string::npos) throw EEvalError("Invalid sql " + text);
    out.append(text, pos, open - pos);
    std::string_view name(text.data() + open + 1, close - open - 1);
    int idx = VarIndex(name);
    if (idx >= 0) {
      const std::string& v = VarValue(idx);
      // The value becomes statement text here, not a bound parameter, so one that came with the
      // request may only be a plain name. Other variables can supply whole fragments.
      if (RequestVar(idx) && !wyv::IsPlainSqlName(v)) throw EEvalError("Invalid sql " + text);
      out += v;
    } else if (!wyv::IsEvalName(name)) {
      // Not a name: braces of the statement itself (array or JSON literals)
      // stay as written.
      out.append(text, open, close - open + 1);
    }
    // A name with no variable reads as empty, as everywhere in the language.
    pos = close + 1;
  }
  if (out != text) {
    if (ds.buffered()) {
      ds.CDS.CommandText = out;
    } else {
      ds.SqlText(out);
    }
  }
  // The position in this list is the index handed to AssignParam. A parameter without a variable
  // is left unassigned.
  const std::vector<std::string> names = ds.GetParamNames().Strings();
  for (size_t i = 0; i < names.size(); ++i) {
    int idx = VarIndex(names[i]);
    if (idx < 0) continue;
    ds.AssignParam(static_cast<int>(i), VarValue(idx), VarType(idx));
  }
}

// In direct mode each column becomes a variable; otherwise each row describes one through varname,
// varvalue and vartype. A result lacking one of those three columns registers nothing and raises
// no error.
void TEVAL::SQLRegVar(std::string_view SQLText, std::string_view Direct) {
  if (!OnGetXDS) throw EEvalError("sqlregvar: no database connection");
  std::unique_ptr<TXDS> ds = OnGetXDS();
  if (!ds) throw EEvalError("sqlregvar: no database connection");
  ds->buffered(true);
  ds->CDS.CommandText = std::string(SQLText);
  ReplaceParams(*ds);
  ds->open();
  const bool direct = wyv::SameText(Direct, "true") || wyv::SameText(Direct, "t");
  std::vector<std::string> cols;
  for (const auto& f : ds->Fields()) cols.push_back(f.FieldName);
  if (direct) {
    std::vector<std::string> types;
    for (const auto& c : cols) types.push_back(ds->GetFieldType(c));
    for (; !ds->eof(); ds->next()) {
      for (size_t i = 0; i < cols.size(); ++i) {
        std::string v = ds->fieldbyname(cols[i]).AsString();
        int idx = RegisterVar(cols[i], types[i], v);
        // The name and value are read back through the index, so the list holds what the variable
        // holds. With several rows, the last one's values remain.
        KeepPair(MemVarList, VarName(idx), VarValue(idx));
      }
    }
  } else if (ds->findfield("varname") && ds->findfield("varvalue") && ds->findfield("vartype")) {
    for (; !ds->eof(); ds->next()) {
      std::string name = wyv::Trim(ds->fieldbyname("varname").AsString());
      std::string value = ds->fieldbyname("varvalue").AsString();
      std::string type = wyv::Trim(ds->fieldbyname("vartype").AsString());
      if (name.empty()) continue;
      int idx = RegisterVar(name, type.empty() ? "c" : type, value);
      KeepPair(MemVarList, VarName(idx), VarValue(idx));
    }
  }
  ds->close();
}
