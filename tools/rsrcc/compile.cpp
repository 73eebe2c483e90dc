/*
 * Turns JSON descriptions of resources into typed blocks of big-endian bytes. CompileFile reads a
 * file and hands its text to CompileSource, which gives each array element to a fresh
 * ResourceCompiler and appends the ones that succeed to the caller's list. A faulty resource is
 * dropped while the rest are still compiled, so one run can report many mistakes. Messages go
 * through Diagnostics, which counts and keeps them. CheckDuplicates works on the collected list,
 * so it belongs after the last file has been compiled.
 */
#include "compile.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "json.h"
#include "odbc_functions.h"

namespace rsrcc {

// Builds "file:line: where: what", leaving out where if it is empty. The message is counted and
// stored even when quiet suppresses the printing.
void Diagnostics::Error(const std::string& file, int line, const std::string& where,
                        const std::string& what) {
  std::string msg = file + ":" + std::to_string(line) + ": ";
  if (!where.empty()) msg += where + ": ";
  msg += what;
  ++errors_;
  messages_.push_back(msg);
  if (!quiet) std::fprintf(stderr, "rsrcc: %s\n", msg.c_str());
}

namespace {

// The largest length that fits in the single length byte of a counted string.
constexpr std::size_t kMaxCounted = 255;

// Compiles one resource object; `where` names it in messages.
class ResourceCompiler {
 public:
  ResourceCompiler(const std::string& file, Diagnostics* diag) : file_(file), diag_(diag) {}

  // Checks type, id and name in turn, stopping at the first fault, then picks the one content
  // member and encodes it. On false, res may be partly filled and has to be thrown away.
  bool Compile(const JsonValue& obj, Resource* res) {
    ok_ = true;
    line_ = obj.line;
    // Grows as parts of the header are accepted, so later messages name the resource as precisely
    // as possible, for example: resource 'STR ' 128.
    where_ = "resource";
    if (!obj.IsObject()) return Fail(obj.line, std::string("a resource must be an object, not ") + obj.KindName());

    const JsonValue* type = obj.Find("type");
    const JsonValue* id = obj.Find("id");
    if (!type || !type->IsString()) return Fail(obj.line, "missing \"type\" (four characters)");
    if (!ValidType(type->text)) return Fail(type->line, "type \"" + type->text + "\" is not four printable ASCII characters");
    res->typeText = type->text;
    // Going through an unsigned byte keeps a character from being sign-extended. "STR " packs to
    // 0x53545220.
    res->type = (std::uint32_t(std::uint8_t(type->text[0])) << 24) | (std::uint32_t(std::uint8_t(type->text[1])) << 16) |
                (std::uint32_t(std::uint8_t(type->text[2])) << 8) | std::uint32_t(std::uint8_t(type->text[3]));
    where_ = "resource '" + res->typeText + "'";
    if (!id) return Fail(obj.line, "missing \"id\"");
    auto idv = id->AsInteger();
    // The id is stored in a signed 16-bit field, so a value outside that range is refused rather
    // than cut off.
    if (!idv || *idv < -32768 || *idv > 32767) return Fail(id->line, "\"id\" must be an integer from -32768 to 32767");
    res->id = std::int16_t(*idv);
    where_ += " " + std::to_string(res->id);
    // Kept for CheckDuplicates, which reports the place of both definitions.
    res->file = file_;
    res->line = obj.line;

    if (const JsonValue* name = obj.Find("name")) {
      if (!name->IsString()) return Fail(name->line, "\"name\" must be a string");
      if (name->text.size() > kMaxCounted)
        return Fail(name->line, "name is " + std::to_string(name->text.size()) + " bytes long, at most 255 are allowed");
      res->name = name->text;
      where_ += " \"" + res->name + "\"";
    }

    // "comment" is accepted here and otherwise ignored.
    static const std::set<std::string> kKnown = {"type", "id", "name", "comment", "items", "text", "entries", "hex", "fields"};
    const JsonValue* body = nullptr;
    std::string bodyKey;
    // Faults in this loop do not return at once, so all unknown and conflicting members of a
    // resource are reported together.
    for (const auto& [key, value] : obj.members) {
      if (!kKnown.count(key)) {
        Fail(value.line, "unknown member \"" + key + "\"");
        continue;
      }
      if (key == "items" || key == "text" || key == "entries" || key == "hex" || key == "fields") {
        // The first content member stays the chosen one, and each further one is reported against
        // it.
        if (body) {
          Fail(value.line, "\"" + bodyKey + "\" and \"" + key + "\" cannot both be given");
          continue;
        }
        body = &value;
        bodyKey = key;
      }
    }
    // Ends before any data is written if the member check found a fault.
    if (!ok_) return false;
    if (!body) return Fail(obj.line, "no content: give \"items\" (STR#), \"text\" (STR ), \"entries\" (COMP), \"hex\" or \"fields\"");

    // Must be set before the encoders below run, since they all append through out_.
    out_ = &res->data;
    // Three content forms are tied to one resource type each; "hex" and "fields" may be used with
    // any type.
    if (bodyKey == "items") {
      if (res->typeText != "STR#") return Fail(body->line, "\"items\" is only for type STR#");
      StringList(*body);
    } else if (bodyKey == "text") {
      if (res->typeText != "STR ") return Fail(body->line, "\"text\" is only for type 'STR '");
      if (!body->IsString()) return Fail(body->line, "\"text\" must be a string");
      Counted(body->text, body->line, "text");
    } else if (bodyKey == "entries") {
      if (res->typeText != "COMP") return Fail(body->line, "\"entries\" is only for type COMP");
      Requirements(*body);
    } else if (bodyKey == "hex") {
      if (!body->IsString()) return Fail(body->line, "\"hex\" must be a string of hexadecimal digits");
      Hex(body->text, body->line, "hex");
    } else {
      Fields(*body);
    }
    // Several encoders return nothing or have their result ignored here; ok_ tells whether one of
    // them failed.
    return ok_;
  }

 private:
  // Space is allowed, as in 'STR '. Bytes above 0x7E fail whether char is signed or not: as
  // negative values they fall below 0x20.
  static bool ValidType(const std::string& t) {
    if (t.size() != 4) return false;
    for (char c : t)
      if (c < 0x20 || c > 0x7E) return false;
    return true;
  }

  // Returns false so that a check can report and leave in one statement. Once cleared, ok_ stays
  // false for the rest of this resource.
  bool Fail(int line, const std::string& what) {
    diag_->Error(file_, line, where_, what);
    ok_ = false;
    return false;
  }

  void U8(unsigned v) { out_->push_back(std::uint8_t(v)); }
  // Keeps the low 16 bits, high byte first, so -2 is written as FF FE. Callers check the range
  // beforehand.
  void Be16(std::int64_t v) {
    U8(unsigned(v >> 8) & 0xFF);
    U8(unsigned(v) & 0xFF);
  }
  // Splits the value into two halves, high half first: 0x12345678 becomes 12 34 56 78.
  void Be32(std::int64_t v) {
    Be16((v >> 16) & 0xFFFF);
    Be16(v & 0xFFFF);
  }

  // A counted string: length byte and bytes.
  bool Counted(const std::string& s, int line, const std::string& what) {
    // Tested before anything is appended, so a string that is too long leaves the output as it
    // was.
    if (s.size() > kMaxCounted)
      return Fail(line, what + " is " + std::to_string(s.size()) + " bytes long, at most 255 are allowed");
    U8(unsigned(s.size()));
    out_->insert(out_->end(), s.begin(), s.end());
    return true;
  }

  bool Hex(const std::string& s, int line, const std::string& what) {
    // The high digit waiting for its partner, or -1 if there is none.
    int nibble = -1;
    for (char c : s) {
      int v;
      if (c >= '0' && c <= '9') v = c - '0';
      else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      else return Fail(line, what + ": '" + std::string(1, c) + "' is not a hexadecimal digit");
      // "4A 6f" gives the bytes 4A and 6F. White space is skipped even between the two digits of
      // one byte.
      if (nibble < 0) {
        nibble = v;
      } else {
        U8(unsigned(nibble << 4 | v));
        nibble = -1;
      }
    }
    // A digit without a partner is an error instead of being padded with zero.
    if (nibble >= 0) return Fail(line, what + ": odd number of hexadecimal digits");
    return true;
  }

  // STR#: 16-bit count, then the counted strings. An item is a string or
  // {"item": n, "text": "...", "note": "..."}; a numbered item may skip ahead,
  // the skipped items being empty.
  void StringList(const JsonValue& items) {
    if (!items.IsArray()) {
      Fail(items.line, "\"items\" must be an array");
      return;
    }
    // Collected first because the count comes before the strings and is known only at the end.
    std::vector<std::string> texts;
    for (const JsonValue& it : items.items) {
      // The position the next item would take; an explicit number replaces it below.
      std::string label = "item " + std::to_string(texts.size() + 1);
      if (it.IsString()) {
        texts.push_back(it.text);
        CheckItem(texts.back(), it.line, label);
        continue;
      }
      if (!it.IsObject()) {
        Fail(it.line, label + ": an item must be a string or an object, not " + std::string(it.KindName()));
        continue;
      }
      const JsonValue* text = it.Find("text");
      const JsonValue* number = it.Find("item");
      // An unknown member does not stop the other checks on this item; it only keeps the item from
      // being added.
      bool good = true;
      for (const auto& [key, value] : it.members)
        if (key != "text" && key != "item" && key != "note") {
          Fail(value.line, label + ": unknown member \"" + key + "\"");
          good = false;
        }
      if (!text || !text->IsString()) {
        Fail(it.line, label + ": missing \"text\" (a string)");
        continue;
      }
      if (number) {
        auto n = number->AsInteger();
        if (!n || *n < 1 || *n > 32767) {
          Fail(number->line, label + ": \"item\" must be a number from 1 to 32767");
          continue;
        }
        // The number must lie beyond the items so far. With two items present, number 2 is refused
        // and 3 is the next in sequence.
        if (std::size_t(*n) <= texts.size()) {
          Fail(number->line, "item " + std::to_string(*n) + " comes after item " + std::to_string(texts.size()) +
                                 ": numbered items must ascend");
          continue;
        }
        // Fills the gap with empty strings. With two items present, number 5 grows the list to
        // four, and the push below adds the fifth.
        texts.resize(std::size_t(*n) - 1);
        label = "item " + std::to_string(*n);
      }
      if (!good) continue;
      texts.push_back(text->text);
      CheckItem(texts.back(), text->line, label);
    }
    // Explicit numbers are limited above, but plain items following them can still run past the
    // limit.
    if (texts.size() > 32767) {
      Fail(items.line, "a string list holds at most 32767 items");
      return;
    }
    Be16(std::int64_t(texts.size()));
    for (const std::string& t : texts) {
      // An overlong item has already been reported and does not stop the loop; clamping keeps its
      // length byte in step with the bytes written.
      U8(unsigned(std::min(t.size(), kMaxCounted)));
      out_->insert(out_->end(), t.begin(), t.begin() + std::min(t.size(), kMaxCounted));
    }
  }

  // Reports only. The item stays in the list so that the numbering of later items is not
  // disturbed.
  void CheckItem(const std::string& s, int line, const std::string& label) {
    if (s.size() > kMaxCounted)
      Fail(line, label + " is " + std::to_string(s.size()) + " bytes long, at most 255 are allowed");
  }

  // COMP: count, then per entry selector, n and n function identifiers, all
  // 16-bit big-endian.
  void Requirements(const JsonValue& entries) {
    if (!entries.IsArray()) {
      Fail(entries.line, "\"entries\" must be an array");
      return;
    }
    std::set<std::int64_t> seen;
    // Written before the entries are checked. If one is skipped the count no longer fits, but ok_
    // is then false and the whole resource is dropped.
    Be16(std::int64_t(entries.items.size()));
    for (std::size_t i = 0; i < entries.items.size(); ++i) {
      const JsonValue& e = entries.items[i];
      std::string label = "entry " + std::to_string(i + 1);
      if (!e.IsObject()) {
        Fail(e.line, label + ": an entry must be an object");
        continue;
      }
      for (const auto& [key, value] : e.members)
        if (key != "selector" && key != "functions" && key != "note")
          Fail(value.line, label + ": unknown member \"" + key + "\"");
      const JsonValue* sel = e.Find("selector");
      const JsonValue* fns = e.Find("functions");
      // A missing selector and one that is not an integer both end up empty and share one message.
      auto s = sel ? sel->AsInteger() : std::nullopt;
      if (!s || *s < 1 || *s > 32767) {
        Fail(sel ? sel->line : e.line, label + ": \"selector\" must be a positive command number");
        continue;
      }
      label = "entry for selector " + std::to_string(*s);
      // A repeated selector is reported, yet its functions are still checked.
      if (!seen.insert(*s).second) Fail(sel->line, label + ": selector given twice");
      if (!fns || !fns->IsArray()) {
        Fail(e.line, label + ": \"functions\" must be an array of ODBC function names");
        continue;
      }
      Be16(*s);
      Be16(std::int64_t(fns->items.size()));
      for (const JsonValue& f : fns->items) {
        // Stays 0 if the function is not recognised; the error has then been reported and the 0
        // never reaches a finished resource.
        int idv = 0;
        if (f.IsString()) {
          idv = OdbcFunctionId(f.text.c_str());
          if (!idv) Fail(f.line, label + ": \"" + f.text + "\" is not an ODBC 2 function name");
        } else if (auto n = f.AsInteger()) {
          // The range is checked first, so OdbcFunctionName is asked only about numbers within the
          // limit. It must also know the number, as being in range is not enough.
          if (*n >= 1 && *n <= kMaxOdbcFunctionId && OdbcFunctionName(int(*n))) idv = int(*n);
          else Fail(f.line, label + ": " + f.text + " is not an ODBC 2 function identifier");
        } else {
          Fail(f.line, label + ": a function is a name or an identifier, not " + std::string(f.KindName()));
        }
        Be16(idv);
      }
    }
  }

  // Generic big-endian fields: [kind, value (, width)].
  void Fields(const JsonValue& fields) {
    if (!fields.IsArray()) {
      Fail(fields.line, "\"fields\" must be an array of [kind, value] pairs");
      return;
    }
    // A bad field does not stop the following ones. Numbering starts at 1 for the messages.
    for (std::size_t i = 0; i < fields.items.size(); ++i) Field(fields.items[i], i + 1);
  }

  // Both limits are inclusive. On failure *out is left alone, so callers must not use it.
  bool Integer(const JsonValue& v, std::int64_t lo, std::int64_t hi, const std::string& label, std::int64_t* out) {
    auto n = v.AsInteger();
    if (!n || *n < lo || *n > hi)
      return Fail(v.line, label + ": " + (v.IsNumber() ? v.text : std::string(v.KindName())) + " is not an integer from " +
                              std::to_string(lo) + " to " + std::to_string(hi));
    *out = *n;
    return true;
  }

  void Field(const JsonValue& f, std::size_t index) {
    std::string label = "field " + std::to_string(index);
    if (!f.IsArray() || f.items.size() < 2 || !f.items[0].IsString()) {
      Fail(f.line, label + ": a field is an array [kind, value]");
      return;
    }
    const std::string& kind = f.items[0].text;
    label += " (" + kind + ")";
    const JsonValue& v = f.items[1];
    // The optional third element is a width, which only "pstr" accepts.
    bool hasWidth = f.items.size() == 3;
    if (f.items.size() > 3 || (hasWidth && kind != "pstr")) {
      Fail(f.line, label + ": too many elements");
      return;
    }
    struct IntKind {
      const char* name;
      int bytes;
      std::int64_t lo, hi;
    };
    // Signed and unsigned kinds of one size differ only in the range accepted; i16 -2 and u16
    // 65534 both produce FF FE.
    static const IntKind kInts[] = {
        {"i8", 1, -128, 127},          {"u8", 1, 0, 255},
        {"i16", 2, -32768, 32767},     {"u16", 2, 0, 65535},
        {"i32", 4, INT32_MIN, INT32_MAX}, {"u32", 4, 0, UINT32_MAX},
    };
    // A match always returns from the loop, so the chain below sees only the other kinds.
    for (const IntKind& k : kInts) {
      if (kind != k.name) continue;
      std::int64_t n;
      if (!Integer(v, k.lo, k.hi, label, &n)) return;
      if (k.bytes == 1) U8(unsigned(n) & 0xFF);
      else if (k.bytes == 2) Be16(n);
      else Be32(n);
      return;
    }
    if (kind == "rect" || kind == "point") {
      std::size_t count = kind == "rect" ? 4 : 2;
      if (!v.IsArray() || v.items.size() != count) {
        Fail(v.line, label + (count == 4 ? ": a rect is [top, left, bottom, right]" : ": a point is [v, h]"));
        return;
      }
      for (const JsonValue& c : v.items) {
        std::int64_t n;
        if (!Integer(c, -32768, 32767, label, &n)) return;
        // Each coordinate is a signed 16-bit value, written in the order given.
        Be16(n);
      }
    } else if (kind == "pstr") {
      if (!v.IsString()) {
        Fail(v.line, label + ": the value must be a string");
        return;
      }
      // Where the length byte goes. The width is measured from here and so includes it.
      std::size_t start = out_->size();
      if (!Counted(v.text, v.line, label)) return;
      if (hasWidth) {
        std::int64_t width;
        // 256 allows for the length byte plus the longest counted string.
        if (!Integer(f.items[2], 1, 256, label + " width", &width)) return;
        if (std::size_t(width) < v.text.size() + 1) {
          Fail(v.line, label + ": \"" + v.text + "\" does not fit in " + std::to_string(width) + " bytes");
          return;
        }
        // Pads with zeros to the fixed width: "AB" with width 6 becomes 02 41 42 00 00 00.
        out_->resize(start + std::size_t(width), 0);
      }
    } else if (kind == "cstr") {
      if (!v.IsString()) {
        Fail(v.line, label + ": the value must be a string");
        return;
      }
      // A reader would stop at an embedded NUL and lose the rest of the string.
      if (v.text.find('\0') != std::string::npos) {
        Fail(v.line, label + ": a NUL-terminated string cannot contain a NUL character");
        return;
      }
      out_->insert(out_->end(), v.text.begin(), v.text.end());
      U8(0);
    } else if (kind == "str") {
      if (!v.IsString()) {
        Fail(v.line, label + ": the value must be a string");
        return;
      }
      // The bare bytes, with neither length nor terminator.
      out_->insert(out_->end(), v.text.begin(), v.text.end());
    } else if (kind == "ostype") {
      if (!v.IsString() || !ValidType(v.text)) {
        Fail(v.line, label + ": the value must be four printable ASCII characters");
        return;
      }
      for (char c : v.text) U8(std::uint8_t(c));
    } else if (kind == "bytes") {
      if (!v.IsString()) {
        Fail(v.line, label + ": the value must be a string of hexadecimal digits");
        return;
      }
      Hex(v.text, v.line, label);
    } else if (kind == "zero") {
      std::int64_t n;
      // At most 1048576 zero bytes; 0 adds nothing.
      if (!Integer(v, 0, 1 << 20, label, &n)) return;
      out_->resize(out_->size() + std::size_t(n), 0);
    } else if (kind == "align") {
      std::int64_t n;
      // Aligns relative to the start of this resource's data. With 5 bytes written, an alignment
      // of 4 adds three zeros; data already aligned gets none.
      if (!Integer(v, 1, 16, label, &n)) return;
      while (out_->size() % std::size_t(n)) U8(0);
    } else {
      Fail(f.items[0].line, label + ": unknown field kind (i8 u8 i16 u16 i32 u32 rect point pstr cstr str ostype bytes zero align)");
    }
  }

  std::string file_;
  // Not owned; it must outlive the compiler.
  Diagnostics* diag_;
  // Points at the data of the resource being compiled, and is null until Compile reaches its
  // content.
  std::vector<std::uint8_t>* out_ = nullptr;
  std::string where_;
  int line_ = 0;
  // Reset by Compile and cleared by Fail.
  bool ok_ = true;
};

}  // namespace

// Returns true only if every resource compiled. On false, out may still have gained the good ones,
// so callers should judge by the result and not by the list.
bool CompileSource(const std::string& source, const std::string& file, std::vector<Resource>* out, Diagnostics* diag) {
  JsonValue doc;
  std::string error;
  if (!ParseJson(source, &doc, &error)) {
    // error reads "line N: what"
    int line = 0;
    // line stays 0 if the text does not have the expected form.
    std::sscanf(error.c_str(), "line %d", &line);
    std::size_t colon = error.find(": ");
    diag->Error(file, line, "", colon == std::string::npos ? error : error.substr(colon + 2));
    return false;
  }
  if (!doc.IsArray()) {
    diag->Error(file, doc.line, "", "the file must hold an array of resources");
    return false;
  }
  bool ok = true;
  for (const JsonValue& item : doc.items) {
    Resource res;
    // A new compiler for each element, so no error state or name carries over from the one before.
    ResourceCompiler rc(file, diag);
    if (rc.Compile(item, &res)) out->push_back(std::move(res));
    else ok = false;
  }
  return ok;
}

bool CompileFile(const std::string& path, std::vector<Resource>* out, Diagnostics* diag) {
  // Binary mode passes the bytes to the parser without newline translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    diag->Error(path, 0, "", "cannot be read");
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return CompileSource(ss.str(), path, out, diag);
}

// Type and id together form the key; names are not compared. The map points into resources, which
// stays unchanged during the loop.
bool CheckDuplicates(const std::vector<Resource>& resources, Diagnostics* diag) {
  std::map<std::pair<std::uint32_t, std::int16_t>, const Resource*> seen;
  bool ok = true;
  for (const Resource& r : resources) {
    // emplace leaves an existing entry alone, so a third definition is also reported against the
    // first.
    auto [it, inserted] = seen.emplace(std::make_pair(r.type, r.id), &r);
    if (!inserted) {
      diag->Error(r.file, r.line, "resource '" + r.typeText + "' " + std::to_string(r.id),
                  "defined twice (first at " + it->second->file + ":" + std::to_string(it->second->line) + ")");
      ok = false;
    }
  }
  return ok;
}

}  // namespace rsrcc
