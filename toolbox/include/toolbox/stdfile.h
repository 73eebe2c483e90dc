// Standard File: the get-file and put-file dialogs, built with the Dialog
// Manager from dialog templates -6042 (get) and -6043 (put) and run modally
// (the scripted user can answer them: see docs/ui.md for the items).
#pragma once

#include <cstdint>

#include "toolbox/files.h"
#include "toolbox/quickdraw.h"

namespace tb {

struct StandardFileReply {
  bool sfGood = false;
  bool sfReplacing = false;
  OSType sfType = 0;
  FSSpec sfFile;
};

constexpr std::int16_t kGetFileDialogID = -6042;
constexpr std::int16_t kPutFileDialogID = -6043;

// numTypes -1: all files; otherwise only files of the listed types are shown.
void StandardGetFile(std::int16_t numTypes, const OSType* typeList, StandardFileReply* reply);
void StandardPutFile(ConstStr255Param prompt, ConstStr255Param defaultName, StandardFileReply* reply);
// The same dialogs placed with their top-left corner at `where` (global).
void StandardGetFileAt(Point where, std::int16_t numTypes, const OSType* typeList, StandardFileReply* reply);
void StandardPutFileAt(Point where, ConstStr255Param prompt, ConstStr255Param defaultName, StandardFileReply* reply);
// Restricts the next file dialog to these types (a put-file dialog lists only
// them as existing files); the setting is used once.
void SetNextFileTypes(std::int16_t numTypes, const OSType* typeList);
// The folder the dialogs start in (default: the default folder).
void SetStandardFileFolder(FolderRef folder);

}  // namespace tb
