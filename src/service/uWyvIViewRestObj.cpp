// TWyvIViewObj: the call's flow around the request context (open, close),
// the view lookup, and the dataset and language helpers.
#include "service/uWyvIViewRestObj.h"

#include <filesystem>
#include <fstream>

#include "common/uMachineInfo.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"

// Carries one REST call from its request object to its datasets. SetRequest takes the request in,
// OpenConnection turns it into the input document, builds the context and borrows raw pointers
// from it, and CloseConnection gives the context up and nulls those pointers. The view and
// language helpers throw when no manager is set, so they work only between these two calls. The
// dataset helpers walk an open dataset row by row, and take a row count trace only when a session
// object exists.
TWyvIViewObj::TWyvIViewObj() = default;

TWyvIViewObj::~TWyvIViewObj() {
  // Released while the context still exists; left to member destruction, it would go only after
  // CloseConnection had freed the context.
  fontCDS.reset();
  CloseConnection();
}

// A null or non-object request throws before JsonObject is touched, so the earlier value stays in
// place.
void TWyvIViewObj::SetRequest(const wyv::JsonPtr& Request) {
  if (!Request || !Request->IsObject()) throw EVlxError("The request body is not a JSON object");
  JsonObject = wyv::JsonNode::MakeObject();
  for (const auto& [k, v] : Request->Pairs()) JsonObject->Add(k, v);
}

std::string TWyvIViewObj::LibraryFolderOrDefault() const {
  return LibraryFolder.empty() ? wyv::DefaultLibraryFolder() : LibraryFolder;
}

// Tests the context's own manager, because during OpenConnection the context exists before
// CreateDbManager has run.
TGeneralFunctions* TWyvIViewObj::gf() const {
  return WyvCommonObj && WyvCommonObj->dbm ? &WyvCommonObj->gf() : nullptr;
}

void TWyvIViewObj::OpenConnection(const std::string& Project) {
  // The API record is moved out, so it must be filled before this call and not read from this
  // object afterwards.
  WyvCommonObj = std::make_unique<TWyvCommonObj>(std::move(ApiRecord));
  TWyvCommonObj& c = *WyvCommonObj;
  c.LibraryFolder = LibraryFolder;
  c.tfile = tfile;
  // A document that is already set is kept. The conversion strips side-key pairs from JsonObject,
  // so a second run would not see them.
  if (!XMLDoc) XMLDoc = JSONToInputXML(JsonObject);
  c.XMLDoc = XMLDoc;
  c.openConnect = openConnect;
  c.spath = spath;
  c.servicename = servicename;
  c.ValidateSessionAppKey = false;
  c.isVorlixPublishedAPI = isVorlixPublishedApi;
  c.enableAPILogging = true;
  dbm = &c.CreateDbManager(Project);
  TGeneralFunctions& g = c.gf();
  g.MobileWSFlag = true;
  if (!SessionId.empty()) g.SessionId = SessionId;
  g.ConnectRestDll = true;
  if (RequestReads) dbm->OnConnectReads = RequestReads;
  c.ConnectToDB(Project);
  c.CreateLogFile();
  // Taken only after the connect succeeds. If ConnectToDB throws, the context and dbm are set
  // while these two are still null, and CloseConnection accepts that state.
  VxProvider = c.VxProvider.get();
  connection = c.connection;
  DropLeftSelTables();
}

// Returns at once without a context, so the destructor may follow an explicit close.
void TWyvIViewObj::CloseConnection() noexcept {
  if (!WyvCommonObj) return;
  try {
    // Copied again so that a name changed since OpenConnection reaches the close.
    WyvCommonObj->servicename = servicename;
    WyvCommonObj->GenerateSessionAppKey = false;
    WyvCommonObj->CloseProject();
    close_err = WyvCommonObj->close_err;
  } catch (...) {
  }
  // Stands outside the try block, so the context is freed and the borrowed pointers are cleared
  // even when closing throws.
  WyvCommonObj.reset();
  dbm = nullptr;
  VxProvider = nullptr;
  connection = nullptr;
}

bool TWyvIViewObj::ViewExists(const std::string& Name, const std::string& Purpose) {
  auto x = ViewRowReader(Name, Purpose);
  x->open();
  bool found = !x->CDS.IsEmpty();
  x->close();
  return found;
}

// The reader comes back bound but not opened, leaving the caller to choose when it runs. Only the
// exact text "list" selects lviews; any other Purpose reads iviews.
std::unique_ptr<TXDS> TWyvIViewObj::ViewRowReader(const std::string& Name, const std::string& Purpose) {
  if (!dbm) throw EVlxError("No project connection");
  auto x = dbm->GetXDS();
  x->buffered(true);
  // Case-blind on every dialect, as the definition itself is loaded: the
  // servers' own comparisons differ (exact on PostgreSQL, by collation on
  // MariaDB).
  const std::string lower = gf() && !gf()->SQLLower.empty() ? gf()->SQLLower : "lower";
  x->CDS.CommandText = std::string("select name from ") + (Purpose == "list" ? "lviews" : "iviews") +
                       " where " + lower + "(name) = :name";
  x->PrepareOnce = true;
  // Lowered here to match the lowered column: "Sales01" is bound as "sales01".
  x->parambyname("name").AsString(wyv::LowerCase(Name));
  return x;
}

std::string TWyvIViewObj::POSTAvailable(std::string_view) const { return "true"; }

void TWyvIViewObj::WriteDayLog(std::string_view Text) const {
  if (!DayLogEnabled) return;
  try {
    namespace fs = std::filesystem;
    // Read once, so the file's date and the line's time stamp agree even around midnight.
    TDateTime now = wyv::Now();
    wyv::TDateParts p = wyv::DecodeDateTime(now);
    char day[16];
    std::snprintf(day, sizeof day, "%04d%02d%02d", p.year, p.month, p.day);
    fs::path folder = fs::path(LibraryFolderOrDefault()) / "MobileLog" / "VorlixMobile";
    fs::create_directories(folder);
    std::string lib = fs::path(wyv::LibraryFileName()).stem().string();
    if (lib.empty()) lib = "WyvIViewRest";
    std::string line;
    // An empty text writes a time stamp line instead of a message.
    if (Text.empty()) {
      // Hours 0 and 12 both show as 12, and 13 shows as 1; AM or PM comes from the 24-hour value.
      int h12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
      char stamp[48];
      std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d %02d:%02d:%02d:%03d %s", p.day, p.month,
                    p.year, h12, p.minute, p.second, p.msec, p.hour < 12 ? "AM" : "PM");
      line = std::string("\rSystem DateTime: ") + stamp;
    } else {
      line = wyv::MaskSecrets(Text);
    }
    // The stream raises nothing by default, so a file that cannot be opened just loses the line.
    std::ofstream out(folder / (std::string(day) + "_" + lib + "_Log.txt"), std::ios::app);
    out << line << "\r\n";
  } catch (...) {
  }
}

std::unique_ptr<TXDS> TWyvIViewObj::LanguageReader(const std::string& Lang) {
  TGeneralFunctions* g = gf();
  if (!g || !dbm) throw EVlxError("No project connection");
  auto x = dbm->GetXDS();
  x->buffered(true);
  x->CDS.CommandText = "select fontcharset,fontname,fontsize from vxlangsource where " + g->SQLLower +
                       "(langname)= :lang";
  x->PrepareOnce = true;
  x->parambyname("lang").AsString(wyv::LowerCase(Lang));
  return x;
}

void TWyvIViewObj::SetLanguageFont(const std::string& Lang) {
  TGeneralFunctions* g = gf();
  if (!g || !dbm) throw EVlxError("No project connection");
  auto x = LanguageReader(Lang);
  x->open();
  if (!x->CDS.IsEmpty()) {
    g->AppFontCharSet = x->CDS.FieldByName("fontcharset").AsString();
    g->AppFontName = x->CDS.FieldByName("fontname").AsString();
    g->AppFontSize = x->CDS.FieldByName("fontsize").AsInteger();
  } else {
    // An unknown language clears the settings, so the previous language's font does not linger.
    g->AppFontCharSet.clear();
    g->AppFontName.clear();
    g->AppFontSize = 0;
  }
  x->close();
  // This charset overrides the row just read: the stored name is dropped and the size becomes 8.
  if (g->AppFontCharSet == "default") {
    g->AppFontName.clear();
    g->AppFontSize = 8;
  }
  pugi::xml_node app = g->GlobalProps.child("app");
  // Without an "app" element the session fields are still set; only the attributes are skipped.
  if (!app) return;
  auto set = [&](const char* n, const std::string& v) {
    pugi::xml_attribute a = app.attribute(n);
    // Reuses an existing attribute, so repeated calls do not add duplicates.
    if (!a) a = app.append_attribute(n);
    a.set_value(v.c_str());
  };
  set("charset", g->AppFontCharSet);
  set("appfontname", g->AppFontName);
  set("appfontsize", std::to_string(g->AppFontSize));
  set("applanguage", g->Applanguage);
}

// The columns a row gives, in column order: all but "vxrnum", the paging
// row number. Decided once per dataset, not per row.
std::vector<const std::string*> TWyvIViewObj::RowColumns(TXDS& Data) {
  // The pointers refer to names inside Data's own field list, so they hold only while that list is
  // unchanged.
  std::vector<const std::string*> cols;
  for (const auto& d : Data.buffered() ? Data.CDS.Fields() : Data.Fields())
    if (!wyv::SameText(d.FieldName, "vxrnum")) cols.push_back(&d.FieldName);
  return cols;
}

wyv::JsonPtr TWyvIViewObj::DataSetToJSONArray(TXDS& Data) {
  TGeneralFunctions* g = gf();
  if (g) g->DoDebug.Msg("CDS Record Count : " + std::to_string(Data.RecordCount()));
  wyv::JsonPtr arr = wyv::JsonNode::MakeArray();
  const std::vector<const std::string*> cols = RowColumns(Data);
  // Starts from the first row wherever the caller left the cursor; the loop then leaves it at the
  // end.
  if (Data.buffered()) Data.CDS.First(); else Data.first();
  auto atEnd = [&] { return Data.buffered() ? Data.CDS.Eof() : Data.eof(); };
  for (; !atEnd(); Data.buffered() ? Data.CDS.Next() : Data.next()) {
    wyv::JsonPtr row = wyv::JsonNode::MakeObject();
    for (const std::string* name : cols) {
      TXField& f = Data.fieldbyname(*name);
      // The field's text is already the platform's: dates in the session's
      // short date, with the long time only when the time is not midnight.
      row->AddString(*name, f.value.empty() ? std::string_view("*") : std::string_view(f.value));
    }
    arr->Append(row);
  }
  return arr;
}

void TWyvIViewObj::DataSetToXML(TXDS& Data, pugi::xml_node Parent) {
  TGeneralFunctions* g = gf();
  if (g) g->DoDebug.Msg("CDS Record Count : " + std::to_string(Data.RecordCount()));
  const std::vector<const std::string*> cols = RowColumns(Data);
  if (Data.buffered()) Data.CDS.First(); else Data.first();
  auto atEnd = [&] { return Data.buffered() ? Data.CDS.Eof() : Data.eof(); };
  for (; !atEnd(); Data.buffered() ? Data.CDS.Next() : Data.next()) {
    pugi::xml_node row = Parent.append_child("row");
    for (const std::string* name : cols) {
      TXField& f = Data.fieldbyname(*name);
      // The column name becomes the element name, and an empty value is written as "*", as in the
      // JSON form.
      row.append_child(name->c_str()).text().set(f.value.empty() ? "*" : f.value.c_str());
    }
  }
}
