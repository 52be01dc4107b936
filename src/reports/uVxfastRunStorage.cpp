// Template storage: templates compressed in "vorlixreports", found by
// caption without case; content split over "blobno" rows or stored
// uncompressed is still read.
#include <filesystem>

#include "common/uCompress.h"
#include "common/uFileUtils.h"
#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "data/uXDS.h"
#include "metadata/uVxProvider.h"
#include "reports/uVxfastRun.h"

namespace fs = std::filesystem;

// Moves report templates between the "vorlixreports" table, the caller's strings or files, and
// frxReport. One read looks a template up by lower-cased caption and appends its text to the
// caller's string; the other takes a ready condition and leaves the template in tfile. Both load
// what they decompress into frxReport to learn whether it is usable, but only log a load error.
// The write runs the other way, with tfile as scratch space. Exceptions leave all three as
// EVlxError.
void TVxfastRun::ReadFastReport(const std::string& frTemplateName, std::string& ResultStm) {
  try {
    const std::string where = Dbm().gf->SQLLower + "(caption) = :frtemplatename";
    Msg("Reading Blob design from vorlixreports");
    std::string stored;
    Dbm().ReadMemo("design", "vorlixreports", where, wyv::LowerCase(frTemplateName), "c", stored);
    if (stored.empty()) throw EVlxError("Unable to read fast report template from the database.");
    std::string result, error;
    bool decompressed = false;
    // A failure to decompress stays inside this inner try, because the stored bytes may be a plain
    // template; only the outer catch ends the read.
    try {
      result = TCompress().DecompressStream(stored);
      decompressed = true;
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (decompressed) {
      // The report object is shared between calls, so old errors must go before the load or they
      // would be taken for this template's.
      frxReport.Errors.clear();
      frxReport.LoadFromStream(result);
      // Trimmed, so error text made only of blanks counts as a clean load.
      error = std::string(wyv::TrimView(frxReport.ErrorText()));
    }
    if (!error.empty()) {
      frxReport.Errors.clear();
      Msg("Error while Loading the report from DB.\n" + error + "\n");
      // Only content that is not compressed stands for itself; a template
      // that decompressed but does not load is handed on decompressed, so
      // its reader sees why it does not load.
      if (!decompressed) result = std::move(stored);
    }
    ResultStm += result;
  } catch (const std::exception& e) {
    Msg(std::string("Error in ReadFastReport : ") + e.what());
    throw EVlxError(e.what());
  }
}

void TVxfastRun::ReadFastReport(const std::string& Whrstr, const std::string& sfile,
                                const std::string& tfile) {
  std::string failure;
  try {
    auto x = Dbm().GetXDS();
    // Counts only rows after the first: blobno 1 to 3 gives 2 and takes the split path, a single
    // row 1 gives 0.
    x->SqlText("Select caption from VorlixReports where " + Whrstr + " and blobno>1 ");
    x->open();
    int count = 0;
    for (; !x->eof(); x->next()) ++count;
    x->close();
    Msg("Blob count for the report :" + std::to_string(count) + "\n");
    if (count > 0) {
      Msg("Reading Blob by spliting\n");
      Dbm().ReadBlob("design", "vorlixreports", Whrstr, tfile);
    } else {
      Dbm().ReadBlobHuge("design", "vorlixreports", Whrstr, sfile);
      Msg("Reading Blob without split\n");
      TCompress c;
      bool unpacked = c.DecompressFile(sfile, tfile);
      frxReport.Errors.clear();
      if (unpacked) frxReport.LoadFromFile(tfile);
      if (!unpacked || !frxReport.Errors.empty()) {
        std::string error = unpacked ? frxReport.ErrorText() : std::string("not compressed");
        frxReport.Errors.clear();
        Msg("Error while Loading the report from DB.\n" + error + "\n");
        if (!unpacked) {
          std::error_code ec;
          // Clears whatever the failed decompression left before the stored content is read into
          // the same file; with ec, a missing file does not throw.
          fs::remove(tfile, ec);
          Dbm().ReadBlob("design", "vorlixreports", Whrstr, tfile);
        }
      }
    }
  } catch (const std::exception& e) {
    Msg(std::string("Error : ") + e.what());
    failure = e.what();
  }
  if (!failure.empty()) throw EVlxError(failure);
}

void TVxfastRun::WriteFastReport(const std::string& Whrstr, const std::string& sfile,
                                 const std::string& tfile) {
  std::error_code ec;
  try {
    fs::remove(tfile, ec);
    if (!TCompress().CompressFile(sfile, tfile))
      throw EInOutError("Cannot compress \"" + sfile + "\"");
    Dbm().WriteBlobHuge("design", "vorlixreports", Whrstr, tfile);
    fs::remove(tfile, ec);
  } catch (const std::exception& e) {
    // The scratch file goes on failure too, while sfile is left in place.
    fs::remove(tfile, ec);
    throw EVlxError(e.what());
  }
}
