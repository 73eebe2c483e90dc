// The statements of a context, generated from its record: the SELECT that
// opens its cursor, and the INSERT, UPDATE and DELETE that write host values
// back. Values are never written into the text: every value is a parameter
// marker, bound and sent by the write (context/context_transfer.h).
//
//   SELECT [ DISTINCT ]c1,c2[,k1,...][ FROM f][ WHERE w][ GROUP BY g][ HAVING h]
//          [ CONNECT BY c][ START WITH s][ ORDER BY o][ FOR UPDATE[ NOWAIT]]
//   INSERT INTO f (c1,c2) VALUES (?,?)
//   UPDATE f SET c1=?,c2=? WHERE k1=? AND k2=?
//   DELETE FROM f WHERE k1=? AND k2=?
//
// f is the FROM clause as stored; c1, c2 the bindings' column names in list
// order; k1, k2 the key columns learnt at open (LearnKey), appended to the
// SELECT list so that each fetch can keep the key of its row.
#pragma once

#include <string>
#include <string_view>

#include "context/context.h"

namespace quill {

// Rebuilds the text of `kind` in context->statementTexts[kind], ending with
// one zero byte. The record is not resized meanwhile.
void BuildContextSql(Context* context, ContextSqlKind kind);

// The name between double quotes (embedded double quotes doubled) when it
// contains a blank, else unchanged.
std::string QuoteNameWithBlank(std::string_view name);

// The name of the table the context writes to, without quotes: its SQL table
// name, else the first binding's, else the FROM clause.
std::string ContextTableName(const Context* context);

// False for contexts whose rows are not rows of one table (DISTINCT, GROUP BY,
// HAVING): they have no key and write through no cursor.
bool RowsAreTableRows(const Context* context);

// Learns the key of the context's table: SQLPrimaryKeys, else
// SQLSpecialColumns(SQL_BEST_ROWID), into context->keys with their SELECT
// positions after the bound columns. Contexts whose rows are not table rows
// (DISTINCT, GROUP BY, HAVING) get no key. Catalog failures are not reported:
// the context then has no key, which only a write reports.
void LearnKey(Context* context, ConnectionRecord* connection);

}  // namespace quill
