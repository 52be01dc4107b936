// TStringList: the platform's ordered list of texts, also used as a list of
// name=value pairs. Names are compared without case unless CaseSensitive is
// set. Indexes count from 0. A value type: copy it freely; not shared
// between threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TStringList {
 public:
  TStringList() = default;
  explicit TStringList(bool caseSensitive) : CaseSensitive(caseSensitive) {}

  // Compare texts and names exactly (true) or without ASCII case (false).
  bool CaseSensitive = false;
  // The separator of name=value pairs.
  char NameValueSeparator = '=';

  int Count() const { return static_cast<int>(fItems.size()); }
  bool Empty() const { return fItems.empty(); }
  // Appends s; answers its index.
  int Add(std::string s);
  void Insert(int index, std::string s);
  // Removes the entry at index; an index out of range is ignored.
  void Delete(int index);
  void Clear() { fItems.clear(); }

  // Entry access; raises std::out_of_range for an index out of range.
  const std::string& operator[](int index) const { return fItems.at(static_cast<size_t>(index)); }
  std::string& operator[](int index) { return fItems.at(static_cast<size_t>(index)); }
  const std::vector<std::string>& Strings() const { return fItems; }
  std::vector<std::string>& Strings() { return fItems; }
  auto begin() const { return fItems.begin(); }
  auto end() const { return fItems.end(); }

  // Index of the first entry equal to s; -1 when none.
  int IndexOf(std::string_view s) const;
  // Index of the first pair whose name (text before the first separator)
  // equals name; -1 when none.
  int IndexOfName(std::string_view name) const;
  // Name and value of the entry at index ("" for an entry without "=" as
  // value; the whole entry as name when there is no "=").
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  // Value of the first pair named name; empty when none.
  std::string Values(std::string_view name) const;
  // Sets the value of pair name, adding the pair when missing; an empty
  // value removes the pair (as the platform does).
  void SetValues(std::string_view name, std::string_view value);

  // The entries joined with CR LF after each one; SetText splits at CR LF,
  // LF or CR.
  std::string Text() const;
  void SetText(std::string_view text);
  // The entries joined by delim, an entry quoted with '"' when it holds the
  // delimiter, a blank or a quote.
  std::string DelimitedText(char delim = ',') const;
  std::string CommaText() const { return DelimitedText(','); }
  // Splits at delim (and at blanks outside quotes when strictDelimiter is
  // false), unquoting "..." entries.
  void SetDelimitedText(std::string_view text, char delim = ',', bool strictDelimiter = false);
  void SetCommaText(std::string_view text) { SetDelimitedText(text, ',', false); }

  // Loads lines from a file; false (list left empty) when it cannot be read.
  bool LoadFromFile(const std::string& path);
  // Writes Text() to a file; raises EInOutError when it cannot be written.
  void SaveToFile(const std::string& path) const;

  void Sort();

 private:
  bool SameText(std::string_view a, std::string_view b) const;
  std::vector<std::string> fItems;
};
