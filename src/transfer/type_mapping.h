// Type mapping and value conversion between host value kinds and ODBC data.
//
// A binding buffer is the one place where host values and ODBC data meet: the
// driver fills it (result columns, through SQLGetData) or reads it (parameters,
// through SQLPutData). The functions here choose the C type and size of that
// buffer for each pairing of host kind and SQL type, convert a value from the
// buffer into the host's layout and back, and produce the text forms of host
// values that parameters are sent as.
//
// Host-side destination layouts written by ConvertToHost and NullValue, by kind:
//   alpha, string, string element (0, 21, 24): counted string, room = size bytes
//   real, real element (1, 14): native 8-byte double
//   text, text element (2, 18): HostTextValue (16-bit length, new text block)
//   pictures and blocks (3, 10, 19, 30): HostBlockValue (32-bit size, new block)
//   date, date element (4, 17): HostDate (day, month, year)
//   boolean, boolean element (6, 22): one byte, 0 or 1
//   integer, integer element (8, 15): 16-bit
//   long integer, long element, time (9, 16, 11): 32-bit
#pragma once

#include <cstdint>

#include "errors/error_codes.h"
#include "quill/abi.h"

namespace quill {

struct ColumnBinding;  // transfer/binding.h

// ODBC C types used by bindings (standard codes).
enum CType : std::int16_t {
  kCChar = 1,
  kCLong = 4,
  kCShort = 5,
  kCDouble = 8,
  kCDate = 9,
  kCTime = 10,
  kCTimestamp = 11,
  kCBinary = -2,
  kCBit = -7,
};

// ODBC 2 SQL type codes the mapping distinguishes.
enum SqlTypeCode : std::int16_t {
  kSqlChar = 1,
  kSqlNumeric = 2,
  kSqlDecimal = 3,
  kSqlInteger = 4,
  kSqlSmallint = 5,
  kSqlFloat = 6,
  kSqlReal = 7,
  kSqlDouble = 8,
  kSqlDate = 9,
  kSqlTime = 10,
  kSqlTimestamp = 11,
  kSqlVarchar = 12,
  kSqlLongVarchar = -1,
  kSqlBinary = -2,
  kSqlVarBinary = -3,
  kSqlLongVarBinary = -4,
  kSqlBigint = -5,
  kSqlTinyint = -6,
  kSqlBit = -7,
  kSqlWChar = -8,
  kSqlWVarchar = -9,
  kSqlWLongVarchar = -10,
};

// ODBC C structures, native byte order (the driver's layouts).
struct OdbcDate {
  std::int16_t year;
  std::uint16_t month;
  std::uint16_t day;
};
struct OdbcTime {
  std::uint16_t hour;
  std::uint16_t minute;
  std::uint16_t second;
};
struct OdbcTimestamp {
  std::int16_t year;
  std::uint16_t month;
  std::uint16_t day;
  std::uint16_t hour;
  std::uint16_t minute;
  std::uint16_t second;
  std::uint32_t fraction;  // always 0 when the plug-in fills it
};
static_assert(sizeof(OdbcTimestamp) == 16);

// Host text value as written into a destination: 16-bit length, then the text
// block. The block is new and belongs to whoever receives the value (the host
// once the value is assigned).
struct __attribute__((packed)) HostTextValue {
  std::uint16_t length;
  Handle block;
};
// Host block value (pictures, raw data blocks): 32-bit size, then the block.
struct __attribute__((packed)) HostBlockValue {
  std::int32_t size;
  Handle block;
};

// Size limits of values moved in one piece.
constexpr std::int32_t kMaxBlockValue = 32752;        // text, picture or block sent
constexpr std::int16_t kLongTextBuffer = 32761;       // long character columns
constexpr std::int16_t kBinaryBuffer = 32760;         // binary columns into blocks
constexpr std::int16_t kNumericTextBuffer = 64;       // any numeric value as text
constexpr std::int16_t kTimestampTextBuffer = 32;     // a timestamp with fraction as text
constexpr std::int32_t kPictureHeaderSize = 8;
constexpr std::uint32_t kPictureSignature = 0x50494331;  // 'PIC1' as a native integer

// C type and buffer size of one binding.
struct TypeChoice {
  std::int16_t cType;
  std::int16_t size;
};

// Result columns and output parameters: the C type and buffer size for a
// column of `sqlType` read into a target of `hostKind`. False for an SQL type
// that has no mapping (0, or outside -10..12).
bool OutputTypeFor(std::int16_t sqlType, std::int16_t hostKind, TypeChoice* choice);
// Input parameters: C type and column size for a host kind; `native` 1 asks for
// binary C types. False for a kind that cannot be sent.
bool InputTypeFor(std::int16_t hostKind, std::int16_t native, TypeChoice* choice);
// Bytes allocated for an input parameter's buffer: room for any value put
// into it (at least 256 bytes).
std::int32_t InputBufferRoom(std::int16_t hostKind, const TypeChoice& choice);
// SQL type and column size of a parameter from its host kind; false (nothing
// changed) for kinds without an entry.
bool SqlTypeForKind(std::int16_t hostKind, std::int16_t* sqlType, std::int32_t* columnSize);

// The binding forms of the three choices: they set the binding's C type (or
// parameter C type), buffer length and value buffer (allocated here, released
// with ReleaseValueBuffer, odbc/binding_list.h). Answer kNoError, or for the
// caller to report kErrNoTransferType (an unhandled type or kind) or
// kErrNoMemory (the buffer cannot be allocated).
ErrorCode ChooseOutputType(ColumnBinding& binding);
ErrorCode ChooseInputType(ColumnBinding& binding);
void DescribeByKind(ColumnBinding& binding);

// Converts one value from a binding buffer to the host layout of `kind` (see
// the table above). `length` is the length ODBC returned (SQL_NULL_DATA for
// NULL); `bufferSize` the size of the source buffer; `room` the destination's
// size for counted strings. Answers kNoError, or for the caller to report
// kErrNoMemory (the text, picture or block of the value cannot be made) or
// kErrNoExchange (a kind that exchanges no value); the destination is not
// written then.
ErrorCode ConvertToHost(std::int16_t cType, const void* source, std::int32_t length,
                        std::int32_t bufferSize, std::int16_t kind, void* destination,
                        std::int32_t room);

// The host value that stands for SQL NULL in a target of `kind`. Answers as
// ConvertToHost.
ErrorCode NullValue(std::int16_t kind, void* destination, std::int32_t room);

// Prepares the bytes to send for a value of `kind` from `source` (characters of
// a counted string or a text, or a block's contents) of `length` bytes into a
// binding buffer of `bufferSize` bytes. Returns the number of bytes prepared:
// the text length for texts and scalars sent as text, size + 8 for blocks.
// `offset` follows the running offset of block and text values.
std::int32_t ConvertToBuffer(std::int16_t kind, const Byte* source, std::int32_t length,
                             std::int16_t cType, Byte* buffer, std::int32_t bufferSize,
                             std::int32_t* offset);

// Picture block header: writes the 8 header bytes for a picture of `size` bytes.
void WritePictureHeader(Byte* header, std::int32_t size);
// Reads a block value from `received` bytes of a binary column. A header in the
// opposite byte order is recognised by its signature; the picture's first five
// 16-bit words are then swapped. A value whose signature matches neither byte
// order (or that is shorter than a header) has no header: all its bytes are the
// data. Gives no block for an empty value or when no memory is left; *error
// (when given) tells them apart: kNoError, or kErrNoMemory for the caller to
// report.
HostBlockValue ReadPictureValue(const Byte* data, std::int32_t received,
                                ErrorCode* error = nullptr);

// Numbers from character data: an optional sign, then digits (integers) or
// digits with at most one full stop (reals). See docs/data-transfer.md.
std::int32_t CharsToLong(const char* text, std::int32_t n);
double CharsToReal(const char* text, std::int32_t n);

// Reads the variable `name` (a counted string) into *record through *block.
// False when the host has no such variable.
bool ReadVariableRecord(const Byte* name, HostBlock* block, VariableRecord* record);

// Text forms of host values (counted strings, at most 255 bytes).
void FieldValueAsText(std::int16_t table, std::int16_t field, Byte* destination);
void VariableValueAsText(const Byte* name, std::int32_t element, Byte* destination);
// The same on a record the caller has read.
void RecordValueAsText(const VariableRecord& record, std::int32_t element, Byte* destination);
// The date at day/month/year in DateOrder form, "/" between the parts; empty
// for the empty date.
void DateAsText(const HostBlock& block, Byte* destination);
void DateAsText(const HostDate& date, const char* order, Byte* destination);
// A date variable or date array element as year-month-day.
void DateAsSqlText(const Byte* name, std::int32_t element, Byte* destination);
void RecordDateAsSqlText(const VariableRecord& record, std::int32_t element, Byte* destination);
void DateAsSqlText(const HostDate& date, Byte* destination);

// Character-set translation between the data sources' and the host's set.
// Source and destination may be the same. Result: the translated length.
std::int32_t ToHostCharset(const Byte* source, Byte* destination, std::int32_t length);
std::int32_t FromHostCharset(const Byte* source, Byte* destination, std::int32_t length);

}  // namespace quill
