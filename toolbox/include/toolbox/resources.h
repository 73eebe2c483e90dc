// Resource Manager: resource files (format in docs/resource-format.md), a chain
// of open files searched from the current file towards the oldest, and the
// resources in them as handles.
//
// Every call sets ResError(). A missing resource yields nullptr and resNotFound.
//
// Loading a resource twice gives the same handle until it is released or
// detached. Changes reach the disk only through UpdateResFile, WriteResource or
// CloseResFile, which rewrite the whole file (through a temporary file, so a
// failed write loses nothing). Files opened with fsRdPerm refuse changes (wPrErr).
// A changed resource that has not been written refuses ReleaseResource and
// DetachResource (resAttrErr), so no change is lost silently.
//
// Swapped types: data of a type with a registered swap procedure is converted
// after loading; the file keeps it as stored (most significant byte first). A
// loaded resource of such a type cannot be marked changed (resAttrErr), since
// its handle holds converted data; write such types as new resources with
// big-endian data (AddResource of a fresh handle).
#pragma once

#include <cstddef>
#include <string>

#include "toolbox/types.h"

namespace tb {

using ResFileRef = std::int16_t;   // -1 when a file could not be opened

// Swap procedure run by the loader after reading a resource of a registered type.
// Arguments: unused, the type, unused, the data (converted in place). Result ignored.
using SwapProc = Byte (*)(std::int32_t, std::uint32_t type, std::int32_t, void* data);
void RegisterSwapProc(ResType type, SwapProc proc);  // nullptr removes it

// Files by path. OpenResFile makes the opened file current and puts it at the
// head of the search chain; opening an already open file returns its reference.
ResFileRef OpenResFile(const char* path, std::int8_t permission = fsRdWrPerm);
void CreateResFile(const char* path);  // an empty resource file; dupFNErr if it exists
void CloseResFile(ResFileRef ref);     // writes changes first; its resources are released
void UpdateResFile(ResFileRef ref);    // writes every changed resource and the map
ResFileRef CurResFile();               // -1 when no file is open
void UseResFile(ResFileRef ref);
ResFileRef HomeResFile(Handle resource);

// Search the chain from the current file; Get1 looks only in the current file.
Handle GetResource(ResType type, std::int16_t id);
Handle Get1Resource(ResType type, std::int16_t id);
Handle GetNamedResource(ResType type, ConstStr255Param name);
void ReleaseResource(Handle resource);   // the handle becomes invalid
void DetachResource(Handle resource);    // the handle becomes an ordinary handle
void AddResource(Handle data, ResType type, std::int16_t id, ConstStr255Param name);
void ChangedResource(Handle resource);
void RemoveResource(Handle resource);    // the handle becomes an ordinary handle
void WriteResource(Handle resource);
void GetResInfo(Handle resource, std::int16_t* id, ResType* type, Byte* name /* Str255 or null */);
// Resource attributes (GetResAttrs / SetResAttrs), kept in the file's map.
enum : std::uint8_t {
  resSysHeap = 64, resPurgeable = 32, resLocked = 16, resProtected = 8, resPreload = 4, resChanged = 2
};
std::uint8_t GetResAttrs(Handle resource);
void SetResAttrs(Handle resource, std::uint8_t attrs);   // resProtected refuses RemoveResource
void SetResInfo(Handle resource, std::int16_t id, ConstStr255Param name /* null: keep */);
std::int16_t Count1Types();
void Get1IndType(ResType* type, std::int16_t index);      // index from 1
std::int16_t Count1Resources(ResType type);
Handle Get1IndResource(ResType type, std::int16_t index);  // index from 1
OSErr ResError();

// Item `index` (from 1) of string list 'STR#' `listId` into `dst` (counted);
// an empty string when the list or the item is missing.
void GetIndString(Byte* dst, std::int16_t listId, std::int16_t index);
// The 'STR ' resource `id` into `dst`; empty when missing.
void GetString(Byte* dst, std::int16_t id);

// Path of an open resource file; empty when ref is not open.
std::string ResFilePath(ResFileRef ref);

// Test services: the number of resource lookups (GetResource, Get1Resource,
// GetNamedResource, and the string reads built on them) since the start.
namespace resdebug {
std::size_t Lookups();
}  // namespace resdebug

constexpr ResType kStringListType = FourCC("STR#");
constexpr ResType kStringType = FourCC("STR ");

}  // namespace tb
