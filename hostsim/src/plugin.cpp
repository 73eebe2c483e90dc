// Loading Quill.QLX, learning its commands from string list 11760 and calling
// them with argument lists built from the command's argument kinds.
#include <dlfcn.h>

#include <cctype>
#include <cstring>
#include <string_view>

#include "host_internal.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"

namespace hostsim {

using tb::Byte;
using tb::Handle;

namespace {

constexpr std::int16_t kCommandList = 11760;
constexpr std::int16_t kPrefixList1 = 104, kPrefixItem1 = 39;
constexpr std::int16_t kPrefixList2 = 11779, kPrefixItem2 = 1;

// Blanks are stripped at both ends. An all-blank string moves a up to b, so the result is empty,
// which callers use as their test for "nothing here".
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// The caller must pass a non-empty kind, since k[0] is read unconditionally. One leading & is
// taken off before the lookup: "&S" is looked up as "S", while a lone "&" stays as it is and
// matches nothing.
bool ValidArgKind(const std::string& k) {
  static const char* kinds[] = {"L", "I", "S", "T", "N", "A", "B", "*N"};
  std::string base = k.size() > 1 && k[0] == '&' ? k.substr(1) : k;
  // A repeated argument cannot be an out argument, so "&*N" is refused even though its base is in
  // the table.
  if (k[0] == '&' && base == "*N") return false;
  for (const char* x : kinds)
    if (base == x) return true;
  return false;
}

std::string IndString(std::int16_t list, std::int16_t item) {
  // A counted string holds a length byte and up to 255 characters. The zeroed buffer reads as an
  // empty string if nothing is written to it.
  Byte buf[256] = {0};
  tb::GetIndString(buf, list, item);
  return CountedToString(buf);
}

}  // namespace

// Parses "Name(kind;kind;...)" with an optional ":R" result letter. "Foo(L; &S; *N):T" gives the
// name Foo, the args L, &S and *N, and the result T. *out is assigned only after every check has
// passed, so a refused item leaves it untouched.
bool ParseCommandSignature(const std::string& item, int selector, CommandSignature* out) {
  std::string s = Trim(item);
  size_t open = s.find('('), close = s.rfind(')');
  // Because s is trimmed, a parenthesis at position 0 means the name is missing.
  if (open == std::string::npos || close == std::string::npos || close < open || open == 0) return false;
  CommandSignature sig;
  sig.selector = selector;
  sig.name = Trim(s.substr(0, open));
  for (char c : sig.name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  std::string kinds = s.substr(open + 1, close - open - 1);
  size_t pos = 0;
  // Blank parentheses skip the loop and give no arguments. The test is <= so that a trailing
  // semicolon gets one more pass: "L;" ends with pos 2 and size 2, reads an empty kind and is
  // refused.
  while (!Trim(kinds).empty() && pos <= kinds.size()) {
    size_t semi = kinds.find(';', pos);
    std::string k = Trim(kinds.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos));
    if (k.empty() || !ValidArgKind(k)) return false;
    if (!sig.args.empty() && sig.args.back() == "*N") return false;  // *N ends the list
    sig.args.push_back(k);
    if (semi == std::string::npos) break;
    pos = semi + 1;
  }
  std::string rest = Trim(s.substr(close + 1));
  // Without a suffix, sig.result keeps its default. The suffix must be exactly two characters, so
  // ": T" with a blank inside is refused.
  if (!rest.empty()) {
    if (rest.size() != 2 || rest[0] != ':' || std::strchr("LSTB", rest[1]) == nullptr) return false;
    sig.result = rest[1];
  }
  *out = std::move(sig);
  return true;
}

// The match is exact and case-sensitive, and the first one wins. The pointer goes into commands_,
// so it is good only until that vector is next changed.
const CommandSignature* Host::FindCommand(const std::string& name) const {
  for (const auto& c : commands_)
    if (c.name == name) return &c;
  return nullptr;
}

bool Host::LoadPlugin(const std::string& path, std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    if (library_) dlclose(library_);
    library_ = nullptr;
    pack_ = nullptr;
    return false;
  };
  if (library_) return fail("a plug-in is already loaded");
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) return fail(std::string("cannot load ") + path + ": " + dlerror());
  auto pack = reinterpret_cast<quill::QuillPackProc>(dlsym(library_, "QuillPack"));
  auto swap = reinterpret_cast<tb::SwapProc>(dlsym(library_, "SwapRsrcProc"));
  if (!pack) return fail(path + " exports no QuillPack");
  if (swap) tb::RegisterSwapProc(tb::FourCC("COMP"), swap);

  // The resource file is looked for beside the plug-in: "a/b/Quill.QLX" gives "a/b/Quill.rsrc",
  // and a bare file name gives "./Quill.rsrc".
  std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
  std::string rsrc = folder + "/Quill.rsrc";
  resFile_ = tb::OpenResFile(rsrc.c_str(), tb::fsRdPerm);
  if (resFile_ < 0) {
    // The swap routine lives in the library that fail() is about to close, so its registration has
    // to go first.
    if (swap) tb::RegisterSwapProc(tb::FourCC("COMP"), nullptr);
    return fail("cannot open the resource file " + rsrc);
  }
  settings_.prefix1 = IndString(kPrefixList1, kPrefixItem1);
  settings_.prefix2 = IndString(kPrefixList2, kPrefixItem2);
  commands_.clear();
  // The item number doubles as the command's selector. An item that does not parse is reported and
  // skipped but still uses up its number, so later commands keep their selectors. The first empty
  // item ends the list.
  for (int n = 1; n <= 255; ++n) {
    std::string item = IndString(kCommandList, std::int16_t(n));
    if (item.empty()) break;
    CommandSignature sig;
    if (ParseCommandSignature(item, n, &sig)) commands_.push_back(std::move(sig));
    else std::fprintf(stderr, "quillhost: item %d of string list %d is not a command: %s\n", n, kCommandList, item.c_str());
  }

  // Set before the start-up call and only once the library, resources and command list are ready,
  // because CallWith and UnloadPlugin take a non-null pack_ to mean that a plug-in is loaded.
  pack_ = pack;
  // Start-up: word 3 holds the callback's address; the plug-in's resource file is current.
  tb::UseResFile(resFile_);
  void* words[quill::kMinParamWords] = {};
  words[3] = reinterpret_cast<void*>(&Host::Callback);
  quill::ResultCell cell{};
  pack_(quill::kSelStartUp, words, nullptr, &cell);
  return true;
}

void Host::UnloadPlugin() {
  if (!pack_) return;
  // Process routines are called by address on their own threads, so these must have returned and
  // been joined before the plug-in is shut down and its library closed.
  EndProcesses();
  void* words[quill::kMinParamWords] = {};
  quill::ResultCell cell{};
  pack_(quill::kSelShutDown, words, nullptr, &cell);
  pack_ = nullptr;
  // Done before dlclose, so that no registered routine points into unloaded code.
  tb::RegisterSwapProc(tb::FourCC("COMP"), nullptr);
  if (resFile_ >= 0) tb::CloseResFile(resFile_);
  resFile_ = -1;
  if (library_) dlclose(library_);
  library_ = nullptr;
}

// ---------------------------------------------------------------------------
// Calls

namespace {

// The longest text a host text (16-bit length) can carry.
constexpr size_t kMaxHostText = 0xFFFF;

// Storage of one argument; the list word addresses the member of its kind.
struct ArgStorage {
  std::int32_t l = 0;
  std::int16_t i = 0;
  Byte str[256] = {0};
  quill::HostText text{0, nullptr};
  Handle block = nullptr;
  // Kept apart from text.block because the plug-in can put another block there. Comparing the two
  // after the call shows whether it did.
  Handle textIn = nullptr;   // the block the host made for a text argument
  Handle blockIn = nullptr;  // a block the host made from bytes
};

// Accepts an integer, a string that is a number as a whole, or no value, which counts as 0. A
// block is refused.
bool ToInteger(const Arg& a, std::int64_t* out) {
  if (auto* i = std::get_if<std::int64_t>(&a)) {
    *out = *i;
    return true;
  }
  if (auto* s = std::get_if<std::string>(&a)) {
    char* end = nullptr;
    // Base 0 follows C notation: "0x10" is 16 and "010" is 8. The end test refuses "12a", and the
    // size test refuses an empty string, which strtoll would otherwise read as 0.
    long long v = std::strtoll(s->c_str(), &end, 0);
    if (end && *end == 0 && !s->empty()) {
      *out = v;
      return true;
    }
    return false;
  }
  if (std::holds_alternative<NoValue>(a)) {
    *out = 0;
    return true;
  }
  return false;
}

// An integer becomes decimal digits. A block or no value gives empty text. For out arguments the
// result is used as the variable's name.
std::string ToText(const Arg& a) {
  if (auto* s = std::get_if<std::string>(&a)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&a)) return std::to_string(*i);
  return {};
}

}  // namespace

CommandResult Host::Call(const std::string& name, const std::vector<Arg>& args) {
  const CommandSignature* sig = FindCommand(name);
  if (!sig) {
    CommandResult r;
    r.error = "no plug-in command " + name;
    return r;
  }
  return CallWith(*sig, args);
}

CommandResult Host::Call(int selector, const std::vector<Arg>& args) {
  const CommandSignature* sig = nullptr;
  for (const auto& c : commands_)
    if (c.selector == selector) sig = &c;
  if (sig) return CallWith(*sig, args);
  // A selector without a list entry can still be called. Its signature names no argument kinds, so
  // the given arguments are not passed on and the plug-in sees only null words.
  CommandSignature none;
  none.selector = selector;
  return CallWith(none, args);
}

CommandResult Host::CallWith(const CommandSignature& signature, const std::vector<Arg>& args) {
  CommandResult result;
  const CommandSignature* sig = &signature;
  const int selector = sig->selector;
  if (!pack_) {
    result.error = "no plug-in loaded";
    return result;
  }

  // One storage per word; *N repeats its kind for every remaining argument.
  std::vector<std::string_view> kinds;
  for (size_t i = 0; i < sig->args.size(); ++i) {
    if (sig->args[i] == "*N") {
      // With "I;*N" and four arguments the kinds become I, N, N, N. With one argument *N adds
      // nothing.
      for (size_t j = i; j < args.size(); ++j) kinds.push_back("N");
      break;
    }
    kinds.push_back(sig->args[i]);
  }
  // Sized once and never resized, because words holds addresses inside these elements.
  std::vector<ArgStorage> storage(kinds.size());
  // At least 16 words, and always one null word after the last argument: 3 kinds give 16 words, 20
  // kinds give 21.
  std::vector<void*> words(std::max<size_t>(quill::kMinParamWords, kinds.size() + 1), nullptr);
  // A refused argument ends the call before the plug-in runs; the blocks made
  // for the arguments before it go.
  auto refuse = [&](size_t i, const std::string& why) {
    for (ArgStorage& st : storage) {
      DisposeLive(st.textIn);
      DisposeLive(st.blockIn);
    }
    result.error = "argument " + std::to_string(i + 1) + " of " + sig->name + " " + why;
    return result;
  };
  for (size_t i = 0; i < kinds.size(); ++i) {
    const Arg& a = i < args.size() ? args[i] : Arg{};
    bool out = kinds[i][0] == '&';
    char k = out ? kinds[i][1] : kinds[i][0];
    ArgStorage* st = &storage[i];
    Value in;
    if (out) {
      // The variable's current value goes in (in-out arguments).
      in = GetVariable(ToText(a));
    }
    switch (k) {
      case 'L':
      case 'I': {
        std::int64_t v = 0;
        // A real variable loses its fraction on the way in, so 2.9 is passed as 2.
        if (out) v = in.kind == quill::kReal ? std::int64_t(in.number) : in.integer;
        else if (!ToInteger(a, &v)) return refuse(i, "must be an integer");
        st->l = std::int32_t(v);
        st->i = std::int16_t(v);
        words[i] = k == 'L' ? static_cast<void*>(&st->l) : static_cast<void*>(&st->i);
        break;
      }
      case 'S':
      case 'N':
      case 'A':
        StringToCounted(out ? in.bytes : ToText(a), st->str, 255);
        words[i] = st->str;
        break;
      case 'T':
        // With no value the HostText stays at length 0 with a null block, but the word still
        // addresses it, so the plug-in gets an empty text and not a null pointer.
        if (out || !std::holds_alternative<NoValue>(a)) {
          // Host text has a 16-bit length: a longer text cannot be passed
          // whole, and a shortened statement would run as something else.
          const std::string bytes = out ? in.bytes : ToText(a);
          // A text of 65535 bytes still fits. One byte more would turn into length 0 in the 16-bit
          // field.
          if (bytes.size() > kMaxHostText)
            return refuse(i, "is a text of " + std::to_string(bytes.size()) +
                                 " bytes, longer than the host's limit of " + std::to_string(kMaxHostText) +
                                 " bytes");
          st->textIn = NewBlock(bytes);
          if (!st->textIn) return refuse(i, "could not be made: out of memory");
          st->text.block = st->textIn;
          st->text.length = std::uint16_t(bytes.size());
        }
        words[i] = &st->text;
        break;
      case 'B':
        // A block given by the caller is passed as it is and blockIn stays null, so the clean-up
        // after the call leaves it to the caller.
        if (auto* h = std::get_if<Handle>(&a); h && !out) {
          st->block = *h;
        } else if (out || std::holds_alternative<std::string>(a)) {
          st->blockIn = NewBlock(out ? in.bytes : ToText(a));
          if (!st->blockIn) return refuse(i, "could not be made: out of memory");
          st->block = st->blockIn;
        }
        words[i] = &st->block;
        break;
    }
  }

  Byte stringResult[256] = {0};
  quill::HostText textResult{0, nullptr};
  quill::ResultCell cell{};
  // Address results point at buffers in this frame and are copied out before returning. L and an
  // unnamed result take the default branch. The cell then starts as the sentinel, which comes back
  // as the value if the plug-in writes none.
  switch (sig->result) {
    case 'S': cell.address = stringResult; break;
    case 'T': cell.address = &textResult; break;
    case 'B': cell.block = nullptr; break;
    default: cell.value = settings_.resultSentinel; break;
  }
  pack_(selector, words.data(), nullptr, &cell);
  result.ran = true;

  // Out arguments back to their variables; blocks the host made go.
  for (size_t i = 0; i < kinds.size(); ++i) {
    ArgStorage& st = storage[i];
    bool out = kinds[i][0] == '&';
    char k = out ? kinds[i][1] : kinds[i][0];
    if (out) {
      std::string var = ToText(i < args.size() ? args[i] : Arg{});
      // Read after the call, since the plug-in can change variables through the callback while it
      // runs. An existing variable keeps its kind where the value allows it, and otherwise a new
      // long, string, text or block is set.
      ValueKind have = VariableKind(var);
      switch (k) {
        case 'L':
        case 'I': {
          std::int32_t v = k == 'L' ? st.l : st.i;
          if (have == quill::kReal) SetVariable(var, Value::Real(v));
          else if (have == quill::kInteger) SetVariable(var, Value::Integer(std::int16_t(v)));
          else SetVariable(var, Value::Long(v));
          break;
        }
        case 'S':
        case 'N':
        case 'A': {
          std::string s = CountedToString(st.str);
          if (have == quill::kText) SetVariable(var, Value::Text(s));
          else SetVariable(var, Value::String(s, have == quill::kString ? GetVariable(var).width : 255));
          break;
        }
        case 'T': SetVariable(var, Value::Text(BlockBytes(st.text.block, st.text.length))); break;
        case 'B': SetVariable(var, Value::Block(BlockBytes(st.block))); break;
      }
    }
    if (k == 'T') {
      // Comes after the switch above, which still reads the block for an out argument. If the
      // plug-in swapped in its own block, both that one and the host's go.
      if (st.text.block != st.textIn) DisposeLive(st.text.block);
      DisposeLive(st.textIn);
    }
    if (k == 'B') {
      if (st.block != st.blockIn && out) DisposeLive(st.block);  // a block the plug-in wrote out
      DisposeLive(st.blockIn);
    }
  }

  switch (sig->result) {
    case 'S': result.text = CountedToString(stringResult); break;
    case 'T':
      result.text = BlockBytes(textResult.block, textResult.length);
      DisposeLive(textResult.block);
      break;
    // Unlike a text result, which is copied and its block disposed, the block itself is passed on
    // in the result and is not disposed here.
    case 'B': result.block = cell.block; break;
    default: result.value = cell.value; break;
  }
  return result;
}

}  // namespace hostsim
