// Standard File: get-file and put-file dialogs on the Dialog Manager.
//
// Get-file (-6042): 1 Open, 2 Cancel, 3 folder (static text), 4 file list
// (user item), 5 name or path (edit text; used when not empty). The list
// shows ".." (the parent folder) first, then the folder's subfolders (ending
// in "/") and its files of the allowed types, by name; opening a folder entry
// (double-click, or Open while it is selected) shows that folder instead.
// Put-file (-6043): 1 Save, 2 Cancel, 3 prompt (static text), 4 name (edit
// text), 5 folder (static text), 6 existing files of the allowed types (user item).
#include "toolbox/stdfile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "toolbox/dialogs.h"
#include "toolbox/lists.h"
#include "toolbox/memory.h"
#include "toolbox/menus.h"
#include "toolbox/screen.h"

namespace tb {
namespace {

// Together with gHasNextTypes this holds a type filter for one dialog: SetNextFileTypes stores it,
// and TakeTypes hands it to the next get-file or put-file call and clears the flag. The flag is
// separate because an empty list is also a valid filter, one that no file passes.
std::vector<OSType> gNextTypes;
bool gHasNextTypes = false;
// Zero stands for "no folder set"; both dialogs then start in DefaultFolder().
FolderRef gFolder = 0;

// Builds a Pascal string: the length byte first, then the bytes. Anything past 255 bytes is cut,
// as the length must fit in one byte, so `out` needs room for 256.
void ToStr(const std::string& s, Byte* out) {
  std::size_t n = std::min<std::size_t>(s.size(), 255);
  out[0] = Byte(n);
  std::memcpy(out + 1, s.data(), n);
}

// A negative numTypes turns the type filter off, while zero rejects all files, since the search
// over an empty range finds nothing. The types pointer is therefore read only when numTypes is
// positive.
std::vector<std::string> FilesOf(FolderRef folder, std::int16_t numTypes, const OSType* types) {
  std::vector<std::string> names;
  std::string path = FolderPath(folder ? folder : DefaultFolder());
  std::error_code ec;
  // With the error_code overload a folder that cannot be opened gives an empty range, so the
  // result is an empty list and not an exception.
  for (const auto& e : std::filesystem::directory_iterator(path.empty() ? "." : path, ec)) {
    if (!e.is_regular_file(ec)) continue;
    std::string name = e.path().filename().string();
    if (name.size() > 255 || name[0] == '.') continue;
    if (numTypes >= 0) {
      FSSpec spec;
      Str255 n;
      ToStr(name, n);
      FInfo info;
      // A file whose spec or Finder info cannot be read has no type to compare, so a filtered list
      // leaves it out.
      if (MakeFSSpec(folder, n, &spec) != noErr || FSpGetFInfo(&spec, &info) != noErr) continue;
      if (std::find(types, types + numTypes, info.fdType) == types + numTypes) continue;
    }
    names.push_back(name);
  }
  // The order is by byte value, so "Zoo" comes before "apple".
  std::sort(names.begin(), names.end());
  return names;
}

// A folder's path, absolute and without a trailing separator.
std::filesystem::path FolderFsPath(FolderRef folder) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(FolderPath(folder), ec).lexically_normal();
  // Normalising keeps a trailing separator, which leaves the filename empty: "/a/b/" becomes
  // "/a/b" through parent_path. The root has no relative part and stays "/".
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// Keeps the plain name for building paths; the slash that marks a folder exists only in the label.
struct Entry {
  std::string name;
  bool folder = false;
  std::string Label() const { return folder && name != ".." ? name + "/" : name; }
};

// What the get-file list shows for a folder: the parent, subfolders, and the
// files that pass the type filter.
std::vector<Entry> EntriesOf(FolderRef folder, std::int16_t numTypes, const OSType* types) {
  std::vector<Entry> entries;
  std::filesystem::path path = FolderFsPath(folder);
  // The root has no parent to go to, so it gets no ".." entry.
  if (path.has_relative_path()) entries.push_back({"..", true});
  std::vector<Entry> named;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(path.empty() ? "." : path, ec)) {
    std::string name = e.path().filename().string();
    // One byte less than FilesOf allows, because Label adds a "/" and the result must still fit in
    // 255 bytes.
    if (name.size() > 254 || name[0] == '.') continue;
    if (e.is_directory(ec)) named.push_back({name, true});
  }
  for (const std::string& f : FilesOf(folder, numTypes, types)) named.push_back({f, false});
  // Folders and files are sorted together by plain name. The ".." entry stays out of this vector
  // so that it remains first.
  std::sort(named.begin(), named.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  entries.insert(entries.end(), named.begin(), named.end());
  return entries;
}

// Row n of the list shows entries[n], and GetFile uses the selected row as an index into the same
// vector. Whoever replaces the entries must refill the list as well.
void FillList(ListHandle l, const std::vector<Entry>& entries) {
  LSetDrawingMode(false, l);
  // A count of 0 asks for all rows to be deleted, as in the List Manager.
  LDelRow(0, 0, l);
  for (const Entry& e : entries) {
    std::string label = e.Label();
    std::int16_t row = LAddRow(1, LRowCount(l), l);
    LSetCell(label.data(), std::int16_t(label.size()), {row, 0}, l);
  }
  LSetDrawingMode(true, l);
}

// Without a given point the dialog is centred across the screen and a third of the free height is
// left above it, below the menu bar. On a 640 by 480 screen with a 20 pixel menu bar, a 340 by 200
// dialog goes to 150, 106.
void Place(DialogPtr d, const Point* where) {
  if (where) {
    MoveWindow(d, where->h, where->v, false);
    return;
  }
  Rect scr = ScreenBounds(), c;
  GetWindowContentRect(d, &c);
  MoveWindow(d, std::int16_t((RectWidth(scr) - RectWidth(c)) / 2),
             std::int16_t(GetMBarHeight() + (RectHeight(scr) - GetMBarHeight() - RectHeight(c)) / 3), false);
}

// The user item of a file list: the list (with its scroll bar) and a frame.
void DrawFileList(DialogPtr d, std::int16_t item) {
  std::int16_t kind;
  void* h;
  Rect r;
  GetDialogItem(d, item, &kind, &h, &r);
  // The callback receives only the dialog and the item number, so it finds its list again by the
  // item's rectangle.
  if (ListHandle l = ListInRect(d, r)) LUpdate(nullptr, l);
  Rect frame = r;
  // A negative inset grows the rectangle by one pixel per side, which puts the frame around the
  // list and not over its cells.
  InsetRect(&frame, -1, -1);
  FrameRect(&frame);
}

// Returns null when the item has no area or the list cannot be made; both dialogs then run without
// a list, so they test the result before each use.
ListHandle ListInItem(DialogPtr d, std::int16_t item, const std::vector<std::string>& names) {
  std::int16_t kind;
  void* h;
  Rect r;
  GetDialogItem(d, item, &kind, &h, &r);
  if (EmptyRect(&r)) return nullptr;
  SetDialogItem(d, item, kind, reinterpret_cast<void*>(&DrawFileList), &r);
  Rect view = r;
  // Leaves 16 pixels at the right of the item for the vertical scroll bar: an item 200 wide gets
  // cells 184 wide.
  view.right = std::int16_t(view.right - 16);
  Rect data{0, 0, 0, 1};
  PortSaver saver;
  SetPort(d);
  // The list starts with drawing off, so adding the names draws nothing until the mode is switched
  // on below.
  ListHandle l = LNew(&view, &data, {0, 0}, 0, d, false, false, false, true);
  if (!l) return nullptr;
  l->selFlags = lOnlyOne;
  for (const std::string& n : names) {
    std::int16_t row = LAddRow(1, LRowCount(l), l);
    LSetCell(n.data(), std::int16_t(n.size()), {row, 0}, l);
  }
  LSetDrawingMode(true, l);
  return l;
}

bool FolderText(DialogPtr d, std::int16_t item, FolderRef folder) {
  Str255 t;
  ToStr(FolderPath(folder ? folder : DefaultFolder()), t);
  SetItemTextOf(d, item, t);
  return true;
}

// The returned pointer refers into `storage`, so the caller must keep that vector alive and
// unchanged while it uses the types. Without a pending filter the caller's own count and pointer
// stay as they are.
void TakeTypes(std::int16_t* numTypes, const OSType** types, std::vector<OSType>& storage) {
  if (gHasNextTypes) {
    storage = gNextTypes;
    *numTypes = std::int16_t(storage.size());
    *types = storage.data();
    gHasNextTypes = false;
  }
}

}  // namespace

void SetNextFileTypes(std::int16_t numTypes, const OSType* typeList) {
  // A negative count copies nothing and also withdraws a filter that is still waiting, so the list
  // pointer is not read in that case.
  gNextTypes.assign(typeList, typeList + std::max<std::int16_t>(numTypes, 0));
  gHasNextTypes = numTypes >= 0;
}

void SetStandardFileFolder(FolderRef folder) { gFolder = folder; }

static void GetFile(const Point* where, std::int16_t numTypes, const OSType* typeList, StandardFileReply* reply) {
  *reply = StandardFileReply{};
  std::vector<OSType> storage;
  // Taken before the dialog is loaded, so the pending filter is used up even if loading fails.
  TakeTypes(&numTypes, &typeList, storage);
  PortSaver saver;
  DialogPtr d = GetNewDialog(kGetFileDialogID, nullptr, InFront());
  if (!d) return;
  FolderRef folder = gFolder ? gFolder : DefaultFolder();
  std::vector<Entry> entries = EntriesOf(folder, numTypes, typeList);
  Place(d, where);
  FolderText(d, 3, folder);
  SetItemTextOf(d, 5, reinterpret_cast<const Byte*>("\0"));
  ShowWindow(d);
  SelectWindow(d);
  SetPort(d);
  ListHandle list = ListInItem(d, 4, {});
  if (list) FillList(list, entries);
  std::int16_t hit = 0;
  std::string chosen;
  for (;;) {
    ModalDialog(nullptr, &hit);
    if (hit == 4 && list) {
      Point pt;
      GetMouse(&pt);
      // The port is the dialog, so GetMouse gives the point in its coordinates. A double click is
      // turned into item 1 and falls through to the Open branch.
      bool dbl = LClick(pt, GetCurrentModifiers(), list);
      if (dbl) hit = 1;
    }
    if (hit == 1) {
      std::string typed = ItemTextUtf8(d, 5);
      Cell c{0, 0};
      const Entry* selected = nullptr;
      // Typed text takes precedence over the selection. The pointer set here refers into `entries`
      // and is invalid once that vector is replaced.
      if (typed.empty() && list && LGetSelect(true, &c, list) && std::size_t(c.v) < entries.size())
        selected = &entries[std::size_t(c.v)];
      if (selected && selected->folder) {
        // Into the folder (or up to the parent): the list shows it instead.
        std::filesystem::path here = FolderFsPath(folder);
        std::filesystem::path next = selected->name == ".." ? here.parent_path() : here / selected->name;
        FolderRef ref = 0;
        // Folder, entries and list change only after the new folder resolves; on failure the
        // dialog beeps and keeps showing the old one.
        if (FolderFromPath(next.c_str(), &ref) == noErr) {
          folder = ref;
          entries = EntriesOf(folder, numTypes, typeList);
          FillList(list, entries);
          FolderText(d, 3, folder);
          InvalRect(&d->portRect);
        } else {
          SysBeep(1);
        }
        continue;
      }
      if (!typed.empty())
        chosen = typed;
      else if (selected)
        chosen = selected->name;
      if (!chosen.empty()) break;
      SysBeep(1);
    }
    // Leaving here keeps `chosen` empty, which is how the code after the loop recognises a cancel.
    if (hit == 2 || hit == -1) break;
  }
  if (list) LDispose(list);
  DisposeDialog(d);
  if (chosen.empty()) return;
  Str255 n;
  ToStr(chosen, n);
  OSErr err = chosen.find('/') != std::string::npos ? MakeFSSpecFromPath(chosen.c_str(), &reply->sfFile)
                                                    : MakeFSSpec(folder, n, &reply->sfFile);
  // A missing file is accepted too: the reply is then good, with sfType left at its initial value.
  if (err != noErr && err != fnfErr) return;
  FInfo info;
  if (FSpGetFInfo(&reply->sfFile, &info) == noErr) reply->sfType = info.fdType;
  reply->sfGood = true;
}

static void PutFile(const Point* where, ConstStr255Param prompt, ConstStr255Param defaultName,
                    StandardFileReply* reply) {
  *reply = StandardFileReply{};
  // Put-file lists files of all types unless SetNextFileTypes has left a filter.
  std::int16_t numTypes = -1;
  const OSType* types = nullptr;
  std::vector<OSType> storage;
  TakeTypes(&numTypes, &types, storage);
  PortSaver saver;
  DialogPtr d = GetNewDialog(kPutFileDialogID, nullptr, InFront());
  if (!d) return;
  FolderRef folder = gFolder ? gFolder : DefaultFolder();
  Place(d, where);
  if (prompt) SetItemTextOf(d, 3, prompt);
  FolderText(d, 5, folder);
  if (defaultName) SetItemTextOf(d, 4, defaultName);
  SelectDialogItemText(d, 4, 0, 255);
  ShowWindow(d);
  SelectWindow(d);
  SetPort(d);
  std::vector<std::string> names = FilesOf(folder, numTypes, types);
  ListHandle list = ListInItem(d, 6, names);
  std::int16_t hit = 0;
  std::string name;
  for (;;) {
    ModalDialog(nullptr, &hit);
    if (hit == 6 && list) {
      Point pt;
      GetMouse(&pt);
      // The double-click result is ignored here; a click only copies the selected name into the
      // edit field, and saving takes item 1.
      LClick(pt, GetCurrentModifiers(), list);
      Cell c{0, 0};
      if (LGetSelect(true, &c, list) && std::size_t(c.v) < names.size()) {
        Str255 t;
        ToStr(names[std::size_t(c.v)], t);
        SetItemTextOf(d, 4, t);
      }
    }
    if (hit == 1) {
      name = ItemTextUtf8(d, 4);
      if (!name.empty()) break;
      SysBeep(1);
    }
    if (hit == 2 || hit == -1) break;
  }
  if (list) LDispose(list);
  DisposeDialog(d);
  if (name.empty()) return;
  Str255 n;
  ToStr(name, n);
  OSErr err = name.find('/') != std::string::npos ? MakeFSSpecFromPath(name.c_str(), &reply->sfFile)
                                                  : MakeFSSpec(folder, n, &reply->sfFile);
  // For a new file fnfErr is the normal outcome; other errors leave sfGood unset.
  if (err != noErr && err != fnfErr) return;
  FInfo info;
  // Readable file info means the file already exists, which the caller learns from this flag.
  reply->sfReplacing = FSpGetFInfo(&reply->sfFile, &info) == noErr;
  reply->sfGood = true;
}

void StandardGetFile(std::int16_t numTypes, const OSType* typeList, StandardFileReply* reply) {
  GetFile(nullptr, numTypes, typeList, reply);
}
void StandardPutFile(ConstStr255Param prompt, ConstStr255Param defaultName, StandardFileReply* reply) {
  PutFile(nullptr, prompt, defaultName, reply);
}
void StandardGetFileAt(Point where, std::int16_t numTypes, const OSType* typeList, StandardFileReply* reply) {
  GetFile(&where, numTypes, typeList, reply);
}
void StandardPutFileAt(Point where, ConstStr255Param prompt, ConstStr255Param defaultName,
                       StandardFileReply* reply) {
  PutFile(&where, prompt, defaultName, reply);
}

}  // namespace tb
