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
                 "when it throws (the error is printed on stderr), 2 for a usage error.\n",
                 cadb::com::kRegistryEnv,
                 registry.empty() ? "(none: set it, or HOME)" : registry.c_str());
}

// Prints an uncaught error: its text and, for errors of objects, the HRESULT.
void report(duk_context* ctx, const char* script) {
    std::string text = duk_safe_to_string(ctx, -1);
    if (duk_is_object(ctx, -1)) {
        duk_get_prop_string(ctx, -2, "number");
        if (duk_is_number(ctx, -1)) {
            char number[32];
            std::snprintf(number, sizeof number, " (0x%08X)",
                          static_cast<unsigned>(duk_get_int(ctx, -1)));
            text += number;
        }
        duk_pop(ctx);
    }
    std::fprintf(stderr, "%s: %s\n", script, text.c_str());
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
