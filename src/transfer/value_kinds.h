// Traits of the host value kinds: one constant entry per ValueKind saying how
// values of the kind are read from ODBC data, sent as parameters and assigned
// to host objects. The type choice, conversion, parameter and binding code
// read this table rather than lists of kinds of their own.
//
// Codes that name no kind (12, 23, 25 to 29, and any code outside 0..30) have
// the traits of a kind without values: family kNone, nothing written for
// NULL, refused as parameters, read as characters.
#pragma once

#include <array>
#include <cstdint>

#include "quill/abi.h"
#include "transfer/type_mapping.h"

namespace quill {

// What a value of the kind is, as the conversions see it.
enum class KindFamily : std::uint8_t {
  kNone,           // no value is converted into it
  kCountedString,  // alpha, string, string element: counted string
  kReal,           // real, real element: native 8-byte double
  kTextBlock,      // text, text element: HostTextValue
  kBinaryBlock,    // pictures and blocks: HostBlockValue
  kDate,           // date, date element: HostDate
  kTime,           // time: 32-bit seconds, from native times and timestamps only
  kBoolean,        // boolean, boolean element: one byte, 0 or 1
  kInteger16,      // integer, integer element: 16-bit
  kLongInteger,    // long integer, long integer element: 32-bit
  kRefused,        // no exchange with SQL data: error 1007
};

// The host value that stands for SQL NULL in a target of the kind.
enum class NullForm : std::uint8_t {
  kNothing,      // the destination is not written
  kEmptyString,  // length byte 0
  kZeroReal,     // 0.0
  kEmptyText,    // length 0 and a new empty text block
  kNoBlock,      // size 0, no block
  kEmptyDate,    // 0/0/0
  kFalse,        // one byte 0
  kZero16,       // 16-bit 0
  kZero32,       // 32-bit 0
  kRefuse,       // error 1007, nothing written
};

// Where a field of the kind keeps its value in the HostBlock of the field
// commands. kNone: no field has the kind; a column into such a field lands
// in the long value slot, a parameter from it goes as the field's text.
enum class FieldSlot : std::uint8_t {
  kNone,
  kAlpha,    // alpha, 81 bytes of room
  kReal,     // real
  kText,     // text length and block
  kDate,     // date
  kBoolean,  // short value, cleared before the one-byte value
  kInteger,  // short value
  kLong,     // long value (long integers and times)
  kPicture,  // text length and block, from a HostBlockValue
};

// How an input parameter bound to a variable of the kind gets its value.
enum class VariableSend : std::uint8_t {
  kAsText,  // the variable's text form
  kNumber,  // natively its C value, else its text form
  kDate,    // natively a timestamp, else year-month-day
  kBlock,   // the variable's own block (text or bytes)
};

// C types and buffer sizes of a result column read into the kind, by the SQL
// type of the column. Character columns do not depend on the kind.
struct OutputTypes {
  TypeChoice binary;     // BINARY, VARBINARY, LONGVARBINARY
  TypeChoice date;       // DATE
  TypeChoice time;       // TIME
  TypeChoice timestamp;  // TIMESTAMP
  TypeChoice numeric;    // BIT to DOUBLE (before the room of wide NUMERIC text)
};

// C types and column size of an input parameter bound to the kind.
struct InputTypes {
  std::int16_t textCType;    // native flag other than 1
  std::int16_t nativeCType;  // native flag 1
  std::int16_t size;
};

// SQL type and column size of a parameter described by its kind.
struct ParameterType {
  std::int16_t sqlType;
  std::int32_t columnSize;
};

struct KindTraits {
  KindFamily family;
  bool isArray;          // kinds 13 to 22
  bool hasElementValue;  // false for arrays no column value can become an element of
  NullForm nullForm;
  FieldSlot fieldSlot;
  VariableSend variableSend;
  bool sendable;         // has input types and a parameter type
  InputTypes input;
  ParameterType parameter;
  OutputTypes output;
};

namespace value_kinds_detail {

constexpr TypeChoice kChars256{kCChar, 256};
constexpr TypeChoice kChars11{kCChar, 11};
constexpr TypeChoice kTimestampChars{kCChar, kTimestampTextBuffer};
constexpr TypeChoice kNumericChars{kCChar, kNumericTextBuffer};
constexpr TypeChoice kBytes{kCBinary, kBinaryBuffer};
constexpr TypeChoice kDateStruct{kCDate, 6};
constexpr TypeChoice kTimeStruct{kCTime, 6};
constexpr TypeChoice kTimestampStruct{kCTimestamp, 16};

// Output types of a kind read as characters from every column but numeric
// ones, which get `numeric`.
constexpr OutputTypes AsCharacters(TypeChoice numeric = kNumericChars) {
  return {kChars256, kChars11, kChars11, kTimestampChars, numeric};
}

inline constexpr KindTraits kNoKind{KindFamily::kNone, false, true, NullForm::kNothing,
                                    FieldSlot::kNone, VariableSend::kAsText, false,
                                    {0, 0, 0}, {0, 0}, AsCharacters()};

constexpr int kKindCodes = 31;  // codes 0..30

constexpr std::array<KindTraits, kKindCodes> MakeKindTraits() {
  using F = KindFamily;
  using N = NullForm;
  using S = FieldSlot;
  using V = VariableSend;
  std::array<KindTraits, kKindCodes> t{};
  for (KindTraits& e : t) e = kNoKind;

  // Counted strings.
  constexpr InputTypes kTextInput{kCChar, kCChar, 256};
  constexpr ParameterType kCharParameter{kSqlChar, 255};
  t[kAlpha] = {F::kCountedString, false, true, N::kEmptyString, S::kAlpha, V::kAsText, true,
               kTextInput, kCharParameter, AsCharacters()};
  t[kString] = {F::kCountedString, false, true, N::kEmptyString, S::kNone, V::kAsText, true,
                kTextInput, kCharParameter, AsCharacters()};
  t[kStringArray] = {F::kCountedString, true, true, N::kEmptyString, S::kNone, V::kAsText, true,
                     kTextInput, kCharParameter, AsCharacters()};

  // Reals.
  constexpr InputTypes kRealInput{kCChar, kCDouble, 8};
  constexpr ParameterType kRealParameter{kSqlFloat, 8};
  constexpr OutputTypes kRealOutput{kChars256, kChars11, kChars11, kTimestampStruct,
                                    {kCDouble, 8}};
  t[kReal] = {F::kReal, false, true, N::kZeroReal, S::kReal, V::kNumber, true, kRealInput,
              kRealParameter, kRealOutput};
  t[kRealArray] = {F::kReal, true, true, N::kZeroReal, S::kNone, V::kNumber, true, kRealInput,
                   kRealParameter, kRealOutput};

  // Texts.
  constexpr InputTypes kLongTextInput{kCChar, kCChar, kLongTextBuffer};
  constexpr ParameterType kLongTextParameter{kSqlLongVarchar, kLongTextBuffer};
  t[kText] = {F::kTextBlock, false, true, N::kEmptyText, S::kText, V::kBlock, true,
              kLongTextInput, kLongTextParameter, AsCharacters()};
  t[kTextArray] = {F::kTextBlock, true, true, N::kEmptyText, S::kNone, V::kBlock, true,
                   kLongTextInput, kLongTextParameter, AsCharacters()};

  // Pictures and blocks: binary columns, binary parameters.
  constexpr InputTypes kBlockInput{kCBinary, kCBinary, kLongTextBuffer};
  constexpr ParameterType kBlockParameter{kSqlLongVarBinary, kLongTextBuffer};
  constexpr OutputTypes kBlockOutput{kBytes, kChars11, kChars11, kTimestampChars, kNumericChars};
  t[kPicture] = {F::kBinaryBlock, false, true, N::kNoBlock, S::kPicture, V::kBlock, true,
                 kBlockInput, kBlockParameter, kBlockOutput};
  t[kBlockVar] = {F::kBinaryBlock, false, true, N::kNoBlock, S::kNone, V::kBlock, true,
                  kBlockInput, kBlockParameter, kBlockOutput};
  t[kArray19] = {F::kBinaryBlock, true, false, N::kNoBlock, S::kNone, V::kBlock, true,
                 kBlockInput, kBlockParameter, kBlockOutput};
  t[kRawBlock] = {F::kBinaryBlock, false, true, N::kNoBlock, S::kPicture, V::kBlock, true,
                  kBlockInput, kBlockParameter, kBlockOutput};

  // Dates: timestamps as parameters.
  constexpr InputTypes kDateInput{kCChar, kCTimestamp, 10};
  constexpr ParameterType kTimestampParameter{kSqlTimestamp, 16};
  constexpr OutputTypes kDateOutput{kChars256, kDateStruct, kChars11, kTimestampStruct,
                                    kNumericChars};
  t[kDate] = {F::kDate, false, true, N::kEmptyDate, S::kDate, V::kDate, true, kDateInput,
              kTimestampParameter, kDateOutput};
  t[kDateArray] = {F::kDate, true, true, N::kEmptyDate, S::kNone, V::kDate, true, kDateInput,
                   kTimestampParameter, kDateOutput};
  // A time natively: a time structure, TIME(8) (hh:mm:ss, seconds kept).
  constexpr InputTypes kTimeInput{kCChar, kCTime, 10};
  constexpr ParameterType kTimeParameter{kSqlTime, 8};
  t[kTime] = {F::kTime, false, true, N::kZero32, S::kLong, V::kNumber, true, kTimeInput,
              kTimeParameter,
              {kChars256, kChars11, kTimeStruct, kTimestampStruct, kNumericChars}};

  // Booleans: sent as text, described as BIT.
  constexpr ParameterType kBitParameter{kSqlBit, 1};
  t[kBoolean] = {F::kBoolean, false, true, N::kFalse, S::kBoolean, V::kAsText, true, kTextInput,
                 kBitParameter, AsCharacters({kCBit, 1})};
  t[kBooleanArray] = {F::kBoolean, true, true, N::kFalse, S::kNone, V::kAsText, true, kTextInput,
                      kBitParameter, AsCharacters({kCBit, 1})};

  // Integers. Only integer arrays read timestamps natively (as seconds); an
  // integer variable is sent as its text form.
  constexpr InputTypes kShortInput{kCChar, kCShort, 2};
  constexpr ParameterType kSmallintParameter{kSqlSmallint, 2};
  t[kInteger] = {F::kInteger16, false, true, N::kZero16, S::kInteger, V::kAsText, true,
                 kShortInput, kSmallintParameter, AsCharacters({kCShort, 2})};
  t[kIntegerArray] = {F::kInteger16, true, true, N::kZero16, S::kNone, V::kNumber, true,
                      kShortInput, kSmallintParameter,
                      {kChars256, kChars11, kChars11, kTimestampStruct, {kCShort, 2}}};

  // Long integers.
  constexpr InputTypes kLongInput{kCChar, kCLong, 4};
  constexpr ParameterType kIntegerParameter{kSqlInteger, 4};
  constexpr OutputTypes kLongOutput{kChars256, kChars11, kChars11, kTimestampStruct,
                                    {kCLong, 4}};
  t[kLongInt] = {F::kLongInteger, false, true, N::kZero32, S::kLong, V::kNumber, true,
                 kLongInput, kIntegerParameter, kLongOutput};
  t[kLongIntArray] = {F::kLongInteger, true, true, N::kZero32, S::kNone, V::kNumber, true,
                      kLongInput, kIntegerParameter, kLongOutput};

  // Kinds that hold no value a column could become, but go as text.
  constexpr KindTraits kTextOnly{F::kNone, false, true, N::kNothing, S::kNone, V::kAsText, true,
                                 kTextInput, kCharParameter, AsCharacters()};
  t[kUndefined] = kTextOnly;
  t[kPictureArray] = kTextOnly;
  t[kPictureArray].isArray = true;
  t[kPictureArray].hasElementValue = false;
  t[kRefused] = kTextOnly;
  t[kRefused].family = F::kRefused;
  t[kRefused].nullForm = N::kRefuse;

  // Arrays of kind 20: nothing moves in or out.
  t[kArray20].isArray = true;
  t[kArray20].hasElementValue = false;
  return t;
}

}  // namespace value_kinds_detail

inline constexpr std::array<KindTraits, value_kinds_detail::kKindCodes> kKindTraits =
    value_kinds_detail::MakeKindTraits();

// The traits of `kind`; codes outside 0..30 get those of a kind without values.
constexpr const KindTraits& KindTraitsOf(int kind) {
  return unsigned(kind) < unsigned(value_kinds_detail::kKindCodes) ? kKindTraits[kind]
                                                                    : value_kinds_detail::kNoKind;
}

// Pictures, block variables, raw data blocks and arrays of kind 19.
constexpr bool IsBinaryBlockKind(int kind) {
  return KindTraitsOf(kind).family == KindFamily::kBinaryBlock;
}

static_assert([] {
  for (int k = -1; k <= value_kinds_detail::kKindCodes; ++k)
    if (KindTraitsOf(k).isArray != IsArrayKind(k)) return false;
  return true;
}(), "isArray follows the array kind codes");

}  // namespace quill
