// The script host: runs a JavaScript file with WScript and ActiveXObject,
// in the manner of the Windows script host's console form.
//   cadb-script script.js [arguments...]
// Exit code: the script's WScript.Quit code, 0 when it runs to its end, 1
// when it throws (the error is printed on stderr), 2 for a usage error.
#include <duktape.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/inproc.h"
#include "platform/com/registry.h"
#include "tools/js_activex.h"
#include "tools/js_wscript.h"

namespace {

void usage(FILE* out) {
    const std::string registry = cadb::com::registry_path();
    std::fprintf(out,
                 "usage: cadb-script script.js [arguments...]\n"
                 "       cadb-script --help\n"
                 "\n"
                 "Runs a JavaScript file in the manner of the Windows script host. The script\n"
                 "reaches the host through WScript (Echo, Arguments, Quit, LastResult) and\n"
                 "creates objects with new ActiveXObject(\"ProgID\"); a failed call throws an\n"
                 "Error with the object's number (its HRESULT) and description, and out\n"
                 "parameters come back in holder objects: var o = {}; obj.Member(o); o.value.\n"
                 "\n"
                 "ProgIDs are looked up in the registry file that %s names:\n"
                 "  %s\n"
                 "\"cadb-regsvr module.so\" registers a module's classes there.\n"
                 "\n"
                 "Exit status: the script's WScript.Quit code, 0 when it runs to its end, 1\n"
                 "when it throws (printed on stderr as file:line: message (HRESULT 0x...)),\n"
                 "2 for a usage error.\n",
                 cadb::com::kRegistryEnv,
                 registry.empty() ? "(none: set it, or HOME)" : registry.c_str());
}

// Leaves the uncaught error's place ("file:line", or the script's name for a
// thrown value that is no error or carries no line), its HRESULT (undefined
// for any but an object's error) and its text (an object's error by its
// description, any other by its name and message). Run by duk_safe_call: a
// script's error may have getters that throw.
duk_ret_t describe(duk_context* ctx, void* script) {
    // The safe call shares the caller's frame: the error is its top value.
    const duk_idx_t error = duk_get_top_index(ctx);
    const duk_idx_t where = error + 1;
    const duk_idx_t number = error + 2;
    duk_push_string(ctx, static_cast<const char*>(script));
    duk_push_undefined(ctx);
    if (duk_is_error(ctx, error)) {
        duk_get_prop_string(ctx, error, "fileName");
        if (duk_is_string(ctx, -1))
            duk_replace(ctx, where);
        else
            duk_pop(ctx);
        duk_get_prop_string(ctx, error, "lineNumber");
        if (duk_is_number(ctx, -1) && duk_get_int(ctx, -1) > 0) {
            duk_push_sprintf(ctx, "%s:%d", duk_get_string(ctx, where), duk_get_int(ctx, -1));
            duk_replace(ctx, where);
        }
        duk_pop(ctx);
        duk_get_prop_string(ctx, error, "number");
        if (duk_is_number(ctx, -1))
            duk_replace(ctx, number);
        else
            duk_pop(ctx);
    }
    if (duk_is_number(ctx, number))
        duk_get_prop_string(ctx, error, "message");
    else
        duk_dup(ctx, error);
    duk_to_string(ctx, -1);
    return 3;
}

// Prints an uncaught error where the script raised it, the first line of
// its text with an object's HRESULT, then the text's further lines (the
// cause the host adds).
void report(duk_context* ctx, const char* script) {
    duk_dup_top(ctx);
    std::string out;
    if (duk_safe_call(ctx, describe, const_cast<char*>(script), 1, 3) != DUK_EXEC_SUCCESS) {
        out = std::string(script) + ": " + duk_safe_to_string(ctx, -4);
    } else {
        const std::string text = duk_get_string(ctx, -1);
        const std::size_t end = text.find('\n');
        out = std::string(duk_get_string(ctx, -3)) + ": " + text.substr(0, end);
        if (duk_is_number(ctx, -2)) {
            char code[32];
            std::snprintf(code, sizeof code, " (HRESULT 0x%08X)",
                          static_cast<unsigned>(duk_get_int(ctx, -2)));
            out += code;
        }
        if (end != std::string::npos) out += text.substr(end);
    }
    duk_pop_3(ctx);
    std::fprintf(stderr, "%s\n", out.c_str());
}

int run(const char* script, const std::string& source, const std::vector<std::string>& args) {
    duk_context* ctx = duk_create_heap_default();
    if (!ctx) {
        std::fprintf(stderr, "%s: out of memory\n", script);
        return 1;
    }
    cadb::host::wscript_install(ctx, script, args);
    cadb::host::activex_install(ctx);
    int code = 0;
    duk_push_string(ctx, script);
    if (duk_pcompile_lstring_filename(ctx, 0, source.data(), source.size()) != 0 ||
        duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) {
        if (!cadb::host::wscript_is_quit(ctx, -1, &code)) {
            report(ctx, script);
            code = 1;
        }
    }
    // Objects the script still holds are released with the heap.
    duk_destroy_heap(ctx);
    cadb::com::CoFreeUnusedLibraries();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        usage(stdout);
        return 0;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot open %s\n", argv[0], argv[1]);
        return 2;
    }
    std::ostringstream source;
    source << in.rdbuf();
    return run(argv[1], source.str(), std::vector<std::string>(argv + 2, argv + argc));
}
