/*
 * Keeps short counted strings as string resources of the current resource file, and packs a secret
 * reference into such a string behind a mark that tells it from a plain password. The caller must
 * make the intended file current first, since lookups search that file alone.
 */
#include "login/remembered.h"

#include <cstring>

#include "text/counted.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"

namespace quill {

namespace {

// The length is explicit because the literal starts with a zero byte; measured as a C string it
// would be empty.
constexpr std::string_view kReferenceMark("\0qsec:", 6);

}  // namespace

bool ReadStringResource(std::int16_t number, Byte* text) {
  text[0] = 0;
  tb::Handle h = tb::Get1Resource(tb::kStringType, number);
  if (h == nullptr) return false;
  const std::int32_t size = tb::GetHandleSize(h);
  // An empty resource still counts as found, with empty text. A length byte of 10 in a 5-byte
  // resource yields 4 characters.
  if (size >= 1) {
    const Byte* data = reinterpret_cast<const Byte*>(*h);
    // A damaged resource shorter than its length byte gives what it holds.
    const int length = data[0] < size ? data[0] : static_cast<int>(size - 1);
    BytesToCounted(data + 1, length, text);
  }
  tb::ReleaseResource(h);
  return true;
}

// Changes only the resource map in memory; the caller updates or closes the file to write it.
void SaveStringResource(std::int16_t number, const Byte* text) {
  const std::int32_t size = text[0] + 1;
  tb::Handle h = tb::Get1Resource(tb::kStringType, number);
  // Same size means the bytes can be overwritten in place; "abc" takes 4 with its length byte.
  if (h != nullptr && tb::GetHandleSize(h) == size) {
    if (!EqualCounted(reinterpret_cast<const Byte*>(*h), text)) {
      std::memcpy(*h, text, static_cast<std::size_t>(size));
      tb::ChangedResource(h);
    }
    return;
  }
  if (h != nullptr) {
    tb::RemoveResource(h);
    tb::DisposeHandle(h);  // RemoveResource made it an ordinary handle
  }
  tb::Handle data = tb::NewHandle(size);
  if (data == nullptr) return;
  std::memcpy(*data, text, static_cast<std::size_t>(size));
  static const Byte kNoName[1] = {0};
  tb::AddResource(data, tb::kStringType, number, kNoName);
  // Once added, the handle belongs to the resource file; after a failure it is still ours to
  // dispose.
  if (tb::ResError() != tb::noErr) tb::DisposeHandle(data);
}

void RemoveStringResource(std::int16_t number) {
  tb::Handle h = tb::Get1Resource(tb::kStringType, number);
  if (h == nullptr) return;
  // Taken before the removal, after which the handle no longer belongs to a file.
  const tb::ResFileRef file = tb::HomeResFile(h);
  tb::RemoveResource(h);
  tb::DisposeHandle(h);
  tb::UpdateResFile(file);
}

void MakeSecretReference(std::string_view reference, Byte* value) {
  std::string text(kReferenceMark);
  text += reference;
  BytesToCounted(text.data(), static_cast<int>(text.size()), value);
}

std::string_view SecretReferenceOf(const Byte* value) {
  const std::string_view text = CountedView(value);
  // The mark with nothing after it also counts as no reference. The result points into the stored
  // value, which must outlive it.
  if (text.size() <= kReferenceMark.size() || text.substr(0, kReferenceMark.size()) != kReferenceMark)
    return {};
  return text.substr(kReferenceMark.size());
}

}  // namespace quill
