/*
 * Keeps an ordered vector of texts and reads and writes it as lines, as delimited text or as
 * name=value pairs. Pairs are not stored apart: each lookup searches the entries for the
 * separator, so changing NameValueSeparator changes how existing entries are read. Lookups share
 * one comparison that follows CaseSensitive, and the file methods go through SetText and Text, so
 * both use the same line rules.
 */
#include "common/uStringList.h"

#include <algorithm>
#include <fstream>

#include "common/uFileUtils.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"

bool TStringList::SameText(std::string_view a, std::string_view b) const {
  // The qualifier matters: a plain SameText here would find this member again and recurse without
  // end.
  return CaseSensitive ? a == b : wyv::SameText(a, b);
}

int TStringList::Add(std::string s) {
  fItems.push_back(std::move(s));
  return Count() - 1;
}

// The index is clamped, not refused: -3 inserts at the front, and one past the end appends.
void TStringList::Insert(int index, std::string s) {
  if (index < 0) index = 0;
  if (index > Count()) index = Count();
  fItems.insert(fItems.begin() + index, std::move(s));
}

void TStringList::Delete(int index) {
  if (index >= 0 && index < Count()) fItems.erase(fItems.begin() + index);
}

int TStringList::IndexOf(std::string_view s) const {
  for (size_t i = 0; i < fItems.size(); ++i)
    if (SameText(fItems[i], s)) return static_cast<int>(i);
  return -1;
}

int TStringList::IndexOfName(std::string_view name) const {
  for (size_t i = 0; i < fItems.size(); ++i) {
    const std::string& e = fItems[i];
    const size_t p = e.find(NameValueSeparator);
    // An entry without a separator has no name here and is passed over, even when its whole text
    // equals the name.
    if (p != std::string::npos && SameText(std::string_view(e).substr(0, p), name))
      return static_cast<int>(i);
  }
  return -1;
}

std::string TStringList::Names(int index) const {
  const std::string& e = (*this)[index];
  const size_t p = e.find(NameValueSeparator);
  return p == std::string::npos ? e : e.substr(0, p);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& e = (*this)[index];
  const size_t p = e.find(NameValueSeparator);
  // Just the first separator splits, so "a=b=c" has the value "b=c".
  return p == std::string::npos ? std::string() : e.substr(p + 1);
}

std::string TStringList::Values(std::string_view name) const {
  const int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValues(std::string_view name, std::string_view value) {
  const int i = IndexOfName(name);
  if (value.empty()) {
    // For a missing name i is -1, which Delete ignores.
    Delete(i);
    return;
  }
  // The entry is rebuilt from the given name, so setting "KEY" over "Key=1" also changes the
  // spelling of the name.
  std::string e(name);
  e += NameValueSeparator;
  e += value;
  if (i < 0) fItems.push_back(std::move(e));
  else fItems[static_cast<size_t>(i)] = std::move(e);
}

std::string TStringList::Text() const {
  size_t n = 0;
  for (const auto& e : fItems) n += e.size() + 2;
  std::string r;
  r.reserve(n);
  for (const auto& e : fItems) {
    r += e;
    r += "\r\n";
  }
  return r;
}

void TStringList::SetText(std::string_view text) {
  fItems.clear();
  size_t b = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      fItems.emplace_back(text.substr(b, i - b));
      // CR LF counts as one break; without this step each such line would be followed by an empty
      // entry.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      b = i + 1;
    }
  }
  // A break at the very end adds no empty entry, so the output of Text() loads back with the same
  // count.
  if (b < text.size()) fItems.emplace_back(text.substr(b));
}

std::string TStringList::DelimitedText(char delim) const {
  std::string r;
  for (size_t i = 0; i < fItems.size(); ++i) {
    if (i) r += delim;
    const std::string& e = fItems[i];
    // Quotes inside are doubled below, so a"b is written as "a""b".
    const bool quote = e.find_first_of(std::string{delim, ' ', '"'}) != std::string::npos;
    if (!quote) {
      r += e;
      continue;
    }
    r += '"';
    for (char c : e) {
      if (c == '"') r += '"';
      r += c;
    }
    r += '"';
  }
  return r;
}

void TStringList::SetDelimitedText(std::string_view text, char delim, bool strictDelimiter) {
  fItems.clear();
  size_t i = 0;
  // Bytes of multi-byte characters are negative where char is signed; the test for c > 0 keeps
  // them from counting as blanks.
  auto isBreak = [&](char c) { return c == delim || (!strictDelimiter && c > 0 && c <= ' '); };
  while (i < text.size()) {
    if (!strictDelimiter)
      while (i < text.size() && text[i] > 0 && text[i] <= ' ') ++i;
    if (i >= text.size()) break;
    std::string item;
    if (text[i] == '"') {
      ++i;
      // A doubled quote stands for one quote character, and a missing closing quote takes the rest
      // of the text.
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          // Text that follows the closing quote directly still joins the item: "a"b gives ab.
          ++i;
          break;
        }
        item += text[i++];
      }
      while (i < text.size() && !isBreak(text[i])) item += text[i++];
    } else {
      while (i < text.size() && !isBreak(text[i])) item += text[i++];
    }
    fItems.push_back(std::move(item));
    if (!strictDelimiter)
      while (i < text.size() && text[i] > 0 && text[i] <= ' ') ++i;
    if (i < text.size() && text[i] == delim) {
      ++i;
      // A delimiter at the very end announces one more, empty entry: "a," gives "a" and "".
      if (i == text.size()) fItems.emplace_back();
    }
  }
}

bool TStringList::LoadFromFile(const std::string& path) {
  // Clearing comes first, so a failed read leaves no old entries behind.
  fItems.clear();
  std::optional<std::string> read = wyv::ReadWholeFile(path);
  if (!read) return false;
  std::string& all = *read;
  // A UTF-8 byte-order mark is not part of the first line.
  if (all.size() >= 3 && all.compare(0, 3, "\xEF\xBB\xBF") == 0) all.erase(0, 3);
  SetText(all);
  return true;
}

void TStringList::SaveToFile(const std::string& path) const {
  // Binary mode writes the CR LF pairs of Text() unchanged.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string t = Text();
  out.write(t.data(), static_cast<std::streamsize>(t.size()));
  if (!out) throw EInOutError("Cannot write the file " + path);
}

void TStringList::Sort() {
  if (CaseSensitive) {
    std::sort(fItems.begin(), fItems.end());
    return;
  }
  // Compared letter by letter without case: no lowered copies per comparison.
  std::stable_sort(fItems.begin(), fItems.end(), [](const std::string& a, const std::string& b) {
    // Bytes compare as unsigned, which puts non-ASCII text after ASCII. The stable sort keeps
    // entries that differ just in case in their former order.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(wyv::AsciiLowerChar(x)) <
             static_cast<unsigned char>(wyv::AsciiLowerChar(y));
    });
  });
}
