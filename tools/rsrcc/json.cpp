/*
 * Turns JSON text into a tree of JsonValue by recursive descent. ParseJson makes one Parser per
 * document; Value looks at the first character and hands over to the matching reader, and Array
 * and Object call Value again one level deeper. The readers share one cursor and one line counter,
 * and each leaves the cursor just past what it consumed. A failure returns false up the whole
 * chain, and Document turns the first recorded error into the message. Number text stays
 * unconverted until a caller asks AsInteger for it.
 */
#include "json.h"

#include <cerrno>
#include <cstdlib>

namespace rsrcc {

const JsonValue* JsonValue::Find(const std::string& key) const {
  // A linear search, which also serves Object while it is still adding members. The pointer goes
  // into `members`, so adding to that vector can invalidate it. Other kinds have no members and
  // yield null.
  for (const auto& m : members)
    if (m.first == key) return &m.second;
  return nullptr;
}

std::optional<std::int64_t> JsonValue::AsInteger() const {
  if (kind != Kind::Number) return std::nullopt;
  // Refused by spelling, not by value: 2.0 and 1e3 are not integers here.
  if (text.find_first_of(".eE") != std::string::npos) return std::nullopt;
  // strtoll sets errno only on failure, so a stale ERANGE would reject a good number.
  // 9223372036854775808 is one too large and sets it.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || end == nullptr || *end != '\0') return std::nullopt;
  return std::int64_t(v);
}

const char* JsonValue::KindName() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "a boolean";
    case Kind::Number: return "a number";
    case Kind::String: return "a string";
    case Kind::Array: return "an array";
    case Kind::Object: return "an object";
  }
  return "?";
}

// Decodes each sequence to its code point so that the range can be checked as well as the byte
// pattern. An empty string is valid.
bool IsValidUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned c = *p;
    int extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++p;
      // 0xC0 and 0xC1 could only start overlong forms, so two-byte sequences need no minimum check
      // below.
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The distance includes the lead byte: a three-byte sequence with two bytes left gives 2 <= 2
    // and fails before p[2] is read.
    if (end - p <= extra) return false;
    // E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // E0 80 80 decodes to 0 and is overlong; F4 90 80 80 decodes to 0x110000 and is past the last
    // code point.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    p += extra + 1;
  }
  return true;
}

namespace {

// Good for one document, since the cursor and error are not reset. It keeps a reference to the
// source, which must outlive it.
class Parser {
 public:
  explicit Parser(const std::string& s) : s_(s) {}

  bool Document(JsonValue* out, std::string* error) {
    bool ok = SkipSpace() && Value(out, 0) && SkipSpace();
    if (ok && pos_ != s_.size()) ok = Fail("unexpected text after the end of the document");
    if (!ok) *error = "line " + std::to_string(errLine_) + ": " + err_;
    return ok;
  }

 private:
  // Bounds the recursion and so the stack. The outermost value has depth 0, so 65 nested levels
  // pass.
  static constexpr int kMaxDepth = 64;

  // Keeps only the first error, with the line the cursor had reached. An empty err_ means no error
  // yet, so `what` must not be empty.
  bool Fail(const std::string& what) {
    if (err_.empty()) {
      err_ = what;
      errLine_ = line_;
    }
    return false;
  }

  // Returns true even at the end of the text, so that it can be chained with &&. Lines are counted
  // only here, which suffices because strings refuse raw newlines.
  bool SkipSpace() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '\n') {
        ++line_;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        break;
      }
      ++pos_;
    }
    return true;
  }

  bool Literal(const char* word) {
    std::string w(word);
    // Near the end compare takes only the characters left, so "tru" simply differs.
    if (s_.compare(pos_, w.size(), w) != 0) return Fail("invalid value");
    pos_ += w.size();
    return true;
  }

  bool Value(JsonValue* v, int depth) {
    if (depth > kMaxDepth) return Fail("values nested too deeply");
    if (pos_ >= s_.size()) return Fail("unexpected end of the document");
    // Taken before the children are read, because they move line_ on.
    v->line = line_;
    char c = s_[pos_];
    switch (c) {
      case '{': return Object(v, depth);
      case '[': return Array(v, depth);
      case '"': v->kind = JsonValue::Kind::String; return String(&v->text);
      case 't': v->kind = JsonValue::Kind::Bool; v->boolean = true; return Literal("true");
      case 'f': v->kind = JsonValue::Kind::Bool; v->boolean = false; return Literal("false");
      case 'n': v->kind = JsonValue::Kind::Null; return Literal("null");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return Number(v);
        return Fail(std::string("unexpected character '") + c + "'");
    }
  }

  bool Number(JsonValue* v) {
    std::size_t start = pos_;
    auto digits = [&] {
      std::size_t b = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ > b;
    };
    if (s_[pos_] == '-') ++pos_;
    // A leading zero stands alone: 012 reads as 0, and the caller then rejects the leftover 12.
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return Fail("invalid number");
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!digits()) return Fail("invalid number");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digits()) return Fail("invalid number");
    }
    v->kind = JsonValue::Kind::Number;
    v->text = s_.substr(start, pos_ - start);
    return true;
  }

  // Expects a code point up to 0x10FFFF that is not a surrogate; String ensures both. 0x20AC
  // becomes E2 82 AC.
  static void AppendUtf8(std::string* out, std::uint32_t cp) {
    if (cp < 0x80) {
      out->push_back(char(cp));
    } else if (cp < 0x800) {
      out->push_back(char(0xC0 | (cp >> 6)));
      out->push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(char(0xE0 | (cp >> 12)));
      out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(char(0xF0 | (cp >> 18)));
      out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(char(0x80 | (cp & 0x3F)));
    }
  }

  bool Hex4(std::uint32_t* cp) {
    // Checked once for all four digits, so the loop can read without further tests.
    if (pos_ + 4 > s_.size()) return Fail("incomplete \\u escape");
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char h = s_[pos_++];
      v <<= 4;
      if (h >= '0' && h <= '9') v |= std::uint32_t(h - '0');
      else if (h >= 'a' && h <= 'f') v |= std::uint32_t(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') v |= std::uint32_t(h - 'A' + 10);
      else return Fail("invalid \\u escape");
    }
    *cp = v;
    return true;
  }

  // Copies unescaped stretches in one piece: runStart marks where the pending stretch begins, and
  // it is flushed at each escape and at the closing quote.
  bool String(std::string* out) {
    ++pos_;  // opening quote
    std::size_t runStart = pos_;
    out->clear();
    while (true) {
      if (pos_ >= s_.size()) return Fail("unterminated string");
      char c = s_[pos_];
      if (c == '"') break;
      // The cast matters where char is signed: UTF-8 bytes would be negative and look like control
      // characters.
      if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in a string (use an escape)");
      if (c != '\\') {
        ++pos_;
        continue;
      }
      out->append(s_, runStart, pos_ - runStart);
      ++pos_;
      if (pos_ >= s_.size()) return Fail("unterminated string");
      char e = s_[pos_++];
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          std::uint32_t cp;
          if (!Hex4(&cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low;
            if (s_.compare(pos_, 2, "\\u") != 0) return Fail("unpaired surrogate in \\u escape");
            pos_ += 2;
            if (!Hex4(&low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return Fail("unpaired surrogate in \\u escape");
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return Fail("unpaired surrogate in \\u escape");
          }
          AppendUtf8(out, cp);
          break;
        }
        default: return Fail(std::string("invalid escape \\") + e);
      }
      runStart = pos_;
    }
    out->append(s_, runStart, pos_ - runStart);
    ++pos_;  // closing quote
    // Raw source bytes were copied unchecked, so the finished text is tested here.
    if (!IsValidUtf8(*out)) return Fail("string is not valid UTF-8");
    return true;
  }

  bool Array(JsonValue* v, int depth) {
    v->kind = JsonValue::Kind::Array;
    ++pos_;
    SkipSpace();
    // An empty array is handled apart, so a ']' after a comma reaches Value and fails: [1,] is
    // refused.
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      // The element is filled in place; its address holds because this vector does not grow until
      // Value returns.
      v->items.emplace_back();
      if (!SkipSpace() || !Value(&v->items.back(), depth + 1)) return false;
      SkipSpace();
      if (pos_ >= s_.size()) return Fail("unterminated array");
      char c = s_[pos_++];
      if (c == ']') return true;
      if (c != ',') return Fail("expected ',' or ']' in an array");
    }
  }

  bool Object(JsonValue* v, int depth) {
    v->kind = JsonValue::Kind::Object;
    ++pos_;
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') return Fail("expected a member name in quotes");
      std::string key;
      if (!String(&key)) return false;
      // Must precede the insertion below, or each key would find itself.
      if (v->Find(key)) return Fail("member \"" + key + "\" given twice");
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return Fail("expected ':' after a member name");
      ++pos_;
      SkipSpace();
      v->members.emplace_back(key, JsonValue{});
      if (!Value(&v->members.back().second, depth + 1)) return false;
      SkipSpace();
      if (pos_ >= s_.size()) return Fail("unterminated object");
      char c = s_[pos_++];
      if (c == '}') return true;
      if (c != ',') return Fail("expected ',' or '}' in an object");
    }
  }

  const std::string& s_;
  std::size_t pos_ = 0;
  int line_ = 1;
  std::string err_;
  int errLine_ = 0;
};

}  // namespace

// Clears `out` first. On failure it may hold a partial tree; `error` is written only then.
bool ParseJson(const std::string& source, JsonValue* out, std::string* error) {
  *out = JsonValue{};
  Parser p(source);
  return p.Document(out, error);
}

}  // namespace rsrcc
