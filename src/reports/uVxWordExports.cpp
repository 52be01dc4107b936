// The word-processor exports of prepared pages: RTF and DOCX.
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>

#include "common/uFileUtils.h"
#include "common/uUtf8.h"
#include "common/uVlxError.h"
#include "reports/uVxReportExport.h"

namespace wyv {

namespace {

// The views of a page grouped into printed lines (same top), left to right;
// only those the filter keeps, when one is given.
std::vector<std::vector<const TVxPrintedView*>> Lines(
    const TVxPreparedPage& p, const std::function<bool(const TVxPrintedView&)>& keep = nullptr) {
  std::map<long, std::vector<const TVxPrintedView*>> byTop;
  for (const auto& v : p.Views)
    if (!keep || keep(v)) byTop[std::lround(v.Top)].push_back(&v);
  std::vector<std::vector<const TVxPrintedView*>> out;
  for (auto& [top, views] : byTop) {
    std::stable_sort(views.begin(), views.end(),
                     [](const TVxPrintedView* a, const TVxPrintedView* b) { return a->Left < b->Left; });
    out.push_back(views);
  }
  return out;
}

std::string JoinedText(const TVxPrintedView& v) {
  std::string t;
  for (std::size_t i = 0; i < v.Lines.size(); ++i) t += (i ? " " : "") + v.Lines[i];
  return t;
}

long Twips(double px) { return std::lround(px * 15); }

std::string RtfText(std::string_view utf8) {
  std::string out;
  for (char32_t c : Utf8ToCodePoints(utf8)) {
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // RTF takes signed 16-bit numbers; characters beyond go as pairs.
      auto unit = [&](unsigned u) { out += "\\u" + std::to_string(static_cast<int16_t>(u)) + "?"; };
      if (c < 0x10000) {
        unit(static_cast<unsigned>(c));
      } else {
        const char32_t v = c - 0x10000;
        unit(0xD800 + (v >> 10));
        unit(0xDC00 + (v & 0x3FF));
      }
    }
  }
  return out;
}

std::string Hex(std::string_view bytes) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Text and attribute values of the DOCX parts: what XML 1.0 forbids (the
// control characters but tab, line feed and carriage return; U+FFFE and
// U+FFFF) is dropped, and bytes that are not UTF-8 become U+FFFD, so one odd
// field value cannot make the document unreadable.
std::string XmlText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = NextCodePoint(s, i);
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    else if (c == 0xFFFE || c == 0xFFFF) continue;
    else AppendUtf8(out, c);
  }
  return out;
}

std::string RgbHex(TColor c) {
  if (c < 0) return "000000";
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return buf;
}

}  // namespace

std::string TVxRtfExport::Rtf(const TVxReport& r) const {
  // Font and colour tables of every font used.
  std::vector<std::string> fonts;
  std::vector<TColor> colors{0};
  for (const auto& p : r.PreparedPages)
    for (const auto& v : p.Views) {
      if (std::find(fonts.begin(), fonts.end(), v.Font.Name) == fonts.end()) fonts.push_back(v.Font.Name);
      if (std::find(colors.begin(), colors.end(), v.Font.Color) == colors.end()) colors.push_back(v.Font.Color);
    }
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl";
  for (std::size_t i = 0; i < fonts.size(); ++i) out += "{\\f" + std::to_string(i) + " " + RtfText(fonts[i]) + ";}";
  out += "}{\\colortbl;";
  for (std::size_t i = 1; i < colors.size(); ++i) {
    const TColor c = colors[i] < 0 ? 0 : colors[i];
    out += "\\red" + std::to_string(c & 0xFF) + "\\green" + std::to_string((c >> 8) & 0xFF) + "\\blue" +
           std::to_string((c >> 16) & 0xFF) + ";";
  }
  out += "}\n";
  auto paragraph = [&](const std::vector<const TVxPrintedView*>& line) {
    out += "\\pard\\plain";
    for (const TVxPrintedView* v : line) out += "\\tx" + std::to_string(Twips(v->Left));
    for (const TVxPrintedView* v : line) {
      out += "\\tab";
      if (v->What == TVxPrintedView::Picture) {
        const bool png = v->Bytes.compare(0, 4, "\x89PNG") == 0;
        const bool jpeg = v->Bytes.compare(0, 3, "\xFF\xD8\xFF") == 0;
        if (!png && !jpeg) continue;
        out += std::string("{\\pict") + (png ? "\\pngblip" : "\\jpegblip") + "\\picwgoal" +
               std::to_string(Twips(v->Width)) + "\\pichgoal" + std::to_string(Twips(v->Height)) + " " +
               Hex(v->Bytes) + "}";
        continue;
      }
      const auto f = std::find(fonts.begin(), fonts.end(), v->Font.Name) - fonts.begin();
      const auto c = std::find(colors.begin(), colors.end(), v->Font.Color) - colors.begin();
      out += "{\\f" + std::to_string(f) + "\\fs" + std::to_string(v->Font.Size * 2) +
             (c ? "\\cf" + std::to_string(c) : std::string()) + (v->Font.Bold ? "\\b" : "") +
             (v->Font.Italic ? "\\i" : "") + (v->Font.Underline ? "\\ul" : "") +
             (v->Font.Strike ? "\\strike" : "") + " " + RtfText(JoinedText(*v)) + "}";
    }
    out += "\\par\n";
  };
  // The first page's page header and footer as the document's own, not
  // repeated in the body.
  const bool ownHeaders = SuppressPageHeadersFooters && HeaderFooterMode == "hfPrint";
  auto isBand = [](const char* kind) {
    return [kind](const TVxPrintedView& v) { return v.BandKind == kind; };
  };
  for (std::size_t pi = 0; pi < r.PreparedPages.size(); ++pi) {
    const TVxPreparedPage& p = r.PreparedPages[pi];
    if (pi == 0) {
      out += "\\paperw" + std::to_string(std::lround(p.PaperWidth * 56.6929)) + "\\paperh" +
             std::to_string(std::lround(p.PaperHeight * 56.6929)) + "\\margl0\\margr0\\margt0\\margb0\n";
      if (ownHeaders) {
        const std::pair<const char*, const char*> parts[] = {{"header", "pageheader"}, {"footer", "pagefooter"}};
        for (const auto& [group, kind] : parts) {
          const auto lines = Lines(p, isBand(kind));
          if (lines.empty()) continue;
          out += std::string("{\\") + group + "\n";
          for (const auto& line : lines) paragraph(line);
          out += "}\n";
        }
      }
    } else {
      out += "\\page\n";
    }
    const auto body = Lines(p, [&](const TVxPrintedView& v) {
      return !ownHeaders || (v.BandKind != "pageheader" && v.BandKind != "pagefooter");
    });
    for (const auto& line : body) paragraph(line);
  }
  out += "}\n";
  return out;
}

void TVxRtfExport::Export(const TVxReport& r, const std::filesystem::path& file) const {
  WriteFileAside(file, Rtf(r));
}

namespace {

// word/document.xml and the pictures it shows (word/media/imageN.png|jpeg,
// relationship "rIdImgN").
struct TDocxBody {
  std::string Xml;
  std::vector<std::pair<std::string, std::string>> Media;  // part name, bytes
};

long Emu(double px) { return std::lround(px * 9525); }

TDocxBody DocxBody(const TVxReport& r) {
  TDocxBody out;
  std::string body;
  for (std::size_t pi = 0; pi < r.PreparedPages.size(); ++pi) {
    const TVxPreparedPage& p = r.PreparedPages[pi];
    const auto lines = Lines(p);
    for (std::size_t li = 0; li < lines.size(); ++li) {
      body += "<w:p><w:pPr><w:tabs>";
      for (const TVxPrintedView* v : lines[li])
        body += "<w:tab w:val=\"left\" w:pos=\"" + std::to_string(Twips(v->Left)) + "\"/>";
      body += "</w:tabs></w:pPr>";
      if (pi > 0 && li == 0) body += "<w:r><w:br w:type=\"page\"/></w:r>";
      for (const TVxPrintedView* v : lines[li]) {
        if (v->What == TVxPrintedView::Picture) {
          const bool png = v->Bytes.compare(0, 4, "\x89PNG") == 0;
          const bool jpeg = v->Bytes.compare(0, 3, "\xFF\xD8\xFF") == 0;
          if (!png && !jpeg) continue;
          const std::string n = std::to_string(out.Media.size() + 1);
          const std::string part = "image" + n + (png ? ".png" : ".jpeg");
          out.Media.emplace_back(part, v->Bytes);
          const std::string cx = std::to_string(Emu(v->Width)), cy = std::to_string(Emu(v->Height));
          body += "<w:r><w:tab/><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"" +
                  cx + "\" cy=\"" + cy + "\"/><wp:docPr id=\"" + n + "\" name=\"Picture " + n +
                  "\"/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
                  "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"" + n + "\" name=\"" + part +
                  "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rIdImg" + n +
                  "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" "
                  "y=\"0\"/><a:ext cx=\"" + cx + "\" cy=\"" + cy +
                  "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>"
                  "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
          continue;
        }
        body += "<w:r><w:rPr><w:rFonts w:ascii=\"" + XmlText(v->Font.Name) + "\" w:hAnsi=\"" +
                XmlText(v->Font.Name) + "\"/>" + (v->Font.Bold ? "<w:b/>" : "") + (v->Font.Italic ? "<w:i/>" : "") +
                (v->Font.Strike ? "<w:strike/>" : "") + "<w:color w:val=\"" + RgbHex(v->Font.Color) + "\"/>" +
                "<w:sz w:val=\"" + std::to_string(v->Font.Size * 2) + "\"/>" +
                (v->Font.Underline ? "<w:u w:val=\"single\"/>" : "") + "</w:rPr><w:tab/><w:t xml:space=\"preserve\">" +
                XmlText(JoinedText(*v)) + "</w:t></w:r>";
      }
      body += "</w:p>";
    }
  }
  const TVxPreparedPage first = r.PreparedPages.empty() ? TVxPreparedPage{} : r.PreparedPages[0];
  body += "<w:sectPr><w:pgSz w:w=\"" + std::to_string(std::lround(first.PaperWidth * 56.6929)) + "\" w:h=\"" +
          std::to_string(std::lround(first.PaperHeight * 56.6929)) +
          "\"/><w:pgMar w:top=\"0\" w:right=\"0\" w:bottom=\"0\" w:left=\"0\" w:header=\"0\" w:footer=\"0\" "
          "w:gutter=\"0\"/></w:sectPr>";
  out.Xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
            "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
            "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
            "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>" +
            body + "</w:body></w:document>";
  return out;
}

}  // namespace

std::string TVxDocxExport::DocumentXml(const TVxReport& r) const { return DocxBody(r).Xml; }

void TVxDocxExport::Export(const TVxReport& r, const std::filesystem::path& file) const {
  TDocxBody body = DocxBody(r);
  std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 0; i < body.Media.size(); ++i)
    rels += "<Relationship Id=\"rIdImg" + std::to_string(i + 1) +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"media/" +
            body.Media[i].first + "\"/>";
  rels += "</Relationships>";
  std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Types "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
       "ContentType=\"application/xml\"/><Default Extension=\"png\" ContentType=\"image/png\"/><Default "
       "Extension=\"jpeg\" ContentType=\"image/jpeg\"/><Override PartName=\"/word/document.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
       "Target=\"word/document.xml\"/></Relationships>"},
      {"word/document.xml", std::move(body.Xml)},
      {"word/_rels/document.xml.rels", std::move(rels)},
  };
  for (auto& [name, bytes] : body.Media) parts.emplace_back("word/media/" + name, std::move(bytes));
  std::random_device rd;
  const std::filesystem::path temp =
      file.parent_path() / ("." + file.filename().string() + "." + std::to_string(rd()) + ".tmp");
  zipFile z = zipOpen(temp.c_str(), APPEND_STATUS_CREATE);
  if (!z) throw EInOutError("Cannot create file \"" + file.string() + "\"");
  bool ok = true;
  for (const auto& [name, data] : parts) {
    zip_fileinfo info{};
    ok = ok && zipOpenNewFileInZip(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(z, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK;
    ok = ok && zipCloseFileInZip(z) == ZIP_OK;
  }
  ok = zipClose(z, nullptr) == ZIP_OK && ok;
  std::error_code ec;
  if (ok) std::filesystem::rename(temp, file, ec);
  if (!ok || ec) {
    std::filesystem::remove(temp, ec);
    throw EInOutError("Cannot write file \"" + file.string() + "\"");
  }
}

}  // namespace wyv
