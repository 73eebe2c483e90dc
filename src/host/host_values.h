// Host value access: variables and arrays, fields of the current record,
// table and field names, records and named sets, and the host's real form.
//
// Every service fills a fresh HostBlock, calls HostCall and reads the block;
// nothing is kept between calls. A host error is a non-zero error field. Before
// start-up every call sees error 2: names come back empty, counts 0, kinds 5.
//
// Array data (the host's relocatable block behind VariableRecord::v.array.data):
// element n of an array with element size s starts at n * s (after a 2-byte
// header holding s for string arrays); element 0 exists but is not counted, so
// an array of count c holds elements 0..c (boolean arrays: bits 0..c, element n
// is bit n mod 8 of byte n div 8). On this platform a text element is a packed
// TextArrayElement (16-bit length, pointer-sized block reference).
#pragma once

#include <sqlext.h>

#include <cstdint>

#include "errors/error_codes.h"
#include "quill/abi.h"

namespace quill {

// Name of the named set a multi-row fetch collects its new records in.
constexpr Byte kNamedSetCounted[] = {7, 'z', 'z', 'D', 'B', 'S', 'e', 't'};

// ---------------------------------------------------------------------------
// Tables and fields.

std::int16_t CountTables();                                   // command 9
std::int16_t CountFields(std::int16_t table);                 // command 10; 0 on error
void GetTableName(std::int16_t table, Byte* dst);             // command 11; empty on error
void GetBracketedTableName(std::int16_t table, Byte* dst);    // "[" name "]"
void GetFieldName(std::int16_t table, std::int16_t field, Byte* dst);  // command 12
// "[" table "]" field into dst, and the field's kind at `kind` when given.
// The combination must fit in 255 bytes: when it does not, dst becomes empty
// and the answer is false (a cut name would designate another field).
bool GetQualifiedFieldName(Byte* dst, std::int16_t table, std::int16_t field,
                           std::int16_t* kind = nullptr);
std::int16_t GetFieldKind(std::int16_t table, std::int16_t field);  // command 12
// Command 12, everything the host tells of a field: name (counted), kind,
// alpha length, indexed flag and the two attribute words (bit 14 of the first:
// unique; bit 13 of the second: mandatory). Empty name and kind 5 on error.
struct FieldInfo {
  Byte name[256] = {0};
  std::int16_t kind = kUndefined;
  std::int16_t alphaLength = 0;
  bool indexed = false;
  std::int32_t attributes1 = 0;
  std::int32_t attributes2 = 0;
};
void GetFieldInfo(std::int16_t table, std::int16_t field, FieldInfo* info);
// Command 167: asks the host to create table `name` (counted, at most 31
// bytes) from the structure record `record` (the caller keeps it). False
// when the host answers an error.
bool CreateHostTable(const Byte* name, Handle record);
// Command 50 on "[Table]Field": both 0 when the host reports an error or either
// number is 0.
void ResolveFieldName(const Byte* reference, std::int16_t* table, std::int16_t* field);

// ---------------------------------------------------------------------------
// Variables.

// Commands 19 / 20, or 125 / 126 for a name that begins with one of the two
// variable-name prefixes (prefix 2 first; an empty prefix matches every name).
// The prefix is removed for the call and put back afterwards: the block's name
// is the caller's again on return. block->ref addresses a VariableRecord.
void GetVariable(HostBlock* block);
void SetVariable(HostBlock* block);

// The variable's ValueKind, or 5 (undefined) when the host reports an error.
std::int16_t GetVariableKind(const Byte* name);
// Element size of an array record's kind (0 for every non-array kind and for
// arrays without element transfer: 13, 19, 20). String arrays read it from the
// 2-byte header of their data.
std::int16_t ArrayElementSize(const VariableRecord& record);

// Appends one element to the named host array. `value` holds one element in
// the array's layout: a counted string (256-byte storage) for string arrays,
// one byte (0: false) for boolean arrays, a native double for real arrays.
// A string longer than s - 1 bytes is shortened in place (at a UTF-8 character
// boundary); with 8-byte host reals the double is converted in place to the
// host's form. Answers kNoError, or for the caller to report 1012 (no array
// data block: no such variable, or not an array), 1013 (the block cannot grow)
// or 1007 (an array kind without element transfer, or not `expectedKind` when
// one is given: the layout of `value` is that kind's); nothing is written to
// the variable then.
ErrorCode AppendArrayElement(const Byte* name, void* value, std::int16_t expectedKind = -1);

// Takes back the last element of the named host array (one a row that could
// not be completed appended): a text element's block is disposed, the count
// goes down by one and the current element stays within it. Answers kNoError
// (also for an empty array), or for the caller to report 1012 (no array data
// block) or 1007 (an array kind without element transfer).
ErrorCode RemoveLastArrayElement(const Byte* name);

// The same steps on an array record read by the caller (host/kept_arrays.h
// keeps records across many appends). ReadArrayRecord: GetVariable of `name`
// into *record through *block (block->ref addresses it); false when there is
// no such array or it has no data block. AppendToArrayRecord and
// RemoveLastFromArrayRecord change the data block and the record's count (and
// current element) but not the host's variable: WriteArrayRecord (command 20,
// flag 0) gives the host the record. *changed: whether an element was taken.
bool ReadArrayRecord(const Byte* name, HostBlock* block, VariableRecord* record);
ErrorCode AppendToArrayRecord(VariableRecord& record, void* value, std::int16_t expectedKind);
ErrorCode RemoveLastFromArrayRecord(VariableRecord& record, bool* changed);
void WriteArrayRecord(HostBlock* block);

// Many appends with one resize: ReserveArrayElements grows the data block to
// hold `extra` more elements than the record counts (answers as
// AppendToArrayRecord; a string array must have room for a character);
// PutReservedElement appends one into that room, as AppendToArrayRecord
// would; FitArrayRecord gives back the room left unused, so that the block
// is sized as appends alone size it.
ErrorCode ReserveArrayElements(VariableRecord& record, std::int32_t extra,
                               std::int16_t expectedKind);
// `realBlock` (may be null): a cleared block kept for many real conversions.
void PutReservedElement(VariableRecord& record, void* value, HostBlock* realBlock = nullptr);
void FitArrayRecord(VariableRecord& record);

// The value of a scalar variable or of one array element (0: the current
// element) as an ODBC C value: reals and real elements a double, long integers
// and long elements a 32-bit integer, integer elements a 16-bit integer, dates
// and date elements an SQL_TIMESTAMP_STRUCT with a zero time, times one with a
// zero date. Other kinds, an array whose current element is 0 when 0 is given,
// and an element beyond the array's count write nothing; the answer says
// whether the destination was written.
bool ReadVariableValue(const Byte* name, void* dst, std::int32_t element);
// The same on a record the caller has read.
bool ReadRecordValue(const VariableRecord& record, void* dst, std::int32_t element);

// Command 17, then the value as an ODBC C value by the field's kind: real
// (double), integer (16-bit), long integer (32-bit), date and time
// (SQL_TIMESTAMP_STRUCT). Other kinds write nothing; the answer says whether
// the destination was written.
bool ReadFieldValue(std::int16_t table, std::int16_t field, void* dst);

// Command 17: the host's own text block of a text field (length at `length`),
// nullptr for any other kind. The block belongs to the host.
Handle GetFieldText(std::int16_t table, std::int16_t field, std::uint16_t* length);
// Command 17: the host's own picture block of a picture field, else nullptr.
Handle GetFieldPicture(std::int16_t table, std::int16_t field);
// Command 17: the host's own block of a picture or raw data block field (both
// answer it in the picture slot), else nullptr.
Handle GetFieldBlock(std::int16_t table, std::int16_t field);

// A text variable, a text array element (0: the current element) or a
// picture or block variable (kinds 3, 10 and 30) as the host's own block:
// *block and *length are set and *copyFlag cleared (the caller must not
// release the block). Answers
// kNoError, or kErrNoTarget for the caller to report when the host reports an error, when a text array has
// no such element, or for any other kind; then *copyFlag stays set, *length is
// 0 and *block nullptr.
ErrorCode GetVariableBlock(const Byte* name, Handle* block, bool* copyFlag,
                              std::int32_t* length, std::int32_t element);
// The same on a record the caller has read.
ErrorCode RecordBlock(const VariableRecord& record, Handle* block, bool* copyFlag,
                      std::int32_t* length, std::int32_t element);

// The host variable "OK" becomes the long integer `value`.
void SetOkVariable(std::int16_t value);

// ---------------------------------------------------------------------------
// Records and named sets.

bool CreateRecord(std::int16_t table);  // command 1; false when the host reports an error
bool SaveRecord(std::int16_t table);    // command 2; false when the host reports an error
void CreateNamedSet(std::int16_t table);                   // command 75
void AddToNamedSet(std::int16_t table, void** setReference);  // command 74; *setReference 0 at first
void UseNamedSet(std::int16_t table);                      // command 29
void ClearNamedSet(std::int16_t table);                    // command 76

// ---------------------------------------------------------------------------
// Reals: the host's 8-byte form at block->real, converted in place.
void HostRealToDouble(HostBlock* block);  // command 154
void DoubleToHostReal(HostBlock* block);  // command 155
// The same on 8 bytes in memory (used for array elements).
double HostRealBytesToDouble(const Byte bytes[8]);
void DoubleToHostRealBytes(double value, Byte bytes[8]);
// The same through `block`, cleared by the caller once for many conversions:
// command 155 reads only the real it is given.
void DoubleToHostRealBytes(double value, Byte bytes[8], HostBlock* block);

}  // namespace quill
