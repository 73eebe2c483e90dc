/*
 * Generates a context's SQL text and finds out from the driver's catalog which columns identify a
 * row of its table. LearnKey has to run before the SELECT is built, because BuildSelect takes the
 * key columns from context->keys and their positions must match the ones LearnKey stored. The
 * UPDATE and DELETE texts use the same keys in their WHERE part. Each build appends to a fresh
 * text buffer kept in the context, with parameter markers in the order in which the write binds
 * its values.
 */
#include "context/context_sql.h"

#include <cstring>

#include "odbc/binding_list.h"
#include "odbc/odbc_api.h"
#include "odbc/statements.h"
#include "text/counted.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"

namespace quill {
namespace {

// Clause keywords: item slot + 1 of this list.
constexpr std::int16_t kClauseKeywordList = 11775;

void AppendName(std::string_view name, TextBuffer out) {
  BufAppendText(QuoteNameWithBlank(name), out);
}

// An empty list appends nothing. The names are read in place from the binding list, which
// BuildContextSql keeps locked meanwhile.
void AppendColumnList(const Context* context, TextBuffer out) {
  const std::int16_t count = BindingCount(context->bindings);
  for (std::int16_t i = 0; i < count; ++i) {
    if (i > 0) BufAppendChar(',', out);
    AppendName(CountedView(BindingAt(context->bindings, i)->columnName), out);
  }
}

// A blank, the slot's keyword, a blank and the clause text.
void AppendClause(std::string_view clause, TextBuffer out, ClauseSlot slot) {
  Byte keyword[256] = {0};
  // String list items count from 1 and ClauseSlot from 0, so the list must keep the order of
  // ClauseSlot.
  tb::GetIndString(keyword, kClauseKeywordList, std::int16_t(slot + 1));
  BufAppendChar(' ', out);
  BufAppendCounted(keyword, out);
  BufAppendChar(' ', out);
  BufAppendText(clause, out);
}

// " WHERE k1=? AND k2=?"
void AppendKeyCondition(const Context* context, TextBuffer out) {
  // Needs at least one key, or the text would end after WHERE; WriteContext sends keyless updates
  // and deletes through the cursor instead.
  BufAppendText(" WHERE ", out);
  for (std::size_t i = 0; i < context->keys.size(); ++i) {
    if (i > 0) BufAppendText(" AND ", out);
    AppendName(context->keys[i].name, out);
    BufAppendText("=?", out);
  }
}

void BuildSelect(const Context* context, TextBuffer out) {
  BufAppendText("SELECT ", out);
  if (context->distinct != 0) BufAppendText(" DISTINCT ", out);
  AppendColumnList(context, out);
  // Keys follow the bound columns even when one of them is bound too: with 2 bindings and 2 keys
  // they are result columns 3 and 4, where KeepKey reads them.
  for (const KeyColumn& k : context->keys) {
    BufAppendChar(',', out);
    AppendName(k.name, out);
  }
  for (int slot = 0; slot < kClauseCount; ++slot) {
    const std::string_view clause = ClauseText(context, ClauseSlot(slot));
    if (!clause.empty()) AppendClause(clause, out, ClauseSlot(slot));
  }
  // NOWAIT counts only together with FOR UPDATE; alone it is ignored.
  if (context->forUpdate != 0) {
    BufAppendText(" FOR UPDATE", out);
    if (context->nowait != 0) BufAppendText(" NOWAIT", out);
  }
}

void BuildInsert(const Context* context, TextBuffer out) {
  BufAppendText("INSERT INTO ", out);
  BufAppendText(ClauseText(context, kFromClause), out);
  BufAppendText(" (", out);
  AppendColumnList(context, out);
  BufAppendText(") VALUES (", out);
  const std::int16_t count = BindingCount(context->bindings);
  // One marker per column in list order, so parameter i + 1 belongs to binding i.
  for (std::int16_t i = 0; i < count; ++i) BufAppendText(i > 0 ? ",?" : "?", out);
  BufAppendChar(')', out);
}

void BuildUpdate(const Context* context, TextBuffer out) {
  BufAppendText("UPDATE ", out);
  BufAppendText(ClauseText(context, kFromClause), out);
  BufAppendText(" SET ", out);
  const std::int16_t count = BindingCount(context->bindings);
  for (std::int16_t i = 0; i < count; ++i) {
    if (i > 0) BufAppendChar(',', out);
    AppendName(CountedView(BindingAt(context->bindings, i)->columnName), out);
    BufAppendText("=?", out);
  }
  // The key markers come after those of SET: with 3 bindings the first key is parameter 4, while
  // in a DELETE it is parameter 1.
  AppendKeyCondition(context, out);
}

void BuildDelete(const Context* context, TextBuffer out) {
  BufAppendText("DELETE FROM ", out);
  BufAppendText(ClauseText(context, kFromClause), out);
  AppendKeyCondition(context, out);
}

// The name without its enclosing double quotes (doubled ones undoubled).
std::string Unquoted(std::string_view name) {
  // A lone quote is too short to be a pair and is returned as it is.
  if (name.size() < 2 || name.front() != '"' || name.back() != '"') return std::string(name);
  std::string out;
  for (std::size_t i = 1; i + 1 < name.size(); ++i) {
    out += name[i];
    // Skips the second quote of a pair, so "a""b" gives a"b.
    if (name[i] == '"' && name[i + 1] == '"') ++i;
  }
  return out;
}

// Column `column` of the current catalog row as text; empty for NULL.
std::string CatalogText(StatementHandleHolder* holder, SQLUSMALLINT column) {
  char buffer[256] = {0};
  SQLLEN length = 0;
  const SQLRETURN rc = OdbcGetData(holder, column, SQL_C_CHAR, buffer, sizeof buffer, &length);
  // A failed read looks the same as NULL to the caller.
  if (!OdbcSucceeded(rc) || length == SQL_NULL_DATA) return {};
  return std::string(buffer);
}

// Names (and, for special columns, SQL types) of one catalog result.
void ReadKeyColumns(StatementHandleHolder* holder, SQLUSMALLINT nameColumn,
                    SQLUSMALLINT typeColumn, std::vector<KeyColumn>* keys) {
  while (OdbcSucceeded(OdbcFetch(holder))) {
    KeyColumn k;
    k.name = CatalogText(holder, nameColumn);
    // An unreadable type becomes 0, which BindKeyValues sends as SQL_VARCHAR.
    if (typeColumn != 0) k.sqlType = std::int16_t(std::atoi(CatalogText(holder, typeColumn).c_str()));
    if (!k.name.empty()) keys->push_back(std::move(k));
  }
}

}  // namespace

std::string QuoteNameWithBlank(std::string_view name) {
  // Only a blank triggers quoting; a"b c becomes "a""b c".
  if (name.find(' ') == std::string_view::npos) return std::string(name);
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

std::string ContextTableName(const Context* context) {
  std::string name = CountedToString(context->sqlTableName);
  if (name.empty() && BindingCount(context->bindings) > 0)
    name = CountedToString(BindingAt(context->bindings, 0)->sqlTableName);
  if (name.empty()) name = std::string(ClauseText(context, kFromClause));
  name = Unquoted(name);
  // The catalog is asked for the table itself: an owner part is dropped.
  if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && name.front() != '"')
    name = name.substr(dot + 1);
  return name;
}

// LearnKey and LearnCursorWrites both ask this first, so false rules out keyed and cursor writes
// alike; an INSERT does not depend on it.
bool RowsAreTableRows(const Context* context) {
  return context->distinct == 0 && ClauseText(context, kGroupByClause).empty() &&
         ClauseText(context, kHavingClause).empty();
}

void LearnKey(Context* context, ConnectionRecord* connection) {
  // Cleared first, so that an early return leaves no key from a previous open.
  context->keys.clear();
  if (!RowsAreTableRows(context)) return;
  const std::string table = ContextTableName(context);
  if (table.empty()) return;
  StatementRecord* catalog = AllocateStatement(connection);
  if (catalog == nullptr) return;
  const auto* name = reinterpret_cast<const SQLCHAR*>(table.data());
  const auto length = SQLSMALLINT(table.size());
  std::vector<KeyColumn> keys;
  // Column 4 of the SQLPrimaryKeys result is the column name; that result has no type column,
  // hence the 0.
  if (OdbcSucceeded(OdbcPrimaryKeys(catalog->holder, name, length)))
    ReadKeyColumns(catalog->holder, 4, 0, &keys);
  // The first result must be closed before the same statement can run another catalog call.
  OdbcFreeStmt(catalog->holder, SQL_CLOSE);
  if (keys.empty() &&
      OdbcSucceeded(OdbcSpecialColumns(catalog->holder, SQL_BEST_ROWID, name, length)))
    ReadKeyColumns(catalog->holder, 2, 3, &keys);
  ReleaseStatement(catalog, false);
  // Result columns count from 1: with 3 bindings the keys get 4, 5 and so on.
  const std::int16_t first = std::int16_t(BindingCount(context->bindings) + 1);
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i].column = std::int16_t(first + i);
  context->keys = std::move(keys);
}

void BuildContextSql(Context* context, ContextSqlKind kind) {
  tb::DisposeHandle(context->statementTexts[kind]);
  TextBuffer out = NewTextBuffer();
  // Stored even when null, which RunWrite then reports as lack of memory.
  context->statementTexts[kind] = out;
  if (out == nullptr) return;
  // Appending can allocate memory and move unlocked blocks, while the builders hold pointers into
  // the binding list.
  tb::HandleLock lock(context->bindings);
  switch (kind) {
    case kSelectSql: BuildSelect(context, out); break;
    case kInsertSql: BuildInsert(context, out); break;
    case kUpdateSql: BuildUpdate(context, out); break;
    case kDeleteSql: BuildDelete(context, out); break;
  }
  // The zero byte counts in the buffer's size, so RunWrite subtracts 1 for the statement length.
  BufAppendChar('\0', out);
}

}  // namespace quill
