/*
 * Re-encodes log text to UTF-8 by walking it as alternating runs of ASCII bytes and of bytes at or
 * above 0x80. ASCII runs are copied unchanged. Each non-ASCII run is judged whole by is_utf8,
 * which walks it one character at a time with utf8_char; a valid run is kept and any other is
 * converted from the local code page by from_code_page. A run that mixes valid UTF-8 with a single
 * stray byte is therefore converted as a whole.
 */
#include "wrappers/log_text.h"

#include <openssl/crypto.h>

#include <cstddef>
#include <span>

#include "platform/codepage.h"

namespace cadb {
namespace {

// The length of the UTF-8 character at text[0], 0 when none starts there.
std::size_t utf8_char(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t len = 0;
    unsigned min = 0;
    // Leads 0xC0, 0xC1 and 0xF5 upward are refused outright, since they can only start overlong or
    // out-of-range sequences.
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4, min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < len) return 0;
    // 0x7F>>len keeps the lead's payload bits; for E2 82 AC this gives 2, then 0x82, then 0x20AC,
    // which is at least 0x800 and so accepted as three bytes.
    unsigned value = lead & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and UTF-16 surrogates.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return len;
}

// An empty run counts as valid.
bool is_utf8(std::string_view run) {
    while (!run.empty()) {
        const std::size_t len = utf8_char(run);
        if (len == 0) return false;
        run.remove_prefix(len);
    }
    return true;
}

// A run of code page 1251 in UTF-8; the one byte the code page leaves
// empty (0x98) becomes '?'.
std::string from_code_page(std::string_view run) {
    std::string bytes(run);
    for (char& c : bytes)
        if (static_cast<unsigned char>(c) == 0x98) c = '?';
    std::size_t len = 0;
    unsigned char* converted = codepage_convert_new(
        kLocalCodePage, kUtf8, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()},
        0, &len);
    // On conversion failure each input byte becomes one '?', so the text is not lost entirely.
    if (converted == nullptr) return std::string(run.size(), '?');
    std::string out(reinterpret_cast<const char*>(converted), len);
    // The converted buffer belongs to the caller and is released with OPENSSL_free.
    OPENSSL_free(converted);
    return out;
}

}  // namespace

std::string log_text_utf8(std::string_view text) {
    std::string out;
    // Reserves the input length as a lower bound, since conversion can only grow or keep each
    // byte.
    out.reserve(text.size());
    while (!text.empty()) {
        std::size_t ascii = 0;
        while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
        out.append(text.substr(0, ascii));
        text.remove_prefix(ascii);
        std::size_t high = 0;
        while (high < text.size() && static_cast<unsigned char>(text[high]) >= 0x80) ++high;
        const std::string_view run = text.substr(0, high);
        if (is_utf8(run))
            out.append(run);
        else
            out += from_code_page(run);
        text.remove_prefix(high);
    }
    return out;
}

}  // namespace cadb
