// Errors the host raises for a script: each is placed at the script's line
// that made the failing call, so that the script (e.lineNumber, e.fileName)
// and the report of an uncaught error point there, not into the host.
#pragma once

#include <duktape.h>

namespace cadb::host {

// Gives the error at idx the file and line of the script function that
// called the running native function.
void js_error_place_at_caller(duk_context* ctx, duk_idx_t idx);

// Throws an error of the type (DUK_ERR_...) with the message, placed at the
// caller. Holds no C++ object: the engine unwinds by a long jump.
[[noreturn]] void js_error_throw(duk_context* ctx, duk_errcode_t type, const char* message);

}  // namespace cadb::host
