// Menu Manager: menus from 'MENU' or built at run time, the menu bar from
// 'MBAR', pop-up and hierarchical menus, marks, enabling, menu selection.
//
// Status: items with marks, styles, key equivalents, enabling (flags of 31
// items and beyond), AppendMenu metacharacters (; ^ ! < / ( ), menu bar
// drawing and hiliting, MenuSelect and PopUpMenuSelect tracking with the
// mouse (or answered by the scripted user), hierarchical items opening their
// submenus beside them while tracking, MenuKey, desk accessories by name
// (AppendResMenu adds none here; OpenDeskAcc is recorded).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "toolbox/quickdraw.h"

namespace tb {

struct MenuItem {
  Str255 text = {0};
  Byte icon = 0;
  Byte keyEquivalent = 0;
  Byte mark = 0;
  Style style = 0;
  bool enabled = true;
};
struct MenuInfo {
  std::int16_t menuID = 0;
  std::int16_t menuWidth = 0;
  std::int16_t menuHeight = 0;
  std::int16_t procID = 0;
  bool enabled = true;
  Str255 title = {0};
  std::vector<MenuItem> items;
};
using MenuHandle = MenuInfo*;

constexpr Byte kCheckMark = 18;  // drawn as a check mark
constexpr std::int16_t hierMenu = -1;
// Item command of a hierarchical item; its mark is then the submenu's ID (a
// menu of the pop-up/hierarchical list).
constexpr Byte hMenuCmd = 0x1B;  // InsertMenu: pop-up / hierarchical list

MenuHandle NewMenu(std::int16_t menuID, ConstStr255Param title);
MenuHandle GetMenu(std::int16_t resourceID);  // nullptr when missing
void DisposeMenu(MenuHandle m);
void AppendMenu(MenuHandle m, ConstStr255Param data);  // items separated by ';', with metacharacters
void InsertMenuItem(MenuHandle m, ConstStr255Param text, std::int16_t afterItem);
void DeleteMenuItem(MenuHandle m, std::int16_t item);
std::int16_t CountMenuItems(MenuHandle m);
void SetMenuItemText(MenuHandle m, std::int16_t item, ConstStr255Param text);  // taken literally
void GetMenuItemText(MenuHandle m, std::int16_t item, Byte* text);
void EnableMenuItem(MenuHandle m, std::int16_t item);   // item 0: the whole menu
void DisableMenuItem(MenuHandle m, std::int16_t item);
bool IsMenuItemEnabled(MenuHandle m, std::int16_t item);
void CheckMenuItem(MenuHandle m, std::int16_t item, bool checked);
void SetItemMark(MenuHandle m, std::int16_t item, Byte mark);
void GetItemMark(MenuHandle m, std::int16_t item, Byte* mark);
void SetItemCmd(MenuHandle m, std::int16_t item, Byte cmd);  // key equivalent, or hMenuCmd
void GetItemCmd(MenuHandle m, std::int16_t item, Byte* cmd);
void SetItemStyle(MenuHandle m, std::int16_t item, Style style);
void AppendResMenu(MenuHandle m, ResType type);
std::int16_t OpenDeskAcc(ConstStr255Param name);
std::string LastDeskAccessory();  // for tests

// The menu list: menu bar menus and the pop-up/hierarchical list.
void InsertMenu(MenuHandle m, std::int16_t beforeID);  // 0: at the end of the bar; hierMenu: pop-up list
void DeleteMenu(std::int16_t menuID);
MenuHandle GetMenuHandle(std::int16_t menuID);
void ClearMenuBar();
void DrawMenuBar();
void InvalMenuBar();
// 'MBAR': the menus it names are loaded and returned as a menu list handle
// (count then menu references); SetMenuBar installs such a list.
Handle GetNewMBar(std::int16_t menuBarID);
void SetMenuBar(Handle menuList);
Handle GetMenuBar();
void DisposeMenuBar(Handle menuList);  // releases the list, not the menus
void HiliteMenu(std::int16_t menuID);  // 0: none
std::int16_t HilitedMenu();
// Answers menu ID in the high word and item in the low word, 0 when nothing.
std::int32_t MenuSelect(Point startPt);
std::int32_t PopUpMenuSelect(MenuHandle m, std::int16_t top, std::int16_t left, std::int16_t popUpItem);
std::int32_t MenuKey(char ch);
// Called after each change of what a tracking MenuSelect / PopUpMenuSelect
// shows (for tests and screenshots); an empty function removes it.
void SetMenuTrackingObserver(std::function<void()> observer);
std::int16_t GetMBarHeight();  // 20
// Menu bar titles' rectangles (global), for drawing and tests.
bool GetMenuTitleRect(std::int16_t menuID, Rect* r);
// Drawing of the menu bar into the screen composition (screen.cpp).
void DrawMenuBarInto(void* cairoContext, std::int16_t screenWidth);
void DrawOpenMenuInto(void* cairoContext);

}  // namespace tb
