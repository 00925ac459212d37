/*
 * Builds a line that explains why creating a COM object from a ProgID failed, to follow the script
 * engine's generic creation error. creation_cause picks a sentence by HRESULT. registry_named adds
 * whether the environment variable chose the registry file. For module failures, registered_module
 * looks up the module path the registry gives for the class. Codes it does not handle give an
 * empty string, and the ActiveX wrapper then adds no line.
 */
#include "tools/creation_cause.h"

#include <cstdlib>
#include <optional>

#include "platform/com/inproc.h"
#include "platform/com/registry.h"

namespace cadb::host {

namespace {

// The registry file and where its name comes from.
std::string registry_named(const std::string& path) {
    const char* set = std::getenv(com::kRegistryEnv);
    // An environment variable set to the empty string counts as unset, so the default wording is
    // used.
    if (set != nullptr && *set != '\0') return path + " (" + com::kRegistryEnv + ")";
    return path + " (the default; " + com::kRegistryEnv + " names another)";
}

// The module file the registry gives for the ProgID's class, or empty.
std::string registered_module(std::string_view progid, const std::string& registry) {
    com::CLSID clsid;
    // An unknown ProgID, an unreadable registry or a missing value each give an empty string.
    if (com::failed(com::CLSIDFromProgID(progid, &clsid))) return {};
    const std::optional<com::Registry> reg = com::Registry::read(registry);
    if (!reg) return {};
    // The value read is the class's InprocServer32 entry under kClassesRoot\CLSID\<formatted
    // GUID>.
    return reg
        ->value(std::string(com::kClassesRoot) + "\\CLSID\\" + com::guid_format(clsid) +
                "\\InprocServer32")
        .value_or("");
}

}  // namespace

std::string creation_cause(std::string_view progid, com::HRESULT hr) {
    const std::string registry = com::registry_path();
    const std::string name = "\"" + std::string(progid) + "\"";
    const std::string register_it =
        "; register the module that provides it with: cadb-regsvr <module>";
    // With no registry path there is no file to name, so both codes that come from reading the
    // registry share one message instead of their own wording.
    if (registry.empty() && (hr == com::REGDB_E_READREGDB || hr == com::CO_E_CLASSSTRING))
        return std::string("no registry file: set ") + com::kRegistryEnv + " or HOME";
    switch (hr) {
        case com::CO_E_CLASSSTRING:
            return name + " is not registered in " + registry_named(registry) + register_it;
        case com::REGDB_E_READREGDB:
            return "the registry " + registry_named(registry) + " cannot be read";
        case com::REGDB_E_CLASSNOTREG:
            return name + " names a class without a module in " + registry_named(registry) +
                   register_it;
        case com::CO_E_DLLNOTFOUND:
            return "the module " + registered_module(progid, registry) + " registered for " + name +
                   " cannot be loaded";
        case com::CO_E_ERRORINDLL:
            return "the module " + registered_module(progid, registry) + " registered for " + name +
                   " is not an in-process server (it has no DllGetClassObject)";
        // Every code not listed above, success codes included, adds nothing.
        default:
            return {};
    }
}

}  // namespace cadb::host
