#include "tools/js_error.h"

namespace cadb::host {

namespace {

// Defines key as an own property of the object at obj with the value on top
// of the stack (popped).
void define_own(duk_context* ctx, duk_idx_t obj, const char* key) {
    duk_push_string(ctx, key);
    duk_insert(ctx, -2);
    duk_def_prop(ctx, obj,
                 DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE);
}

}  // namespace

void js_error_place_at_caller(duk_context* ctx, duk_idx_t idx) {
    const duk_idx_t error = duk_normalize_index(ctx, idx);
    // -1 is the running native function, -2 the script code that called it.
    duk_inspect_callstack_entry(ctx, -2);
    if (duk_is_object(ctx, -1)) {
        duk_get_prop_string(ctx, -1, "lineNumber");
        if (duk_is_number(ctx, -1) && duk_get_int(ctx, -1) > 0)
            define_own(ctx, error, "lineNumber");
        else
            duk_pop(ctx);
        duk_get_prop_string(ctx, -1, "function");
        duk_get_prop_string(ctx, -1, "fileName");
        if (duk_is_string(ctx, -1))
            define_own(ctx, error, "fileName");
        else
            duk_pop(ctx);
        duk_pop(ctx);  // the function
    }
    duk_pop(ctx);  // the call-stack entry
}

void js_error_throw(duk_context* ctx, duk_errcode_t type, const char* message) {
    duk_push_error_object(ctx, type, "%s", message);
    js_error_place_at_caller(ctx, -1);
    (void)duk_throw(ctx);
    __builtin_unreachable();
}

}  // namespace cadb::host
