#include "admin/module_search.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "crypto/core/err.h"
#include "crypto/pkcs11/pkcs11_module.h"
#include "crypto/pkcs11/pkcs11_rv.h"
#include "platform/module.h"

namespace cadb {
namespace {

std::string rv_text(CK_RV rv) {
    if (const char* name = PKCS11_rv_name(rv)) return name;
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lX", rv);
    return hex;
}

// What a module file that loads and exports C_GetFunctionList answered when
// it was started as the program starts it.
std::string start_failure(const std::string& module_name) {
    ERR_set_mark();
    ERR_reset_last_rv(0, TOKEN_CODE_PKCS11);
    const PKCS11_MODULE_ptr started(PKCS11_MODULE_get_by_name(module_name.c_str()));
    const CK_RV rv = ERR_get_last_rv();
    ERR_pop_to_mark();
    if (started) return {};  // it starts now
    return rv == CKR_OK ? "failed to start" : "failed to start: " + rv_text(rv);
}

// The loader's complaint about a file, without the file's name it begins
// with.
std::string load_error(const std::string& file) {
    const char* e = dlerror();
    std::string text = e != nullptr ? e : "unknown error";
    if (text.starts_with(file + ": ")) text.erase(0, file.size() + 2);
    return text;
}

// Walks the files a module name is loaded from in the loader's order, up to
// the first that loads, and tells of each one found that does not serve.
void examine(const std::string& module_name, std::vector<std::string>& findings) {
    for (const std::string& file : module_candidates(module_name)) {
        const bool in_folder = file.find('/') != std::string::npos;
        if (in_folder && access(file.c_str(), F_OK) != 0) continue;
        const Module module(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL));
        if (!module) {
            const std::string why = load_error(file);
            // The system loader has no such file: nothing was found.
            if (!in_folder && why.find("No such file or directory") != std::string::npos) continue;
            findings.push_back(file + " cannot be loaded: " + why);
            continue;
        }
        if (module_symbol(module, "C_GetFunctionList") == nullptr) {
            findings.push_back(file + " is not a PKCS#11 module (no C_GetFunctionList)");
        } else if (std::string failure = start_failure(module_name); !failure.empty()) {
            findings.push_back(file + " " + failure);
        }
        return;
    }
}

}  // namespace

std::string Tasset_module_search_cause(std::span<const char* const> roots) {
    std::vector<std::string> names;
    for (const char* root : roots) {
        std::string name;
        if (PKCS11_path_parse(root, &name, nullptr)) names.push_back(name);
    }
    std::string line = "looked for the PKCS#11 modules ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) line += i + 1 == names.size() ? " and " : ", ";
        line += names[i];
    }
    const char* module_path = std::getenv(kModulePathEnv);
    const std::string home = module_home_directory();
    line += " (lib<name>.so or <name>.so) in the program's folder " +
            (home.empty() ? std::string("(unknown)") : home) + ", in " + kModulePathEnv + " " +
            (module_path != nullptr && *module_path != '\0' ? module_path : "(not set)") +
            " and through the system loader: ";
    std::vector<std::string> findings;
    for (const std::string& name : names) examine(name, findings);
    if (findings.empty()) return line + "none found";
    for (std::size_t i = 0; i < findings.size(); ++i) line += (i > 0 ? "; " : "") + findings[i];
    return line;
}

}  // namespace cadb
