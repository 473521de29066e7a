/*
 * Converts a registry key tree to the line-based text of a store file and back. writeStore emits a
 * header line, then walks the tree depth first, giving a key its own line followed at once by its
 * values. parseStore reads line by line through LineReader, rebuilds missing parents from the full
 * path in a key line, and attaches each value line to the key line last seen, so line order
 * carries meaning. A parse that fails leaves the caller's root empty, never half filled.
 */
#include "platform/registry/registry_store.h"

#include <charconv>
#include <unordered_set>

#include "platform/fs/panel_path.h"
#include "platform/text/utf.h"

namespace platform::registry {
namespace {

constexpr std::string_view kHeader = "qzreg 1";

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The caller must check isHexDigit first: any other character falls through to the last line and
// gives a meaningless number.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

void appendQuoted(std::string& out, std::u16string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  size_t plainStart = 0;
  // Characters needing no escape are gathered into runs and converted together; plainStart marks
  // where the current run begins. A\B is written as run A, an escaped backslash, run B.
  auto flushPlain = [&](size_t end) {
    if (end > plainStart) appendUtf8(out, text.substr(plainStart, end - plainStart));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    bool escape = c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF) || c == u'"' || c == u'\\';
    if (!escape) continue;
    flushPlain(i);
    plainStart = i + 1;
    if (c == u'"' || c == u'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    }
  }
  flushPlain(text.size());
  out += '"';
}

// Reads the line's fields one after another; every failure names what was expected.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : line_(line) {}

  bool atEnd() {
    skipSpaces();
    return pos_ >= line_.size();
  }

  bool word(std::string_view* out) {
    skipSpaces();
    size_t start = pos_;
    while (pos_ < line_.size() && line_[pos_] != ' ' && line_[pos_] != '\t') ++pos_;
    *out = line_.substr(start, pos_ - start);
    return !out->empty();
  }

  // The whole word must be decimal digits that fit 64 bits: "12x", "-1" and an overflowing number
  // all fail.
  bool number(uint64_t* out) {
    std::string_view text;
    if (!word(&text)) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size();
  }

  // A quoted text; `error` says what is wrong with it.
  bool quoted(std::u16string* out, std::string* error) {
    skipSpaces();
    return readQuoted(line_, &pos_, out, error);
  }

  // Does not consume anything, so the caller can peek at a line and still read its fields
  // afterwards.
  std::string_view rest() {
    skipSpaces();
    return line_.substr(pos_);
  }

  // `*pos` must stand on the opening quote. It moves past the closing quote only on success; after
  // a failure it is unchanged, while `*out` may hold part of the text.
  static bool readQuoted(std::string_view text, size_t* pos, std::u16string* out, std::string* error) {
    out->clear();
    size_t i = *pos;
    if (i >= text.size() || text[i] != '"') {
      *error = "expected a quoted text";
      return false;
    }
    ++i;
    size_t plainStart = i;
    auto flushPlain = [&](size_t end) -> bool {
      std::string_view plain = text.substr(plainStart, end - plainStart);
      size_t before = out->size();
      appendFromUtf8(*out, plain);
      // Invalid UTF-8 shows as replacement characters that the bytes did not spell out.
      size_t replaced = 0;
      for (size_t k = before; k < out->size(); ++k) replaced += (*out)[k] == kReplacementChar;
      size_t spelled = 0;
      // Counts replacement characters that the file really contains, encoded as these three bytes.
      // Such a character gives 1 and 1 and passes; a stray byte 0xFF gives one replaced, none
      // spelled, and is refused.
      for (size_t k = plain.find("\xEF\xBF\xBD"); k != std::string_view::npos;
           k = plain.find("\xEF\xBF\xBD", k + 3)) {
        ++spelled;
      }
      if (replaced != spelled) {
        *error = "invalid UTF-8 in quoted text";
        return false;
      }
      return true;
    };
    while (i < text.size()) {
      char c = text[i];
      if (c == '"') {
        if (!flushPlain(i)) return false;
        *pos = i + 1;
        return true;
      }
      if (c != '\\') {
        ++i;
        continue;
      }
      if (!flushPlain(i)) return false;
      // A backslash ending the text starts no escape, so it is reported as a text that is not
      // closed.
      if (i + 1 >= text.size()) break;
      char e = text[i + 1];
      if (e == '\\' || e == '"') {
        out->push_back(static_cast<char16_t>(e));
        i += 2;
      } else if (e == 'u') {
        // The length test comes first and guards the indexing: the escape takes six characters, i
        // to i + 5.
        if (i + 6 > text.size() || !isHexDigit(text[i + 2]) || !isHexDigit(text[i + 3]) ||
            !isHexDigit(text[i + 4]) || !isHexDigit(text[i + 5])) {
          *error = "bad \\u escape in quoted text";
          return false;
        }
        char16_t unit = 0;
        // Each digit shifts the earlier ones up by four bits: 00e9 goes 0, 0, 0xe, 0xe9.
        for (size_t k = 2; k < 6; ++k) unit = static_cast<char16_t>((unit << 4) | hexValue(text[i + k]));
        out->push_back(unit);
        i += 6;
      } else {
        *error = "unknown escape \\" + std::string(1, e) + " in quoted text";
        return false;
      }
      plainStart = i;
    }
    *error = "quoted text is not closed";
    return false;
  }

 private:
  void skipSpaces() {
    while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t')) ++pos_;
  }

  // A view: the text must outlive the reader. What word() and rest() return points into that same
  // text, which parseStore relies on to find a field's place in its line.
  std::string_view line_;
  size_t pos_ = 0;
};

// The prefix alone selects how the bytes are read, so a value of any type may use any of the three
// forms.
bool parseData(std::string_view field, uint32_t type, std::string* data, std::string* error) {
  data->clear();
  if (field.substr(0, 4) == "num:") {
    std::string_view digits = field.substr(4);
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n > 0xFFFFFFFFull) {
      *error = "bad number data '" + std::string(digits) + "'";
      return false;
    }
    // Lowest byte first, whatever the machine's byte order: 258 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i) data->push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    return true;
  }
  if (field.substr(0, 4) == "hex:") {
    std::string_view hex = field.substr(4);
    if (hex.size() % 2 != 0) {
      *error = "hex data has an odd number of digits";
      return false;
    }
    // A bare "hex:" is valid and gives empty data, which is how writeNode stores a value without
    // bytes.
    data->reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
      if (!isHexDigit(hex[i]) || !isHexDigit(hex[i + 1])) {
        *error = "bad hex digit in data";
        return false;
      }
      data->push_back(static_cast<char>(hexValue(hex[i]) * 16 + hexValue(hex[i + 1])));
    }
    return true;
  }
  if (field.substr(0, 4) == "str:") {
    size_t pos = 4;
    std::u16string text;
    if (!LineReader::readQuoted(field, &pos, &text, error)) return false;
    if (pos != field.size()) {
      *error = "unexpected text after the string data";
      return false;
    }
    // The file leaves out the final terminator; it is put back here to match the two bytes
    // writeNode cuts off.
    text.push_back(u'\0');
    *data = toUtf16Le(text);
    return true;
  }
  *error = "unknown data form (expected num:, str: or hex:)";
  return false;
}

// Values must come before the children, since a child's key line would claim any value written
// after it. The root has an empty path and gets no key line; its values stand directly below the
// header.
void writeNode(std::string& out, const Node& node, const std::u16string& path) {
  if (!path.empty()) {
    out += "key ";
    appendQuoted(out, path);
    out += ' ';
    out += std::to_string(node.lastWrite);
    out += ' ';
    appendQuoted(out, node.className);
    out += '\n';
  }
  for (const auto& v : node.values) {
    out += "value ";
    appendQuoted(out, v.name);
    out += ' ';
    out += std::to_string(v.type);
    out += ' ';
    const std::string& d = v.data;
    // The readable forms are used only where parseData restores exactly the same bytes. A number
    // that is not four bytes long, or a string with an odd size or no terminator, goes out as hex
    // instead.
    if (v.type == 4 && d.size() == 4) {
      uint32_t n = 0;
      // The cast matters: a plain char may be signed, and a byte such as 0xFF would then set all
      // the higher bits.
      for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(d[i]);
      out += "num:" + std::to_string(n);
    } else if ((v.type == 1 || v.type == 2 || v.type == 7) && d.size() >= 2 && d.size() % 2 == 0 &&
               d[d.size() - 1] == 0 && d[d.size() - 2] == 0) {
      out += "str:";
      appendQuoted(out, fromUtf16Le(std::string_view(d).substr(0, d.size() - 2)));
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "hex:";
      for (unsigned char c : d) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    out += '\n';
  }
  for (const auto& child : node.children) {
    // Children of the root take their bare name, because a leading backslash would read back as an
    // empty name and be refused.
    writeNode(out, *child, path.empty() ? child->name : path + u"\\" + child->name);
  }
}

}  // namespace

bool namesEqual(std::u16string_view a, std::u16string_view b) { return panelNamesEqual(a, b); }

Node* Node::child(std::u16string_view childName) const {
  for (const auto& c : children) {
    if (namesEqual(c->name, childName)) return c.get();
  }
  return nullptr;
}

// The result points into the key's own list of values, so use it before values are added or
// removed.
Value* Node::value(std::u16string_view valueName) {
  for (auto& v : values) {
    if (namesEqual(v.name, valueName)) return &v;
  }
  return nullptr;
}

const Value* Node::value(std::u16string_view valueName) const {
  return const_cast<Node*>(this)->value(valueName);
}

bool parseStore(std::string_view text, Node& root, StoreError* error) {
  // Whatever the caller had in root is dropped, even if the text then proves unreadable.
  root = Node();
  size_t lineNo = 0;
  auto failAt = [&](std::string message) {
    root = Node();
    if (error) {
      error->line = lineNo;
      error->message = std::move(message);
    }
    return false;
  };

  Node* current = &root;
  // Holds the keys that had a line of their own. Nodes are owned through pointers, so their
  // addresses stay valid while more children are added.
  std::unordered_set<const Node*> declared;
  size_t pos = 0;
  bool sawHeader = false;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    // Accepts files whose lines end in a carriage return and newline.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!sawHeader) {
      // The header must be the very first line; blank lines and # lines are skipped only after it.
      if (line != kHeader)
        return failAt("not a registry store (expected the header '" + std::string(kHeader) + "')");
      sawHeader = true;
      continue;
    }
    LineReader reader(line);
    if (reader.atEnd() || reader.rest().front() == '#') continue;
    std::string_view kind;
    reader.word(&kind);
    std::string why;
    if (kind == "key") {
      std::u16string path, className;
      uint64_t time = 0;
      if (!reader.quoted(&path, &why)) return failAt("key path: " + why);
      if (!reader.number(&time)) return failAt("key time: expected a decimal number");
      if (!reader.quoted(&className, &why)) return failAt("key class: " + why);
      if (!reader.atEnd()) return failAt("unexpected text after the key");
      if (path.empty()) return failAt("empty key path");
      Node* node = &root;
      size_t start = 0;
      // The "<=" lets a trailing backslash run one more round and fail on an empty name: for "A\"
      // start reaches 2, equal to the size. For "A" start also becomes 2, past size 1, and the
      // loop ends.
      while (start <= path.size()) {
        size_t cut = path.find(u'\\', start);
        if (cut == std::u16string::npos) cut = path.size();
        std::u16string_view name = std::u16string_view(path).substr(start, cut - start);
        if (name.empty()) return failAt("key path has an empty name");
        if (name.size() > kMaxKeyNameLength) return failAt("key name longer than 255 characters");
        // An existing key is reused whatever the letter case of this path, and keeps the spelling
        // of the line that first made it.
        Node* next = node->child(name);
        if (!next) {
          auto fresh = std::make_unique<Node>();
          fresh->name = std::u16string(name);
          next = fresh.get();
          node->children.push_back(std::move(fresh));
        }
        node = next;
        start = cut + 1;
      }
      // A key may appear once; an earlier line may only have made it as the parent of another key.
      if (!declared.insert(node).second) return failAt("key '" + toUtf8(path) + "' appears twice");
      node->lastWrite = time;
      node->className = std::move(className);
      current = node;
    } else if (kind == "value") {
      Value v;
      uint64_t type = 0;
      std::string_view dataField;
      if (!reader.quoted(&v.name, &why)) return failAt("value name: " + why);
      if (v.name.size() > kMaxValueNameLength) return failAt("value name longer than 16383 characters");
      if (!reader.number(&type) || type > 0xFFFFFFFFull)
        return failAt("value type: expected a 32-bit number");
      if (!reader.word(&dataField)) return failAt("value data missing");
      // str: data may hold spaces inside its quotes: take the rest of the line.
      if (dataField.substr(0, 4) == "str:") {
        // word() stopped at the first space, perhaps inside the quotes. Its view lies within line,
        // so the pointer difference is the field's offset there.
        dataField = line.substr(static_cast<size_t>(dataField.data() - line.data()));
        while (!dataField.empty() && (dataField.back() == ' ' || dataField.back() == '\t'))
          dataField.remove_suffix(1);
      } else if (!reader.atEnd()) {
        return failAt("unexpected text after the value data");
      }
      v.type = static_cast<uint32_t>(type);
      if (!parseData(dataField, v.type, &v.data, &why))
        return failAt("value '" + toUtf8(v.name) + "': " + why);
      // Names differing only in letter case count as the same value here.
      if (current->value(v.name)) return failAt("value '" + toUtf8(v.name) + "' appears twice in its key");
      current->values.push_back(std::move(v));
    } else {
      return failAt("unknown line kind '" + std::string(kind.substr(0, 32)) + "'");
    }
  }
  // Reached only for text of length zero, since any first line either is the header or has already
  // failed; the reported line is then 0.
  if (!sawHeader) return failAt("empty file");
  return true;
}

// An empty root gives just the header line, which parseStore accepts as an empty store.
std::string writeStore(const Node& root) {
  std::string out(kHeader);
  out += '\n';
  writeNode(out, root, std::u16string());
  return out;
}

}  // namespace platform::registry
