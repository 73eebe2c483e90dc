// File Manager: folder references, files with type and creator, data forks.
//
// A folder reference is a small integer standing for a directory path. An
// FSSpec names a file by folder reference and counted name; a name holding a
// "/" is taken as a path (absolute, or relative to the folder).
// Type and creator live in the extended attributes user.quill.type and
// user.quill.creator; where attributes are not supported they are derived from
// the file name extension.
#pragma once

#include <string>

#include "toolbox/types.h"

namespace tb {

using FolderRef = std::int32_t;
using FileRefNum = std::int16_t;

struct FSSpec {
  FolderRef folder = 0;  // 0: the default folder
  Str255 name = {0};     // counted
};

struct FInfo {
  OSType fdType = 0;
  OSType fdCreator = 0;
};

// Folder references are small positive numbers (at most 32767, so they fit a
// 16-bit field), one per distinct directory; 0 stands for the default folder.
FolderRef DefaultFolder();                     // the process's working directory
OSErr FolderFromPath(const char* path, FolderRef* folder);  // dirNFErr when no such folder
std::string FolderPath(FolderRef folder);      // empty when unknown
// Fills *spec with the folder and last name of the file (a name holding "/" is
// a path, absolute or relative to the folder). Result: noErr when the file
// exists, fnfErr when it does not (the spec is still valid, e.g. for
// FSpCreate), dirNFErr when its folder does not exist, bdNamErr for an empty
// name or a last name over 255 bytes.
OSErr MakeFSSpec(FolderRef folder, ConstStr255Param name, FSSpec* spec);
OSErr MakeFSSpecFromPath(const char* path, FSSpec* spec);  // relative to the default folder
std::string SpecPath(const FSSpec& spec);

OSErr FSpCreate(const FSSpec* spec, OSType creator, OSType type);  // dupFNErr if it exists
OSErr FSpDelete(const FSSpec* spec);
OSErr FSpGetFInfo(const FSSpec* spec, FInfo* info);
OSErr FSpSetFInfo(const FSSpec* spec, const FInfo* info);
// permission (types.h): fsRdPerm read only (writes give wPrErr), fsWrPerm
// write only, fsRdWrPerm both, fsCurPerm both when allowed, else read only.
// File reference numbers are small positive numbers; a bad one gives rfNumErr.
OSErr FSpOpenDF(const FSSpec* spec, std::int8_t permission, FileRefNum* ref);
OSErr FSRead(FileRefNum ref, std::int32_t* count, void* buffer);   // eofErr at the end, count = bytes read
OSErr FSWrite(FileRefNum ref, std::int32_t* count, const void* buffer);
OSErr GetEOF(FileRefNum ref, std::int32_t* length);
OSErr SetEOF(FileRefNum ref, std::int32_t length);
OSErr GetFPos(FileRefNum ref, std::int32_t* position);
OSErr SetFPos(FileRefNum ref, std::int32_t position);              // from the start; eofErr past the end
OSErr FSClose(FileRefNum ref);

// Test services of the File Manager.
namespace filesdebug {
// Behave as on a file system without extended attributes (type and creator
// then come from the file name extension, and setting them silently succeeds).
void SimulateNoXattrs(bool on);
std::size_t OpenFiles();  // open data forks, for leak checks
}  // namespace filesdebug

}  // namespace tb
