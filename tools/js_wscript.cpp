/*
 * Builds the global WScript object that a script uses to reach the host. Echo prints its arguments
 * to stdout. Quit ends the script by throwing a marker object, and wscript_is_quit later tells
 * that marker apart from a real error and reads its exit code. Arguments is a callable function:
 * it also carries the arguments by index, a length, and Item and Count methods. Arguments and Item
 * look values up in one array that each of them holds under a hidden key.
 */
#include "tools/js_wscript.h"

#include <cstdio>

#include "tools/js_error.h"

namespace cadb::host {

namespace {

// Hidden symbol keys cannot be reached by property names in script code, so a script cannot fake
// the quit marker or replace the stored array.
constexpr const char* kQuitCode = DUK_HIDDEN_SYMBOL("quit");
constexpr const char* kItems = DUK_HIDDEN_SYMBOL("items");

// Joins the arguments with single spaces, so Echo("a", 1) prints "a 1" and Echo() prints an empty
// line. duk_safe_to_string still prints a value whose toString throws.
duk_ret_t echo(duk_context* ctx) {
    const duk_idx_t n = duk_get_top(ctx);
    for (duk_idx_t i = 0; i < n; ++i) {
        if (i) std::fputc(' ', stdout);
        std::fputs(duk_safe_to_string(ctx, i), stdout);
    }
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
}

// Quit() and Quit(undefined) give 0, and Quit(3.7) gives 3 through duk_to_int. The thrown value is
// a plain object, not an Error, so the script's own catch blocks can still catch it.
duk_ret_t quit(duk_context* ctx) {
    const int code = duk_is_undefined(ctx, 0) ? 0 : duk_to_int(ctx, 0);
    duk_push_object(ctx);
    duk_push_int(ctx, code);
    duk_put_prop_string(ctx, -2, kQuitCode);
    return duk_throw(ctx);
}

// Arguments(i) and Arguments.Item(i): the i-th argument, RangeError beyond.
duk_ret_t argument_item(duk_context* ctx) {
    // duk_to_int converts the index, so "1" counts as 1 and undefined as 0. With two arguments,
    // Arguments(1) is the second one and Arguments(2) throws.
    const duk_int_t i = duk_to_int(ctx, 0);
    // The array is found through the running function itself. That is how one C function serves
    // both Arguments and Arguments.Item, each holding its own kItems reference.
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, kItems);
    if (i < 0 || static_cast<duk_size_t>(i) >= duk_get_length(ctx, -1))
        js_error_throw(ctx, DUK_ERR_RANGE_ERROR, "Subscript out of range");
    duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
    return 1;
}

// When called as WScript.Arguments.Count(), this is the Arguments function, whose length install
// redefined to the argument count.
duk_ret_t argument_count(duk_context* ctx) {
    duk_push_this(ctx);
    duk_get_prop_string(ctx, -1, "length");
    return 1;
}

}  // namespace

// Every push is matched by a put or a pop, so the stack ends as it began, with WScript stored as a
// global.
void wscript_install(duk_context* ctx, const std::string& script_name,
                     const std::vector<std::string>& arguments) {
    duk_push_object(ctx);  // WScript

    duk_push_c_function(ctx, echo, DUK_VARARGS);
    duk_put_prop_string(ctx, -2, "Echo");
    duk_push_c_function(ctx, quit, 1);
    duk_put_prop_string(ctx, -2, "Quit");
    duk_push_string(ctx, script_name.c_str());
    duk_put_prop_string(ctx, -2, "ScriptName");
    duk_push_int(ctx, 0);
    duk_put_prop_string(ctx, -2, "LastResult");

    duk_push_array(ctx);  // the arguments
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        duk_push_string(ctx, arguments[i].c_str());
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
    // Stack is WScript, array, Arguments. The dup of -2 copies the array so Arguments can hold it.
    duk_push_c_function(ctx, argument_item, 1);  // Arguments
    duk_dup(ctx, -2);
    duk_put_prop_string(ctx, -2, kItems);
    // With Item's function now on top, the array sits at -3.
    duk_push_c_function(ctx, argument_item, 1);
    duk_dup(ctx, -3);
    duk_put_prop_string(ctx, -2, kItems);
    // Stores Item on Arguments and leaves WScript, array, Arguments on the stack.
    duk_put_prop_string(ctx, -2, "Item");
    duk_push_c_function(ctx, argument_count, 0);
    duk_put_prop_string(ctx, -2, "Count");
    // A function's own length is not writable: define the count over it.
    duk_push_string(ctx, "length");
    duk_push_uint(ctx, static_cast<duk_uint_t>(arguments.size()));
    // Arguments is at -3 below the key and value, which this call pops.
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
    // Also puts each argument directly on Arguments, so WScript.Arguments[0] works as well as the
    // call form.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        duk_push_string(ctx, arguments[i].c_str());
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
    duk_put_prop_string(ctx, -3, "Arguments");
    // The array stays alive through the kItems property of both functions.
    duk_pop(ctx);  // the array

    duk_put_global_string(ctx, "WScript");
}

// A non-object returns false without touching the stack. Otherwise the pushed property is popped
// on both paths. Any thrown object without the hidden key, an Error included, is not a quit.
bool wscript_is_quit(duk_context* ctx, duk_idx_t idx, int* code) {
    if (!duk_is_object(ctx, idx)) return false;
    if (!duk_get_prop_string(ctx, idx, kQuitCode)) {
        duk_pop(ctx);
        return false;
    }
    *code = duk_get_int(ctx, -1);
    duk_pop(ctx);
    return true;
}

}  // namespace cadb::host
