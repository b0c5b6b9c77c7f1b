/*
 * Escapes text for XML and builds indented element output. AppendXmlEscaped walks the input once,
 * copying runs of unchanged bytes in bulk and writing an entity or U+FFFD for the rest; DecodeRune
 * and IsXmlChar decide which control and non-ASCII bytes may stay. XmlWriter appends to one
 * string; Start and End must pair, since End closes the last name kept on open_.
 */
#include "vetra/report/xml_writer.h"

#include <cstdint>

namespace report {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The characters XML 1.0 allows: tab, line feed, carriage return and ranges that leave out other
// control characters, surrogates and U+FFFE/U+FFFF.
bool IsXmlChar(uint32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is not valid UTF-8.
size_t DecodeRune(std::string_view s, size_t i, uint32_t* rune) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t n;
  uint32_t r;
  uint32_t min;
  if (c < 0x80) {
    *rune = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b(k) & 0x3F);
  }
  // Rejects overlong forms, values past U+10FFFF and surrogates: C0 AF builds 0x2F, below the
  // two-byte minimum 0x80, so it yields 0.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  *rune = r;
  return n;
}

}  // namespace

void AppendXmlEscaped(std::string& out, std::string_view s) {
  size_t last = 0;  // start of the run of bytes not yet copied
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::string_view esc;
    size_t width = 1;
    if (c >= 0x20 && c < 0x80) {
      switch (c) {
        case '"': esc = "&#34;"; break;
        case '\'': esc = "&#39;"; break;
        case '&': esc = "&amp;"; break;
        case '<': esc = "&lt;"; break;
        case '>': esc = "&gt;"; break;
        default: ++i; continue;
      }
    } else if (c == '\t') {
      esc = "&#x9;";
    } else if (c == '\n') {
      esc = "&#xA;";
    } else if (c == '\r') {
      esc = "&#xD;";
    } else {
      // Control bytes below 0x20 decode as one-byte runes that IsXmlChar rejects, so they become
      // U+FFFD.
      uint32_t r = 0;
      width = DecodeRune(s, i, &r);
      if (width != 0 && IsXmlChar(r)) {
        i += width;
        continue;
      }
      if (width == 0) width = 1;  // skip one byte of a broken sequence, as decoders do
      esc = kReplacement;
    }
    // Flushes the unchanged run, then starts the next run after the replaced bytes. ED A0 80 gives
    // three U+FFFD, as the surrogate and then each stray continuation byte fail to decode.
    out.append(s, last, i - last);
    out.append(esc);
    i += width;
    last = i;
  }
  out.append(s, last, s.size() - last);
}

std::string XmlEscape(std::string_view s) {
  std::string out;
  // The output never falls below the input length: each byte is kept or replaced by something at
  // least as long.
  out.reserve(s.size());
  AppendXmlEscaped(out, s);
  return out;
}

// indentedIn_ stays true only while the last write was a start tag, so an End right after Start or
// Text keeps its end tag on that line. A child's End clears it, so the parent's end tag gets a
// line of its own.
void XmlWriter::Indent(int delta) {
  if (delta < 0) {
    --depth_;
    if (indentedIn_) {
      // The element held no child element: its end tag stays on its line.
      indentedIn_ = false;
      return;
    }
    indentedIn_ = false;
  }
  if (putNewline_) out_ += '\n';
  putNewline_ = true;
  out_.append(static_cast<size_t>(depth_), '\t');
  if (delta > 0) {
    ++depth_;
    indentedIn_ = true;
  }
}

void XmlWriter::StartTag(std::string_view name, const Attr* begin, const Attr* end) {
  Indent(1);
  out_ += '<';
  out_ += name;
  for (const Attr* a = begin; a != end; ++a) {
    if (a->omitEmpty && a->value.empty()) continue;
    out_ += ' ';
    out_ += a->name;
    out_ += "=\"";
    AppendXmlEscaped(out_, a->value);
    out_ += '"';
  }
  out_ += '>';
  open_.emplace_back(name);
}

void XmlWriter::Start(std::string_view name, std::initializer_list<Attr> attrs) {
  StartTag(name, attrs.begin(), attrs.end());
}

void XmlWriter::Start(std::string_view name, const std::vector<Attr>& attrs) {
  StartTag(name, attrs.data(), attrs.data() + attrs.size());
}

void XmlWriter::Text(std::string_view text) { AppendXmlEscaped(out_, text); }

void XmlWriter::End() {
  Indent(-1);
  out_ += "</";
  out_ += open_.back();
  out_ += '>';
  open_.pop_back();
}

void XmlWriter::Leaf(std::string_view name, std::string_view text, std::initializer_list<Attr> attrs) {
  Start(name, attrs);
  Text(text);
  End();
}

}  // namespace report
