// The two reports of the reader tests, as users make them:
// an invoice of 120 rows over several pages (mixed scripts, long unbroken
// words, multi-line cells, many decimals, negative values, narrow number
// views) and a 1,000-row list whose rows hold Latin, Cyrillic, Greek,
// Chinese and Tamil text over an empty memo as wide as the band. The
// templates are fixtures (tests/fixtures/reports/); their rows are made
// here, the same on every run (the report bench prints the list's template
// over 10,000 such rows from PostgreSQL).
#pragma once
#include <string>
#include <vector>

#include "reports/uVxReport.h"

namespace reportfix {

using TRows = std::vector<std::vector<std::string>>;

// Invoice rows: code, customer, descr, dt, qty (n), price, amount (n), total (n).
inline TRows InvoiceRows() {
  static const char* customers[] = {"Zoë Ångström", "Пётр Иванов",      "Αλέξανδρος Παππάς", "王小明先生",
                                    "தமிழ் செல்வன்", "شركة فاتورة للتجارة", "Ann O'Neil"};
  static const char* descrs[] = {
      "Item 4",
      "Supercalifragilisticexpialidociousandmoreunbrokenletters",
      "Two-line item\nsecond line of it",
      "Tea 🍵 and a thumbs up 👍 😀",
      "中华人民共和国增值税专用发票商品明细",
      "Θερμός καφές με γάλα",
      "Чай чёрный крупнолистовой, пачка"};
  TRows rows;
  for (int i = 0; i < 120; ++i) {
    const int qty = i % 5 == 0 ? -1 : i % 7 + 1;
    std::string price = i % 3 == 0 ? "176.366841443" : i % 3 == 1 ? "-1234567.891234" : "12.50";
    std::string amount = i % 10 == 3 ? "-12345678.90" : std::to_string(qty * 17 + i) + ".25";
    std::string total = i % 4 == 0 ? "-1763.668414429" : std::to_string(i * 31) + ".5";
    rows.push_back({"SKU-" + std::to_string(1001 + i), customers[i % 7], descrs[i % 7], "02/01/2024",
                    std::to_string(qty), price, amount, total});
  }
  return rows;
}

// List rows: code, customer, descr, dt, qty (n), amount (n).
inline TRows ScriptRows(int count = 1000) {
  static const char* customers[] = {"Margaret Thompson", "Пётр Сергеевич Иванов", "Αλέξανδρος Παππάς",
                                    "王小明有限公司", "தமிழ் செல்வன் நிறுவனம்"};
  static const char* descrs[] = {"Office chair, black leather", "Стол письменный дубовый", "Ξύλινο γραφείο γραφής",
                                 "办公椅黑色皮革转椅", "மர மேசை மற்றும் நாற்காலி"};
  TRows rows;
  for (int i = 0; i < count; ++i)
    rows.push_back({"C-" + std::to_string(10000 + i), customers[i % 5], descrs[i % 5], "02/01/2024",
                    std::to_string(i % 9 - 2), std::to_string(i * 37 % 100000) + "." + std::to_string(10 + i % 90)});
  return rows;
}

// The fields of a fixture's query, numeric ones marked "n".
inline std::vector<wyv::TVxQuery::TField> Fields(const std::vector<std::string>& names,
                                                 const std::vector<std::string>& numeric) {
  std::vector<wyv::TVxQuery::TField> out;
  for (const std::string& n : names) {
    bool num = false;
    for (const std::string& m : numeric) num = num || m == n;
    out.push_back({n, num ? "n" : "c", false});
  }
  return out;
}

// Loads a fixture template into r and feeds its query the rows.
inline bool LoadFixture(wyv::TVxReport& r, const std::string& templateText, bool invoice, int rows = 1000) {
  if (!r.LoadFromStream(templateText)) return false;
  r.OnOpenQuery = [invoice, rows](wyv::TVxQuery& q) {
    if (invoice) {
      q.Fields = Fields({"code", "customer", "descr", "dt", "qty", "price", "amount", "total"},
                        {"qty", "amount", "total"});
      q.Rows = InvoiceRows();
    } else {
      q.Fields = Fields({"code", "customer", "descr", "dt", "qty", "amount"}, {"qty", "amount"});
      q.Rows = ScriptRows(rows);
    }
    q.Active = true;
  };
  return true;
}

}  // namespace reportfix
