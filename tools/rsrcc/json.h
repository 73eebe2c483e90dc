// A small JSON reader for the resource source: the whole of RFC 8259 except
// that numbers are kept as their source text (the compiler wants exact
// integers), and every value remembers the line it starts on for messages.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rsrcc {

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  int line = 0;
  bool boolean = false;
  std::string text;                                       // String: UTF-8; Number: source text
  std::vector<JsonValue> items;                           // Array
  std::vector<std::pair<std::string, JsonValue>> members; // Object, in source order

  bool IsString() const { return kind == Kind::String; }
  bool IsArray() const { return kind == Kind::Array; }
  bool IsObject() const { return kind == Kind::Object; }
  bool IsNumber() const { return kind == Kind::Number; }
  // The member named `key`, or null. Duplicate keys are refused by the parser.
  const JsonValue* Find(const std::string& key) const;
  // The number as an integer; nullopt when it has a fraction, an exponent or
  // does not fit 64 bits.
  std::optional<std::int64_t> AsInteger() const;
  const char* KindName() const;
};

// Parses a whole document. On failure returns false and sets `error` to
// "line N: what".
bool ParseJson(const std::string& source, JsonValue* out, std::string* error);

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(const std::string& s);

}  // namespace rsrcc
