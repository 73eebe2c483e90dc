/*
 * Turns contexts into a tagged byte form and back, for context files and for blocks in memory.
 * SerializeContext writes a header, the form type, the table name, a chunk of flags, one chunk per
 * binding and one per clause; ParseContext walks the same layout through Reader and builds a new
 * context chunk by chunk. The load commands feed it bytes and register the result, and the save
 * commands pass on what SerializeContext returns. Writer, size calculation and reader describe one
 * layout, so a field added to one must be added to all three.
 */
#include "context/context_file.h"

#include <cstring>
#include <vector>

#include "errors/errors.h"
#include "odbc/binding_list.h"
#include "odbc/owned.h"
#include "text/counted.h"
#include "text/text_buffer.h"
#include "toolbox/files.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"
#include "toolbox/stdfile.h"
#include "ui/dialog_helpers.h"

namespace quill {
namespace {

constexpr std::int16_t kContextTextsList = 11764;
constexpr std::int16_t kSavePromptItem = 12;
constexpr std::int16_t kDefaultNameItem = 24;
constexpr std::int16_t kReplaceOtherKindQuestion = 2;  // list 11763
constexpr tb::Point kFileDialogPlace{100, 100};
constexpr std::size_t kHeaderSize = 8;

// Capacities of the counted strings of a binding record.
constexpr Byte kMaxVariableName = 31;
constexpr Byte kMaxColumnName = 63;
constexpr Byte kMaxSqlTableName = 63;

// ---------------------------------------------------------------------------
// Writing.

void AppendChunkHeader(std::uint32_t tag, std::size_t length, TextBuffer out) {
  // The length counts the data alone, without these 8 bytes.
  BufAppendLong(std::int32_t(tag), out);
  BufAppendLong(std::int32_t(length), out);
}

void AppendCountedField(const Byte* s, TextBuffer out) {
  BufAppendByte(s[0], out);
  BufAppendCounted(s, out);
}

// The BIND chunk's data: the stored fields of the binding, in order.
void AppendBinding(const ColumnBinding& b, TextBuffer out) {
  // ReadBinding reads these fields back in exactly this order and with the same widths.
  BufAppendShort(b.hostTable, out);
  BufAppendShort(b.hostField, out);
  BufAppendShort(b.hostType, out);
  AppendCountedField(b.variableName, out);
  AppendCountedField(b.sqlTableName, out);
  AppendCountedField(b.columnName, out);
  BufAppendShort(b.sqlType, out);
  BufAppendShort(b.bindingKind, out);
  BufAppendShort(b.number, out);
  BufAppendShort(b.cType, out);
  BufAppendShort(b.parameterCType, out);
  BufAppendShort(b.bufferLength, out);
  BufAppendLong(0, out);  // reserved
  BufAppendLong(std::int32_t(b.precision), out);
  BufAppendShort(b.scale, out);
  BufAppendShort(b.nullable, out);
}

// Bytes of the whole form: what the writer must have produced.
std::size_t SerializedSize(const Context* context) {
  // Eleven 2-byte numbers and two 4-byte ones: 22 + 8 = 30.
  constexpr std::size_t kBindingFixedPart = 30;  // the numbers of a BIND chunk
  // Tag and length, form type, length byte and name, then the flags chunk with its 8-byte header
  // and 3 bytes. An empty name gives 8 + 4 + 1 + 0 + 8 + 3 = 24.
  std::size_t size = kHeaderSize + 4 + 1 + context->sqlTableName[0] + 8 + 3;
  const std::int16_t count = BindingCount(context->bindings);
  for (std::int16_t i = 0; i < count; ++i) {
    const ColumnBinding& b = *BindingAt(context->bindings, i);
    // The 3 stands for the length bytes of the strings. Without a variable name, table T and
    // column ID give 8 + 30 + 3 + 0 + 1 + 2 = 44.
    size += 8 + kBindingFixedPart + 3 + b.variableName[0] + b.sqlTableName[0] + b.columnName[0];
  }
  for (int slot = 0; slot < kClauseCount; ++slot)
    size += 8 + ClauseText(context, ClauseSlot(slot)).size();
  return size;
}

// ---------------------------------------------------------------------------
// Reading: a cursor over bytes of a known byte order that refuses to read
// beyond its end.

class Reader {
 public:
  // The reader keeps a view and does not copy the bytes, so they must stay in place while it is
  // used.
  Reader(std::span<const Byte> bytes, bool swapped) : bytes_(bytes), swapped_(swapped) {}
  // Cannot wrap, because each read checks left() before it moves pos_, which therefore stays
  // within the size.
  std::size_t left() const { return bytes_.size() - pos_; }
  bool atEnd() const { return pos_ == bytes_.size(); }

  bool U8(std::uint8_t* v) {
    if (left() < 1) return false;
    *v = bytes_[pos_++];
    return true;
  }
  bool I16(std::int16_t* v) {
    std::uint16_t u = 0;
    if (!Raw(&u, 2)) return false;
    if (swapped_) u = std::uint16_t((u >> 8) | (u << 8));
    *v = std::int16_t(u);
    return true;
  }
  bool U32(std::uint32_t* v) {
    if (!Raw(v, 4)) return false;
    if (swapped_) *v = __builtin_bswap32(*v);
    return true;
  }
  // A counted string of at most `max` characters into dst (max + 1 bytes).
  bool Counted(Byte* dst, Byte max) {
    std::uint8_t n = 0;
    // Both limits are checked before the copy: max bounds what goes into dst, left() what is taken
    // from the source. The length byte may already be consumed on failure, so callers must give up
    // then.
    if (!U8(&n) || n > max || left() < n) return false;
    dst[0] = n;
    std::memcpy(dst + 1, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  // The next n bytes as a reader of their own (same byte order).
  bool Sub(std::size_t n, std::span<const Byte>* sub) {
    if (left() < n) return false;
    *sub = bytes_.subspan(pos_, n);
    pos_ += n;
    return true;
  }

 private:
  bool Raw(void* dst, std::size_t n) {
    if (left() < n) return false;
    // Copied bytewise, since after strings of odd length the numbers may lie at odd offsets.
    std::memcpy(dst, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
  }

  std::span<const Byte> bytes_;
  bool swapped_;
  std::size_t pos_ = 0;
};

// The FORM tag in this machine's order (false) or the other (true); false
// with *known false for any other tag.
bool FormOrder(std::span<const Byte> bytes, bool* known) {
  *known = false;
  // A known tag therefore also tells callers that at least 4 bytes are there.
  if (bytes.size() < 4) return false;
  std::uint32_t tag = 0;
  std::memcpy(&tag, bytes.data(), 4);
  if (tag == kFormTag) {
    *known = true;
    return false;
  }
  if (__builtin_bswap32(tag) == kFormTag) {
    *known = true;
    return true;
  }
  return false;
}

bool ReadBinding(std::span<const Byte> data, bool swapped, ColumnBinding* b) {
  Reader r(data, swapped);
  std::uint32_t reserved = 0, precision = 0;
  // The && chain reads in file order and stops at the first field that does not fit; b may then be
  // half filled, and AddBinding drops it.
  const bool ok = r.I16(&b->hostTable) && r.I16(&b->hostField) && r.I16(&b->hostType) &&
                  r.Counted(b->variableName, kMaxVariableName) &&
                  r.Counted(b->sqlTableName, kMaxSqlTableName) &&
                  r.Counted(b->columnName, kMaxColumnName) && r.I16(&b->sqlType) &&
                  r.I16(&b->bindingKind) && r.I16(&b->number) && r.I16(&b->cType) &&
                  r.I16(&b->parameterCType) && r.I16(&b->bufferLength) && r.U32(&reserved) &&
                  r.U32(&precision) && r.I16(&b->scale) && r.I16(&b->nullable);
  b->reserved = 0;
  b->precision = precision;
  // Bytes left over count as damage, so the chunk length has to match the fields exactly.
  return ok && r.atEnd();
}

bool AddBinding(Context* context, std::span<const Byte> data, bool swapped) {
  ColumnBinding b;
  // The record is later copied whole, so the bytes behind short strings and any padding are zeroed
  // first.
  std::memset(static_cast<void*>(&b), 0, sizeof b);
  if (!ReadBinding(data, swapped, &b)) return false;
  if (context->bindings == nullptr) context->bindings = NewBindingList();
  if (context->bindings == nullptr || !GrowHandleTable(context->bindings, 1)) return false;
  std::memcpy(static_cast<void*>(BindingAt(context->bindings, BindingCount(context->bindings) - 1)),
              &b, sizeof b);
  return true;
}

int ClauseSlotOfTag(std::uint32_t tag) {
  for (int slot = 0; slot < kClauseCount; ++slot)
    if (kClauseTags[slot] == tag) return slot;
  return -1;
}

// One chunk into the context; false for an unknown tag or damaged data.
bool ReadChunk(Context* context, std::uint32_t tag, std::span<const Byte> data, bool swapped) {
  if (tag == kGlobTag) {
    if (data.size() != 3) return false;
    // Same order as in SerializeContext; CreateContext takes the flags in a different order, with
    // DISTINCT first.
    context->forUpdate = data[0];
    context->nowait = data[1];
    context->distinct = data[2];
    return true;
  }
  if (tag == kBindTag) return AddBinding(context, data, swapped);
  const int slot = ClauseSlotOfTag(tag);
  // The slot is tested first, because -1 must not reach ClauseSlot.
  return slot >= 0 && ReplaceClause(context, ClauseSlot(slot), data);
}

// ---------------------------------------------------------------------------
// Files.

// The file stream: an open data fork, closed when the stream ends.
class FileStream {
 public:
  explicit FileStream(tb::FileRefNum ref) : ref_(ref) {}
  ~FileStream() { tb::FSClose(ref_); }
  // A copy would close the same file twice.
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  // 0, or a negative File Manager error.
  tb::OSErr Write(std::span<const Byte> bytes) {
    std::int32_t count = std::int32_t(bytes.size());
    return tb::FSWrite(ref_, &count, bytes.data());
  }
  // The count read, or a negative error.
  std::int32_t Read(std::span<Byte> into) {
    std::int32_t count = std::int32_t(into.size());
    const tb::OSErr err = tb::FSRead(ref_, &count, into.data());
    // Reaching the end of the file is not an error here; the caller sees it as a count smaller
    // than it asked for.
    return err != tb::noErr && err != tb::eofErr ? err : count;
  }
  tb::FileRefNum ref() const { return ref_; }

 private:
  tb::FileRefNum ref_;
};

// The counted file name of a text argument: its length byte is the low byte
// of the text length.
void FileNameOf(const HostText* text, Byte* name) {
  name[0] = 0;
  if (text == nullptr || text->block == nullptr) return;
  // A text of 300 bytes gives 300 & 255 = 44; the size of the block is the upper limit.
  std::size_t n = text->length & 0xFF;
  const auto size = std::size_t(tb::GetHandleSize(text->block));
  if (n > size) n = size;
  BytesToCounted(*text->block, int(n), name);
}

// The whole file as bytes; false after 1033 was reported.
bool ReadContextFile(const tb::FSSpec& file, std::vector<Byte>* bytes) {
  tb::FileRefNum ref = 0;
  if (tb::FSpOpenDF(&file, tb::fsRdPerm, &ref) != tb::noErr) {
    ReportError(kErrContextFileRead);
    return false;
  }
  // From here on every return closes the file.
  FileStream stream(ref);
  std::int32_t eof = 0;
  tb::GetEOF(ref, &eof);
  bytes->assign(kHeaderSize, 0);
  if (stream.Read(*bytes) != std::int32_t(kHeaderSize)) {
    ReportError(kErrContextFileRead);
    return false;
  }
  bool known = false;
  const bool swapped = FormOrder(*bytes, &known);
  std::uint32_t length = 0;
  std::memcpy(&length, bytes->data() + 4, 4);
  if (swapped) length = __builtin_bswap32(length);
  // The body must fit behind the header: in a file of 100 bytes a length of 92 passes and 93 does
  // not. This comes before the resize, which takes its size from the file.
  if (!known || length == 0 || length > std::uint32_t(eof) - kHeaderSize) {
    ReportError(kErrContextFileRead);
    return false;
  }
  bytes->resize(kHeaderSize + length);
  if (stream.Read({bytes->data() + kHeaderSize, length}) != std::int32_t(length)) {
    ReportError(kErrContextFileRead);
    return false;
  }
  return true;
}

// The file to save to (put-file dialog for an empty name); false on Cancel
// or a name that designates no possible file.
bool ChooseSaveFile(const Byte* name, tb::FSSpec* file) {
  if (name[0] != 0) {
    const tb::OSErr err = tb::MakeFSSpec(0, name, file);
    // A file that does not exist yet is accepted, as PrepareSaveFile creates it.
    return err == tb::noErr || err == tb::fnfErr;
  }
  Byte prompt[256] = {0}, proposed[256] = {0};
  tb::GetIndString(prompt, kContextTextsList, kSavePromptItem);
  tb::GetIndString(proposed, kContextTextsList, kDefaultNameItem);
  const tb::OSType types[] = {kContextFileType};
  tb::SetNextFileTypes(1, types);
  tb::StandardFileReply reply;
  tb::StandardPutFileAt(kFileDialogPlace, prompt, proposed, &reply);
  if (!reply.sfGood) return false;
  *file = reply.sfFile;
  return true;
}

// Creates the file with type 'Cont' and creator 'QLOD', or takes over an
// existing one (asking first when it is of another type). False to stop.
bool PrepareSaveFile(const tb::FSSpec& file) {
  tb::OSErr err = tb::FSpCreate(&file, kContextCreator, kContextFileType);
  if (err == tb::noErr) return true;
  // Only an existing file of that name leads on to the takeover; any other failure to create ends
  // the save.
  if (err != tb::dupFNErr) return false;
  tb::FInfo info;
  if (tb::FSpGetFInfo(&file, &info) != tb::noErr) return false;
  if (info.fdType != kContextFileType && !AskUser(kReplaceOtherKindQuestion)) return false;
  const tb::FInfo fresh{kContextFileType, kContextCreator};
  return tb::FSpSetFInfo(&file, &fresh) == tb::noErr;
}

// A parsed context (none: `error` says why) registered under a new ID; the
// ID, or -1 after the error was reported.
std::int32_t RegisterLoaded(Context* context, ErrorCode error) {
  if (context == nullptr) {
    ReportError(error);
    return -1;
  }
  const std::int32_t id = RegisterNewContext(context);
  if (id < 0) ReportError(kErrNoMemory);
  return id;
}

}  // namespace

Handle SerializeContext(const Context* context) {
  TextBuffer out = NewTextBuffer();
  if (out == nullptr) return nullptr;
  // Disposes of the buffer on the early returns; release() at the end hands it to the caller.
  tb::OwnedHandle owner(out);
  BufAppendLong(std::int32_t(kFormTag), out);
  BufAppendLong(0, out);  // the body length, set below
  BufAppendLong(std::int32_t(kFormType), out);
  AppendCountedField(context->sqlTableName, out);
  AppendChunkHeader(kGlobTag, 3, out);
  BufAppendByte(context->forUpdate, out);
  BufAppendByte(context->nowait, out);
  BufAppendByte(context->distinct, out);
  const std::int16_t count = BindingCount(context->bindings);
  for (std::int16_t i = 0; i < count; ++i) {
    // Built in a buffer of its own, since the chunk header with the length has to go out before
    // the data.
    TextBuffer scratch = NewTextBuffer();
    if (scratch == nullptr) return nullptr;
    tb::OwnedHandle scratchOwner(scratch);
    AppendBinding(*BindingAt(context->bindings, i), scratch);
    AppendChunkHeader(kBindTag, BufView(scratch).size(), out);
    BufAppendBuffer(scratch, out);
  }
  for (int slot = 0; slot < kClauseCount; ++slot) {
    const std::string_view clause = ClauseText(context, ClauseSlot(slot));
    // Empty clauses are written too, as a header with length 0, and SerializedSize counts them.
    AppendChunkHeader(kClauseTags[slot], clause.size(), out);
    BufAppendText(clause, out);
  }
  // An append that could not grow the block left it short.
  if (BufView(out).size() != SerializedSize(context)) return nullptr;
  // The body length leaves out the first 8 bytes: a form of 200 bytes stores 192 at offset 4.
  const auto body = std::uint32_t(BufView(out).size() - kHeaderSize);
  std::memcpy(*out + 4, &body, 4);
  return owner.release();
}

Context* ParseContext(std::span<const Byte> bytes, bool block, ErrorCode* error) {
  bool known = false;
  const bool swapped = FormOrder(bytes, &known);
  if (!known) {
    *error = block ? kErrNotAContextBlock : kErrContextFileRead;
    return nullptr;
  }
  *error = kErrContextFileRead;
  Reader header(bytes.subspan(4), swapped);
  std::uint32_t length = 0;
  std::span<const Byte> body;
  // Bytes after the body are ignored, while a body longer than the data is refused.
  if (!header.U32(&length) || !header.Sub(length, &body)) return nullptr;
  Reader r(body, swapped);
  std::uint32_t formType = 0;
  Byte name[256] = {0};
  if (!r.U32(&formType) || !r.Counted(name, 255)) return nullptr;
  Context* context = CreateContext(name, 0, 0, 0);
  if (context == nullptr) {
    *error = kErrNoMemory;
    return nullptr;
  }
  // Until Dismiss, every return disposes of the partly filled context.
  auto dispose = ScopeGuard([&] { DisposeContext(context); });
  while (!r.atEnd()) {
    std::uint32_t tag = 0, chunkLength = 0;
    std::span<const Byte> data;
    // Chunks follow one another without padding, even after an odd length. Each round consumes at
    // least the 8 header bytes, so the loop ends at the end of the body or with a refusal.
    if (!r.U32(&tag) || !r.U32(&chunkLength) || !r.Sub(chunkLength, &data)) return nullptr;
    if (!ReadChunk(context, tag, data, swapped)) return nullptr;
  }
  dispose.Dismiss();
  *error = kNoError;
  return context;
}

Context* LoadContextFile(const HostText* text) {
  Byte name[256];
  FileNameOf(text, name);
  tb::FSSpec file;
  // A given name must lead to an existing file; an empty one brings up the file dialog, whose
  // Cancel returns null without a report.
  if (name[0] != 0) {
    tb::FInfo info;
    if (tb::MakeFSSpec(0, name, &file) != tb::noErr || tb::FSpGetFInfo(&file, &info) != tb::noErr) {
      ReportError(kErrContextFileMissing);
      return nullptr;
    }
  } else {
    const tb::OSType types[] = {kContextFileType};
    tb::StandardFileReply reply;
    tb::StandardGetFileAt(kFileDialogPlace, 1, types, &reply);
    if (!reply.sfGood) return nullptr;
    file = reply.sfFile;
    tb::SetStandardFileFolder(file.folder);
  }
  std::vector<Byte> bytes;
  if (!ReadContextFile(file, &bytes)) return nullptr;
  ErrorCode error = kNoError;
  Context* context = ParseContext(bytes, false, &error);
  if (context == nullptr) ReportError(error);
  return context;
}

std::int32_t LoadContextFileCommand(const HostText* text) {
  Context* context = LoadContextFile(text);
  // Already reported, or the user cancelled.
  if (context == nullptr) return -1;
  return RegisterLoaded(context, kNoError);
}

std::int32_t LoadContextBlockCommand(Handle block) {
  std::span<const Byte> bytes;
  if (block != nullptr && *block != nullptr)
    bytes = {reinterpret_cast<const Byte*>(*block), std::size_t(tb::GetHandleSize(block))};
  ErrorCode error = kNoError;
  Context* context = nullptr;
  {
    // bytes points into the block, and parsing allocates memory, which could move an unlocked
    // block.
    tb::HandleLock lock(block);
    context = ParseContext(bytes, true, &error);
  }
  return RegisterLoaded(context, error);
}

// The result is 0 in every case; failures of serializing or writing are reported, while Cancel and
// a file that cannot be prepared or opened end quietly.
std::int32_t SaveContextFileCommand(const Context* context, const HostText* text) {
  Byte name[256];
  FileNameOf(text, name);
  tb::FSSpec file;
  if (!ChooseSaveFile(name, &file) || !PrepareSaveFile(file)) return 0;
  tb::FileRefNum ref = 0;
  if (tb::FSpOpenDF(&file, tb::fsRdWrPerm, &ref) != tb::noErr) return 0;
  FileStream stream(ref);
  // Truncated first, so a shorter form leaves no tail of the old contents.
  tb::SetEOF(ref, 0);
  Handle bytes = SerializeContext(context);
  if (bytes == nullptr) {
    ReportError(kErrNoMemory);
    return 0;
  }
  tb::OwnedHandle owner(bytes);
  // Write gets the address inside the handle, so the block must not move until it returns.
  tb::HandleLock lock(bytes);
  if (stream.Write({reinterpret_cast<const Byte*>(*bytes), std::size_t(tb::GetHandleSize(bytes))}) < 0)
    ReportError(kErrContextFileWrite);
  return 0;
}

Handle SaveContextBlockCommand(const Context* context) {
  Handle bytes = SerializeContext(context);
  if (bytes == nullptr) ReportError(kErrNoMemory);
  return bytes;
}

}  // namespace quill
