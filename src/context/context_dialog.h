// The context definition dialog (dialog 11763, selector 21): the user picks an
// SQL table and a host table, pairs SQL columns with host fields into
// bindings, sets DISTINCT, FOR UPDATE and NOWAIT, edits the query clauses
// (clause_dialog.h), saves or loads the definition as a context file, or
// copies host-language text that recreates the context. OK creates and
// registers the context.
//
// Binding rows are two-part cells: the column reference (the SQL table's full
// name, ".", the column name) and the host part ("[Table]Field", or a
// variable name for a row loaded from a file; such rows are shown but never
// bound). Names reach SQL only through the context's own rules (BindContext,
// DefaultFromClause).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "context/context.h"

namespace quill {

// Selector 21: ContextId after OK, 0 after Cancel or when the dialog cannot
// be shown, -1 when no statement or list can be made or the context cannot
// be created. Sets the host variable OK.
std::int32_t DefineContextCommand(ConnectionRecord* connection, const Byte* sqlTable,
                                  std::int16_t hostTable);

// A string literal of the host language: between double quotes, each double
// quote and backslash preceded by a backslash, carriage returns and line
// feeds written \r and \n.
std::string HostStringLiteral(std::string_view text);
// The same without the enclosing quotes.
std::string EscapedHostString(std::string_view text);

}  // namespace quill
