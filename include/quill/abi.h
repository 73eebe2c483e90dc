// The interface between the host and the plug-in: the records exchanged through
// QuillPack and the host callback, value kinds and host command numbers.
//
// Records keep the host interface's field order and widths, except that
// references and addresses are pointer-sized on this 64-bit platform. The
// records are packed so that every field up to the first reference sits at the
// interface's offset. Code uses field names, never byte offsets.
#pragma once

#include <cstdint>

#include "toolbox/types.h"

namespace quill {

using tb::Byte;
using tb::Handle;

// ---------------------------------------------------------------------------
// Value kinds (ValueKind): fields, variables and arrays.
enum ValueKind : std::int16_t {
  kAlpha = 0,
  kReal = 1,
  kText = 2,
  kPicture = 3,
  kDate = 4,
  kUndefined = 5,
  kBoolean = 6,
  kRefused = 7,
  kInteger = 8,
  kLongInt = 9,
  kBlockVar = 10,
  kTime = 11,
  kArrayFirst = 13,
  kPictureArray = 13,
  kRealArray = 14,
  kIntegerArray = 15,
  kLongIntArray = 16,
  kDateArray = 17,
  kTextArray = 18,
  kArray19 = 19,
  kArray20 = 20,
  kStringArray = 21,
  kBooleanArray = 22,
  kArrayLast = 22,
  kString = 24,
  kRawBlock = 30,
};

constexpr bool IsArrayKind(int kind) { return kind >= kArrayFirst && kind <= kArrayLast; }

// ---------------------------------------------------------------------------
// Host text: the form of SQL text arguments and text results.
struct __attribute__((packed)) HostText {
  std::uint16_t length;  // bytes of text in the block
  Handle block;          // relocatable block holding the characters (no terminator)
};

// Element of a text array (kind 18): length, then the text block.
struct __attribute__((packed)) TextArrayElement {
  std::uint16_t length;
  Handle block;
};

// Element of a date array (kind 17) and the date slots of the records below.
struct __attribute__((packed)) HostDate {
  std::int16_t day;
  std::int16_t month;
  std::int16_t year;
};

// ---------------------------------------------------------------------------
// VariableRecord: 260 bytes through which variables are read and written
// (host commands 19, 20, 125, 126) and the slot form of method parameters
// (host command 118).
struct __attribute__((packed)) VariableRecord {
  std::int8_t kind;  // ValueKind, signed
  Byte pad1;
  union __attribute__((packed)) {
    double real;                                   // kind 1: native 8-byte real
    struct __attribute__((packed)) {
      std::uint16_t length;
      Handle block;
    } text;                                        // kind 2
    HostDate date;                                 // kind 4
    Byte boolean;                                  // kind 6: non-zero is true
    std::int32_t longValue;                        // kinds 9 (long integer), 11 (time, seconds)
    struct __attribute__((packed)) {
      std::int32_t size;
      Handle block;
    } block;                                       // kinds 10 and 30
    struct __attribute__((packed)) {
      std::int32_t count;    // number of elements, element 0 not counted
      Handle data;           // array data block (elements from 0)
      std::int16_t current;  // selected element, 0 when none
    } array;                                       // kinds 13 to 22
    struct __attribute__((packed)) {
      std::int16_t maxLength;
      Byte value[256];  // counted
    } string;                                      // kind 24
  } v;
};
static_assert(sizeof(VariableRecord) <= 260);
constexpr int kVariableRecordSize = 260;  // slot size in method parameter lists

// ---------------------------------------------------------------------------
// HostBlock: the record of every host call. The host reads the input fields of
// the command and writes its answers into the same record.
struct __attribute__((packed)) HostBlock {
  std::int16_t int1;         // table number, array index, element kind
  std::int16_t int2;         // field number
  Byte unused4[6];
  Byte name[256];            // counted: variable, table, field or method name
  void* ref;                 // value record address, block reference or routine address
  std::int16_t error;        // 0 success; 2 when no callback is installed
  std::int32_t answer1;      // method number, counts, value kind
  std::int32_t answer2;      // parameter count; host version in the low 16 bits
  std::int32_t arg3;
  std::int32_t arg4;
  double real;               // real value (native, or the host's form for 154/155)
  Byte unused296[2];
  HostDate date;             // day, month, year
  std::int32_t longValue;    // long integer, time in seconds, four-character code
  std::int16_t shortValue;   // integer or boolean; answer of command 153
  Byte alpha[82];            // counted: alpha value or text answer; process name (85)
  std::uint16_t textLength;  // length of a text value
  Handle textBlock;          // block of a text or picture value
  std::int16_t word396;
  Byte flag398;              // cleared before a variable is set
  Byte pad399;
  std::int16_t word400;      // cleared before commands 1 and 2
  Byte unused402[50];
};

// ---------------------------------------------------------------------------
// Entry points and callback.
//
// CommandParams: an array of pointers; word i addresses the storage of the
// command's i-th argument. The host always provides at least 16 words.
using CommandParams = void**;
constexpr int kMinParamWords = 16;

// ResultCell: a 32-bit integer, or an address (of the host's 256-byte counted
// string buffer for string results, of a HostText for text results), or a
// block reference for block results.
union ResultCell {
  std::int32_t value;
  void* address;
  Handle block;
};

using HostCallback = void (*)(std::int32_t negatedCommand, HostBlock* block);
using QuillPackProc = void (*)(std::int32_t selector, CommandParams params, void* data,
                               ResultCell* result);
using SwapRsrcProcType = Byte (*)(std::int32_t, std::uint32_t type, std::int32_t, void* data);

// Selectors outside the commands.
enum : std::int32_t { kSelStartUp = -1, kSelShutDown = -2, kSelIgnored1 = -201, kSelIgnored2 = -202 };

// Host command numbers (passed negated through the callback).
enum HostCommand : std::int16_t {
  kHostCreateRecord = 1,
  kHostSaveRecord = 2,
  kHostCountTables = 9,
  kHostCountFields = 10,
  kHostTableName = 11,
  kHostFieldInfo = 12,
  kHostGetField = 17,
  kHostSetField = 18,
  kHostGetVariable = 19,
  kHostSetVariable = 20,
  kHostUseNamedSet = 29,
  kHostRunBlock = 30,
  kHostFormatValue = 47,
  kHostResolveField = 50,
  kHostVersion = 56,
  kHostAddToNamedSet = 74,
  kHostCreateNamedSet = 75,
  kHostClearNamedSet = 76,
  kHostStartProcess = 85,
  kHostEndProcess = 86,
  kHostInfoValue = 91,
  kHostRowFetched = 93,
  kHostProcessShouldEnd = 94,
  kHostPrefsFolder = 115,
  kHostMethodNumber = 117,
  kHostRunMethod = 118,
  kHostYield = 122,
  kHostGetSharedVariable = 125,
  kHostSetSharedVariable = 126,
  kHostValueSize = 153,
  kHostRealToNative = 154,
  kHostNativeToReal = 155,
  kHostCreateTable = 167,
};

constexpr std::int32_t kFourCCReal = 0x7265616C;  // 'real'
constexpr const char* kNamedSetName = "zzDBSet";

}  // namespace quill
