// Context files and blocks: a context's definition (SQL table name, options,
// bindings, the seven clauses; never its open state) in one byte format.
//
//   offset 0   'FORM'   tag (u32)
//          4   n        body length (u32): the bytes that follow
//          8   'DFTB'   form type (written, ignored on reading)
//         12   name     counted string (length byte k, k bytes)
//          …   chunks   tag (u32), length (u32), data:
//                'GLOB' 3 bytes: for update, nowait, distinct
//                'BIND' one per binding, in list order (BindingChunk)
//                'FROM' 'WHER' 'GROU' 'HAVI' 'CONN' 'STAR' 'ORDE'  clause bytes
//
// A tag is the u32 whose bytes, most significant first, are its characters.
// Tags, lengths and numbers are in the writer's byte order: this platform
// stores FORM as the bytes M R O F. A file of the other byte order is read
// with tags, lengths and numbers swapped.
//
// The loader checks every length against what is left (body length, name,
// chunk headers and lengths, the BIND chunk's fixed part and counted
// strings): damaged input is refused with 1033 and builds no context. A
// block that does not start with FORM (in either order) is refused with 1034.
#pragma once

#include <cstdint>
#include <span>

#include "context/context.h"
#include "errors/error_codes.h"
#include "quill/abi.h"

namespace quill {

constexpr std::uint32_t kFormTag = 0x464F524D;     // 'FORM'
constexpr std::uint32_t kFormType = 0x44465442;    // 'DFTB'
constexpr std::uint32_t kGlobTag = 0x474C4F42;     // 'GLOB'
constexpr std::uint32_t kBindTag = 0x42494E44;     // 'BIND'
constexpr std::uint32_t kContextFileType = 0x436F6E74;  // 'Cont'
constexpr std::uint32_t kContextCreator = 0x514C4F44;   // 'QLOD'

// The tags of the clause chunks, by ClauseSlot.
constexpr std::uint32_t kClauseTags[kClauseCount] = {
    0x46524F4D,  // 'FROM'
    0x57484552,  // 'WHER'
    0x47524F55,  // 'GROU'
    0x48415649,  // 'HAVI'
    0x434F4E4E,  // 'CONN'
    0x53544152,  // 'STAR'
    0x4F524445,  // 'ORDE'
};

// The definition in the byte format: a new block the caller owns, or nullptr
// when memory is short.
Handle SerializeContext(const Context* context);

// A new, unregistered, defined context from the bytes of a whole file or
// block (FORM header included), or nullptr with *error set: 1033 for
// damaged input, 1034 (when `block`) for one that does not start with FORM.
Context* ParseContext(std::span<const Byte> bytes, bool block, ErrorCode* error);

// A new, unregistered, defined context from the file `name` (empty or null:
// chosen with the get-file dialog); nullptr after the error was reported, or
// on Cancel (no error).
Context* LoadContextFile(const HostText* name);
// Selector 25: LoadContextFile, registered. ContextId, or -1.
std::int32_t LoadContextFileCommand(const HostText* name);
// Selector 26.
std::int32_t LoadContextBlockCommand(Handle block);
// Selector 27: the file `name` (empty or null: chosen with the put-file
// dialog). 0. The context may be unregistered.
std::int32_t SaveContextFileCommand(const Context* context, const HostText* name);
// Selector 28: a new block, or nullptr after error 1003.
Handle SaveContextBlockCommand(const Context* context);

}  // namespace quill
