// A script's string as the library's narrow text: the local code page, or
// UTF-8 where a character has no place there (base64 bodies and names typed
// in other scripts stay whole either way).
#pragma once

#include <string>

#include "enrol/log.h"
#include "platform/com/bstr.h"

namespace cadb::enrol {

inline std::string ansi_or_utf8(com::BSTR text) {
    if (auto ansi = com::bstr_to_ansi(text)) return *ansi;
    return com::bstr_to_utf8(text);
}

// A script's path as the library's narrow text: the local code page only.
// The file layer names files from that text, so a path with a character the
// code page has no place for names no file: it comes back empty (the
// members' "not defined" case), and the log says why.
inline std::string script_path(com::BSTR text, const char* member) {
    if (auto ansi = com::bstr_to_ansi(text)) return *ansi;
    log_line("CQuillon::%s()...path [%s] has a character code page 1251 cannot hold: refused",
             member, com::bstr_to_utf8(text).c_str());
    return {};
}

}  // namespace cadb::enrol
