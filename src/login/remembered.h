// The login dialog's remembered values: string resources ('STR ') of the
// current resource file, which is the preferences file while they are read
// and written.
//
//   11764  the data source chosen last
//   11765  the user name, while remembering it is on
//   11766  the password's reference in the secret service, while remembering
//          the password is on: byte 0, then "qsec:" and the reference. No
//          typed password begins with byte 0 (the connect call takes
//          NUL-terminated text), so any other content is a plain password
//          written by an older version; it is read as it is and replaced by a
//          reference (or removed) the next time the dialog ends with OK.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quill/abi.h"

namespace quill {

enum : std::int16_t { kLastDataSource = 11764, kRememberedUser = 11765, kRememberedPassword = 11766 };

// The string resource of that number in the current file; false (and an
// empty `text`) when there is none.
bool ReadStringResource(std::int16_t number, Byte* text);
// Keeps `text` (counted) as that string resource, changing or replacing an
// existing one; an equal one is left alone.
void SaveStringResource(std::int16_t number, const Byte* text);
// Deletes that string resource and writes its file; nothing when missing.
void RemoveStringResource(std::int16_t number);

// The counted form of a password reference, and back: the reference held by
// a stored value, or an empty view when the value is a plain password.
void MakeSecretReference(std::string_view reference, Byte* value);
std::string_view SecretReferenceOf(const Byte* value);

}  // namespace quill
