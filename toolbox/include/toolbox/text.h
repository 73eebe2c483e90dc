// Text and script services: numbers and decimal text, byte types of multi-byte
// text, character-set translation, byte swapping and the debugger message.
#pragma once

#include <string>

#include "toolbox/types.h"

namespace tb {

// Decimal text as a counted string: optional "-" and digits.
void NumToString(std::int32_t n, Byte* dst);
// Reads an optional sign and leading digits of a counted string; 0 when none.
void StringToNum(ConstStr255Param src, std::int32_t* n);

// Scripts. The system script is Roman unless the setting selects a double-byte
// script (SetSystemScript, or QUILL_SCRIPT=japanese in the environment).
enum : std::int16_t { smRoman = 0, smJapanese = 1 };
std::int16_t GetSystemScript();
void SetSystemScript(std::int16_t script);
bool ScriptIsDoubleByte(std::int16_t script);

// Byte types (CharacterByteType): the type of text[offset] in the system script.
enum : std::int16_t { smSingleByte = 0, smFirstByte = -1, smLastByte = 1, smMiddleByte = 2 };
std::int16_t CharacterByteType(const Byte* text, std::int16_t offset);

// Largest n' <= n such that cutting `text` to n' bytes does not split a UTF-8
// character (host text is UTF-8).
Size Utf8CutLength(const Byte* text, Size n);

// Character-set translation in place between the host's set and the data
// sources' set. Identity unless a table is installed (tests use one).
void TranslateHostToSource(Byte* bytes, Size n);
void TranslateSourceToHost(Byte* bytes, Size n);
// Installs 256-byte tables for both directions; nullptr restores identity.
void SetTranslationTables(const Byte* hostToSource, const Byte* sourceToHost);

// Byte order.
void SwapInPlace16(void* p);
void SwapInPlace32(void* p);
std::uint16_t SwapBytes16(std::uint16_t v);
std::uint32_t SwapBytes32(std::uint32_t v);

// Debugger message (a counted string) to the debug log: stderr, or the file
// named by QUILL_DEBUG_LOG. The last message is kept for tests.
void DebugStr(ConstStr255Param message);
void DebugLog(const std::string& line);
std::string LastDebugMessage();

}  // namespace tb
