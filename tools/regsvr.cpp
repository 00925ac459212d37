// The registration command: calls a module's DllRegisterServer, or with -u its
// DllUnregisterServer, and reports the result.
//   cadb-regsvr [-u] module.so
// The registry written is the one CADB_REGISTRY names (see platform/com).
#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/com/interfaces.h"
#include "platform/com/registry.h"

namespace {

// Resolves the registry path when called. An empty result is shown as a hint rather than a blank
// line.
void usage(FILE* out) {
    const std::string registry = cadb::com::registry_path();
    std::fprintf(out,
                 "usage: cadb-regsvr [-u] module.so\n"
                 "       cadb-regsvr --help\n"
                 "\n"
                 "Registers the classes of an in-process server module (its\n"
                 "DllRegisterServer), or with -u removes them (its DllUnregisterServer), in\n"
                 "the registry file that %s names:\n"
                 "  %s\n"
                 "Scripts run by cadb-script then create the classes by their ProgIDs, for\n"
                 "example new ActiveXObject(\"Quillon.Quillon\") after\n"
                 "\"cadb-regsvr libQuillon.so\".\n"
                 "\n"
                 "Exit status: 0 on success, 1 when the module cannot be loaded or its entry\n"
                 "fails, 2 for a usage error.\n",
                 cadb::com::kRegistryEnv,
                 registry.empty() ? "(none: set it, or HOME)" : registry.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    // Only "module" (argc 2) or "-u module" (argc 3) pass. A lone "-u" is taken as a module name.
    bool unregister = argc == 3 && std::strcmp(argv[1], "-u") == 0;
    if (argc != 2 + (unregister ? 1 : 0)) {
        usage(stderr);
        return 2;
    }
    // The module is always the last argument.
    const char* name = argv[argc - 1];
    // The module records its own path: load it by its full one.
    char full[PATH_MAX];
    if (!realpath(name, full)) {
        std::fprintf(stderr, "%s: %s: no such module\n", argv[0], name);
        return 1;
    }
    // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here with
    // dlerror's text rather than during the entry call.
    void* module = dlopen(full, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "%s: %s\n", argv[0], dlerror());
        return 1;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    // Both entries are called through the same function type.
    auto fn = reinterpret_cast<cadb::com::DllRegisterServerFn>(dlsym(module, entry));
    if (!fn) {
        std::fprintf(stderr, "%s: %s does not export %s\n", argv[0], full, entry);
        dlclose(module);
        return 1;
    }
    const cadb::com::HRESULT hr = fn();
    // The module is closed before the result is checked: only the returned HRESULT value is used
    // after this point.
    dlclose(module);
    // On failure the HRESULT is printed as eight hex digits and the exit status is 1.
    if (cadb::com::failed(hr)) {
        std::fprintf(stderr, "%s: %s in %s failed: 0x%08X\n", argv[0], entry, full,
                     static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("%s in %s succeeded.\n", entry, full);
    return 0;
}
