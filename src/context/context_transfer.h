// Moving rows through an open context: fetches position its cursor and copy
// the row (or rows) into the bound host fields and variables; writes send the
// host's current values back as a keyed UPDATE or DELETE of the row last
// fetched, or as an INSERT. The command table has checked that the context is
// open.
//
// Each fetch that lands on a row keeps the values of the context's key
// columns (context/context_sql.h LearnKey); the writes use those kept values,
// never the host's possibly edited ones, so an UPDATE or DELETE hits exactly
// the row fetched. Every host value goes to the driver as a bound parameter
// with the binding's host type (transfer/parameters.h).
//
// A table without a key is written through the cursor where the driver offers
// it: SQLSetPos on the row last fetched, with the host values read into
// buffers bound to the cursor's columns (LearnCursorWrites decides at open).
#pragma once

#include <cstdint>

#include "context/context.h"

namespace quill {

// Selectors 34, 36, 37, 38, 39 and 69: SQLExtendedFetch with `fetchType` and
// `row`, at most `count` rows (0: all). With a count other than 1 and a first
// binding that names a field, each row becomes a new record of that table and
// the records loaded become its selection (the named set zzDBSet). The number
// of rows transferred; 0 and error 1028 for a negative count; -1 after an
// error.
std::int32_t FetchContext(Context* context, std::int16_t fetchType, std::int32_t row,
                          std::int32_t count);

// Selectors 40, 41, 42 (kUpdateSql, kInsertSql, kDeleteSql): 1, or -1 after
// an error (1008 without bindings; for UPDATE and DELETE 1060 when the table
// has no key and the cursor cannot write, 1061 when no row was written).
std::int32_t WriteContext(Context* context, ContextSqlKind kind);

// At open, for a context without a key: which writes the driver offers on the
// executed cursor `cursor` (context->cursorWrites). Asks the cursor type and
// concurrency in effect (the driver may have chosen others than those asked
// for); a read-only cursor offers none. ODBC 3 drivers answer the cursor
// attributes of that cursor type, older ones SQL_POS_OPERATIONS. Failures are
// not reported: the cursor then offers nothing.
void LearnCursorWrites(Context* context, StatementRecord* cursor);

}  // namespace quill
