// The small XML writer behind every report file: one element per line, one tab of
// indentation per level, no declaration, text and attributes escaped with illegal characters replaced.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace report {

// Appends `s` escaped for element text or an attribute value. Line breaks, carriage returns
// and tabs become character references; a character that XML cannot carry (control
// characters, U+FFFE/U+FFFF, invalid UTF-8) becomes U+FFFD, never a raw byte.
void AppendXmlEscaped(std::string& out, std::string_view s);
std::string XmlEscape(std::string_view s);

class XmlWriter {
 public:
  struct Attr {
    std::string_view name;
    std::string_view value;
    bool omitEmpty = false;  // leave the attribute out when the value is empty
  };

  void Start(std::string_view name, std::initializer_list<Attr> attrs = {});
  void Start(std::string_view name, const std::vector<Attr>& attrs);
  // Text inside the current element, written on the start tag's line.
  void Text(std::string_view text);
  void End();
  // Start, text and end on one line; an empty text still gets both tags.
  void Leaf(std::string_view name, std::string_view text, std::initializer_list<Attr> attrs = {});

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void Indent(int delta);
  void StartTag(std::string_view name, const Attr* begin, const Attr* end);

  std::string out_;
  std::vector<std::string> open_;
  int depth_ = 0;
  bool indentedIn_ = false;  // no child element since the last start tag
  bool putNewline_ = false;
};

}  // namespace report
