#include "transfer/parameters.h"

#include <cstring>

#include "errors/errors.h"
#include "host/host_values.h"
#include "odbc/driver_info.h"
#include "odbc/id_tables.h"
#include "odbc/odbc_api.h"
#include "odbc/statements.h"
#include "toolbox/memory.h"
#include "transfer/binding.h"
#include "transfer/type_mapping.h"
#include "transfer/value_kinds.h"

namespace quill {
namespace {


// Length cell of the parameters bound without an input buffer (output and
// input-output parameters): data at execution. ODBC keeps its address for as
// long as the bindings live, hence static storage.
SQLLEN gDataAtExecution = SQL_LEN_DATA_AT_EXEC(0);

// Input parameters keep their own length cell in the last 8 bytes of their
// value buffer (allocated with it by ChooseInputType; never moves).
SQLLEN* InputLengthCell(ColumnBinding& b) {
  const tb::Size size = tb::GetPtrSize(b.valueBuffer);
  return reinterpret_cast<SQLLEN*>(b.valueBuffer + size - tb::Size(sizeof(SQLLEN)));
}

// Bytes a binary parameter will send: its block with the picture header.
std::int32_t BlockBytesToSend(ColumnBinding& b) {
  std::int32_t length = 0;
  if (b.hostTable != 0) {
    Handle block = GetFieldBlock(b.hostTable, b.hostField);
    if (!block) return -1;
    length = std::int32_t(tb::GetHandleSize(block));
  } else {
    Handle block = nullptr;
    bool copy = true;
    if (GetVariableBlock(b.variableName, &block, &copy, &length, 0) != 0 || !block) return -1;
  }
  if (length > kMaxBlockValue) length = kMaxBlockValue;
  return length + kPictureHeaderSize;
}

bool IsNative(const ColumnBinding& b) { return b.nativeFlag == 1; }

bool IsDateTimeSql(std::int16_t t) {
  return t == SQL_DATE || t == SQL_TIME || t == SQL_TIMESTAMP || t == SQL_TYPE_DATE ||
         t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP;
}

// Input parameters go in their bound buffers: those sent as text always, native
// ones where the driver takes them so. The MariaDB driver (Connector/ODBC 3.1)
// refuses some native values at execution and callers rely on that refusal
// coming from the execution, so there native values stay data at execution.
bool NativeInBuffers(StatementRecord* statement) {
  return !IsMariaDbDriver(StatementConnection(statement));
}

bool SentFromBuffer(const ColumnBinding& b, bool nativeInBuffers) {
  return b.bindingKind == SQL_PARAM_INPUT && (b.nativeFlag == 0 || nativeInBuffers) &&
         b.valueBuffer != nullptr && NamesTarget(b);
}

std::int32_t PutData(StatementHandleHolder* holder, void* data, SQLLEN length) {
  const SQLRETURN rc = OdbcPutData(holder, data, length);
  if (!OdbcSucceeded(rc)) {
    ReportOdbcFailure(rc, SQL_NULL_HDBC, holder);
    return -1;
  }
  return 1;
}

// The Load functions put a host value into the binding's value buffer and
// set `length` to what goes with it: a byte count, SQL_NTS or SQL_NULL_DATA.
// False after an error was reported (nothing is to be sent then).

bool LoadNull(SQLLEN* length) {
  *length = SQL_NULL_DATA;
  return true;
}

// A native value already in the buffer. The empty date (all zero) is NULL: a
// date-time structure of year 0 is refused by every driver.
bool LoadNative(ColumnBinding& b, bool dateKind, SQLLEN* length) {
  if (dateKind) {
    SQL_TIMESTAMP_STRUCT ts;
    std::memcpy(&ts, b.valueBuffer, sizeof ts);
    if (ts.year == 0 && ts.month == 0 && ts.day == 0) return LoadNull(length);
  }
  // The size of the binary C value: psqlODBC takes SQL_NTS for a length even
  // with fixed-size C types (13.02 reports "Out of memory in PGAPI_PutData").
  SQLLEN size = SQL_NTS;
  switch (b.parameterCType) {
    case kCLong: size = 4; break;
    case kCShort: size = 2; break;
    case kCDouble: size = 8; break;
    case kCTimestamp: size = SQLLEN(sizeof(SQL_TIMESTAMP_STRUCT)); break;
    case kCTime: {
      // The host gives a time as a timestamp with a zero date: its time part.
      SQL_TIMESTAMP_STRUCT ts;
      std::memcpy(&ts, b.valueBuffer, sizeof ts);
      const SQL_TIME_STRUCT time{ts.hour, ts.minute, ts.second};
      std::memcpy(b.valueBuffer, &time, sizeof time);
      size = SQLLEN(sizeof time);
      break;
    }
    default: break;
  }
  *length = size;
  return true;
}

// Counted text: NULL for an empty text to a date, time or timestamp
// parameter, else zero-terminated text.
bool LoadText(ColumnBinding& b, const Byte* text, SQLLEN* length) {
  const std::int32_t n =
      ConvertToBuffer(kAlpha, text + 1, text[0], kCChar, b.valueBuffer,
                      std::int32_t(tb::GetPtrSize(b.valueBuffer) - sizeof(SQLLEN)), nullptr);
  // No text for a date, time or timestamp parameter, or an empty host date
  // whatever the driver described: SQL NULL, never an empty string.
  const bool hostDate = KindTraitsOf(b.hostType).family == KindFamily::kDate;
  if (n == 0 && (IsDateTimeSql(b.sqlType) || hostDate)) return LoadNull(length);
  *length = SQL_NTS;
  return true;
}

// A text block (translated, zero-terminated) or any other block (picture block
// header, then the data); 1037 for a block over the host's limit.
bool LoadBlock(ColumnBinding& b, Handle block, std::int32_t blockLength, SQLLEN* length) {
  if (blockLength > kMaxBlockValue) {
    ReportError(kErrValueTooLong);
    return false;
  }
  const bool text = KindTraitsOf(b.hostType).family == KindFamily::kTextBlock;
  if (!block) {
    // A field or variable without a block (a raw data field, an empty
    // picture): an empty text, or no value at all.
    if (!text) return LoadNull(length);
    b.valueBuffer[0] = 0;
    *length = 0;
    return true;
  }
  if (blockLength > tb::GetHandleSize(block)) blockLength = std::int32_t(tb::GetHandleSize(block));
  tb::HandleLock lock(block);
  std::int32_t offset = 0;
  const std::int32_t room = std::int32_t(tb::GetPtrSize(b.valueBuffer) - sizeof(SQLLEN));
  const std::int32_t n = ConvertToBuffer(text ? kText : kPicture, *block, blockLength,
                                         b.parameterCType, b.valueBuffer, room, &offset);
  // Text goes zero-terminated: drivers that take the length announced at
  // binding (0) for counted data accept terminated text of any length.
  *length = text && std::memchr(b.valueBuffer, 0, std::size_t(n)) == nullptr ? SQL_NTS : n;
  return true;
}

bool LoadFieldValue(ColumnBinding& b, SQLLEN* length) {
  Byte text[256];
  const FieldSlot slot = KindTraitsOf(b.hostType).fieldSlot;
  switch (slot) {
    // The fields ReadFieldValue gives a C value for.
    case FieldSlot::kDate: case FieldSlot::kReal: case FieldSlot::kInteger: case FieldSlot::kLong:
      if (IsNative(b)) {
        if (!ReadFieldValue(b.hostTable, b.hostField, b.valueBuffer)) return LoadNull(length);
        return LoadNative(b, slot == FieldSlot::kDate, length);
      }
      if (slot == FieldSlot::kDate) {
        // Year-month-day, as date variables go: the one form every driver
        // takes for a DATE parameter (the empty date gives the empty text).
        SQL_TIMESTAMP_STRUCT ts{};
        text[0] = 0;
        if (ReadFieldValue(b.hostTable, b.hostField, &ts))
          DateAsSqlText(HostDate{std::int16_t(ts.day), std::int16_t(ts.month), ts.year}, text);
        return LoadText(b, text, length);
      }
      FieldValueAsText(b.hostTable, b.hostField, text);
      return LoadText(b, text, length);
    case FieldSlot::kText: {
      std::uint16_t textLength = 0;
      Handle block = GetFieldText(b.hostTable, b.hostField, &textLength);
      return LoadBlock(b, block, textLength, length);
    }
    case FieldSlot::kPicture: {
      Handle block = GetFieldBlock(b.hostTable, b.hostField);
      return LoadBlock(b, block, block ? std::int32_t(tb::GetHandleSize(block)) : 0, length);
    }
    case FieldSlot::kNone: case FieldSlot::kAlpha: case FieldSlot::kBoolean:
      break;
  }
  FieldValueAsText(b.hostTable, b.hostField, text);
  return LoadText(b, text, length);
}

bool LoadVariableValue(ColumnBinding& b, SQLLEN* length) {
  // The buffer and the way the value goes were chosen for the kind at binding:
  // a variable that went away or changed its kind since is not sent. One read
  // of the variable gives both its kind and its value.
  HostBlock block;
  VariableRecord record;
  const std::int16_t kind =
      ReadVariableRecord(b.variableName, &block, &record) ? record.kind : std::int16_t(kUndefined);
  if (kind != b.hostType) {
    ReportError(kind == kUndefined ? kErrNoTarget : kErrNoExchange);
    return false;
  }
  Byte text[256];
  switch (KindTraitsOf(b.hostType).variableSend) {
    case VariableSend::kNumber:
      if (IsNative(b)) {
        // An array without a current element has no value to send.
        if (!ReadRecordValue(record, b.valueBuffer, 0)) return LoadNull(length);
        return LoadNative(b, false, length);
      }
      RecordValueAsText(record, 0, text);
      return LoadText(b, text, length);
    case VariableSend::kDate:
      if (IsNative(b)) {
        if (!ReadRecordValue(record, b.valueBuffer, 0)) return LoadNull(length);
        return LoadNative(b, true, length);
      }
      text[0] = 0xFF;  // unchanged by RecordDateAsSqlText for a variable that is no date
      RecordDateAsSqlText(record, 0, text);
      if (text[0] == 0xFF) text[0] = 0;
      return LoadText(b, text, length);
    case VariableSend::kBlock: {
      Handle value = nullptr;
      bool copy = true;
      std::int32_t blockLength = 0;
      if (RecordBlock(record, &value, &copy, &blockLength, 0) != 0) {
        ReportError(kErrNoTarget);
        return false;
      }
      return LoadBlock(b, value, blockLength, length);
    }
    case VariableSend::kAsText:
      break;
  }
  RecordValueAsText(record, 0, text);
  return LoadText(b, text, length);
}

}  // namespace

std::int32_t BindParameterCommand(StatementRecord* statement, std::int16_t number,
                                  const Byte* name, std::int16_t parameterType,
                                  std::int16_t nativeFlag) {
  return BindTarget(statement, parameterType, number, name, nativeFlag);
}

ErrorCode CheckParameterNumber(StatementHandleHolder* holder, std::int16_t number) {
  if (number < 1) return kErrBadParameterNumber;
  SQLSMALLINT count = 0;
  if (holder != nullptr && OdbcSucceeded(OdbcNumParams(holder, &count)) && number > count)
    return kErrBadParameterNumber;
  return kNoError;
}

std::int32_t BindParameterSteps(StatementHandleHolder* holder, ColumnBinding& b) {
  const std::int16_t kind = b.bindingKind;
  if (b.nativeFlag == 0) {
    SQLSMALLINT sqlType = 0, scale = 0, nullable = 0;
    SQLULEN precision = 0;
    const SQLRETURN rc =
        OdbcDescribeParam(holder, SQLUSMALLINT(b.number), &sqlType, &precision, &scale, &nullable);
    if (!OdbcSucceeded(rc)) {
      ReportOdbcFailure(rc, SQL_NULL_HDBC, holder);
      return -1;
    }
    SetDescription(b, sqlType, precision, scale, nullable);
  }
  const bool input = kind == SQL_PARAM_INPUT || kind == SQL_RETURN_VALUE;
  if (const ErrorCode e = input ? ChooseInputType(b) : ChooseOutputType(b); e != kNoError) {
    ReportError(e);
    return -1;
  }
  if (b.nativeFlag != 0 || kind == SQL_RETURN_VALUE) DescribeByKind(b);
  const std::int16_t cType = input ? b.parameterCType : b.cType;

  SQLLEN* cell = input ? InputLengthCell(b) : &gDataAtExecution;
  *cell = SQL_LEN_DATA_AT_EXEC(0);
  const SQLRETURN rc = OdbcBindParameter(
      holder, SQLUSMALLINT(b.number), kind, cType, b.sqlType, SQLULEN(SQLLEN(b.bufferLength)), 0,
      b.valueBuffer, 0, cell);
  if (!OdbcSucceeded(rc)) {
    ReportOdbcFailure(rc, SQL_NULL_HDBC, holder);
    return -1;
  }
  return 1;
}

std::int32_t BindColumnForPut(StatementHandleHolder* holder, ColumnBinding& b) {
  b.nativeFlag = 1;
  if (const ErrorCode e = ChooseInputType(b); e != kNoError) {
    ReportError(e);
    return -1;
  }
  SQLLEN* cell = InputLengthCell(b);
  if (!LoadParameterValue(b, cell)) return -1;
  const SQLLEN room = SQLLEN(tb::GetPtrSize(b.valueBuffer)) - SQLLEN(sizeof(SQLLEN));
  if (*cell == SQL_NTS) *cell = SQLLEN(strnlen(reinterpret_cast<const char*>(b.valueBuffer), room));
  const SQLRETURN rc =
      OdbcBindCol(holder, SQLUSMALLINT(b.number), b.parameterCType, b.valueBuffer, room, cell);
  if (!OdbcSucceeded(rc)) {
    ReportOdbcFailure(rc, SQL_NULL_HDBC, holder);
    return -1;
  }
  return 1;
}

std::int32_t ExecuteBoundStatement(StatementRecord* statement, Handle text, std::int32_t length,
                                   std::int32_t mode) {
  // Input values are read from the host and left in their bound buffers just
  // before a prepared statement runs: the driver then asks only for output
  // parameters at execution. A value that cannot be read is reported and the
  // statement does not run.
  if (mode == kExecutePrepared) {
    AnnounceParameterLengths(statement);
    if (FillBoundParameters(statement) != 1) return -1;
  }
  return ExecuteStatement(statement, text, length, mode, SendParameterData);
}

void AnnounceParameterLengths(StatementRecord* statement) {
  if (!statement || !statement->bindingList) return;
  const bool nativeInBuffers = NativeInBuffers(statement);
  tb::HandleLock lock(statement->bindingList);
  const std::int16_t count = BindingCount(statement->bindingList);
  for (std::int16_t i = 0; i < count; ++i) {
    ColumnBinding& b = *BindingAt(statement->bindingList, i);
    const bool input = b.bindingKind == SQL_PARAM_INPUT || b.bindingKind == SQL_RETURN_VALUE;
    if (!input || !b.valueBuffer || !NamesTarget(b) || !IsBinaryBlockKind(b.hostType)) continue;
    if (SentFromBuffer(b, nativeInBuffers)) continue;  // its length is the one FillBoundParameters sets
    const std::int32_t n = BlockBytesToSend(b);
    *InputLengthCell(b) = SQL_LEN_DATA_AT_EXEC(n > 0 ? n : 0);
  }
}

std::int32_t SendParameterData(StatementHandleHolder* holder, Handle bindingList, void* token) {
  return TransferRow(holder, bindingList, token, false);
}

std::int32_t SendParameterData(StatementRecord* statement, void* token) {
  if (!statement) return -1;
  return TransferRow(statement->holder, statement->bindingList, token, false);
}

bool LoadParameterValue(ColumnBinding& b, SQLLEN* length) {
  if (!b.valueBuffer) {
    ReportError(kErrNoTransferType);
    return false;
  }
  return b.hostTable != 0 ? LoadFieldValue(b, length) : LoadVariableValue(b, length);
}

std::int32_t PutParameterValue(StatementHandleHolder* holder, ColumnBinding& b) {
  SQLLEN length = 0;
  if (!LoadParameterValue(b, &length)) return -1;
  return PutData(holder, b.valueBuffer, length);
}

std::int32_t FillBoundParameters(StatementRecord* statement) {
  if (!statement || !statement->bindingList) return 1;
  const bool nativeInBuffers = NativeInBuffers(statement);
  tb::HandleLock lock(statement->bindingList);
  const std::int16_t count = BindingCount(statement->bindingList);
  for (std::int16_t i = 0; i < count; ++i) {
    ColumnBinding& b = *BindingAt(statement->bindingList, i);
    if (!SentFromBuffer(b, nativeInBuffers)) continue;
    if (!LoadParameterValue(b, InputLengthCell(b))) return -1;
  }
  return 1;
}

}  // namespace quill
