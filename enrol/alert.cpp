/*
 * Turns the enrolment object's failure codes into COM error reports and leaves a trail in the log.
 * PrepareAlert logs the description and code, drains the library's error queue into the log as
 * causes, then reports the text. The report carries an HRESULT that alert_hresult derives from the
 * code, under CLSID_Quillon and IID_IQuillon. The code-only overload takes its text from kAlerts.
 * report_alert_quietly makes the same report without logging or touching the queue, and
 * not_available reports E_NOTIMPL for a named member.
 */
#include "enrol/alert.h"

#include <string>

#include "crypto/core/err.h"
#include "crypto/core/err_str.h"
#include "enrol/identities.h"
#include "enrol/log.h"
#include "platform/com/bstr.h"
#include "platform/com/errorinfo.h"

namespace cadb::enrol {

namespace {

// One row of the alert table: a code and its fixed English text.
struct AlertEntry {
    std::int32_t code;
    const char* text;
};

// 15027 has a second text at one call site, passed there explicitly.
constexpr AlertEntry kAlerts[] = {
    {15002, "No more providers"},
    {15003, "Extra Object Index"},
    {15004, "Bad Object Name"},
    {15005, "Container Name is Bad"},
    {15006, "Vambrace3_1 Container is Bad"},
    {15007, "Key Generation Error"},
    {15008, "Key View Error"},
    {15009, "Save Key as File Error"},
    {15011, "Distinguish Name is Empty"},
    {15012, "Common Name Attribute is Empty"},
    {15014, "Exception Caught !!!"},
    {15015, "PKCS#10 Generation Error"},
    {15016, "PKCS#10 File Creation Error"},
    {15018, "Key Password is Empty"},
    {15019, "Unknown Request Type"},
    {15020, "The Certificate for CMS signing is undefined Error"},
    {15021, "The Transaction ID (TID) is Empty"},
    {15022, "Private Key Load Error"},
    {15023, "Certificate Load Error"},
    {15025, "Certificate and PKey are not in Pair"},
    {15026, "CMC Creation Error"},
    {15027, "PKCS#7 Creation Error"},
    {15028, "End Operation without Begin"},
    {15029, "Read Extension from Template Error"},
    {15030, "Private Key File Read Error"},
    {15031, "Certificate for Revocation is not defined"},
    {15033, "Certificate View Error"},
    {15034, "Certificate Revocation Info Error"},
    {15035, "Revocation File Save Error"},
    {15036, "The Emergency Password must be defined"},
    {15038, "Private Key Path is not defined"},
    {15039, "File Existence Check error"},
    {15040, "Vambrace3_1 Container is not Deleted"},
    {15041, "PKCS#7 Response is not accepted"},
    {15042, "Extra Certificate Index Error"},
    {15043, "The Certificate Format Conversion Error"},
    {15044, "XML Presentation of the Certificate"},
    {15045, "Certificate as File Save Error"},
    {15047, "Certificate File is not defined or bad"},
    {15048, "CRL File is not defined or bad"},
    {15049, "CRL as File Save Error"},
    {15050, "Response PKCS#7 Message is not defined or bad"},
    {15051, "Response Bad PKCS#7 Interpretation"},
    {15053, "Randomizer Initialization is Bad"},
    {15054, "Bad OID"},
    {15055, "PKCS#10 Request Reading Error"},
};

// Passes text and hr to com::report_error and returns what it returns. A null text, as alert_text
// gives for an unlisted code, is reported as the empty string.
com::HRESULT set_error(const char* text, com::HRESULT hr) {
    return com::report_error(CLSID_Quillon, IID_IQuillon, com::utf8_to_utf16(text ? text : ""), hr);
}

// The library's reasons for the failure, oldest first, into the log after
// the object's own message, which names only the step. They are taken off
// the queue, so that the next failure's log shows its own reasons alone.
void log_queued_causes() {
    for (const unsigned long code : ERR_peek_all()) {
        char text[ERR_STRING_BUF_SIZE];
        // ERR_error_string_n cuts a long string to the buffer and terminates it, so text never
        // overruns.
        ERR_error_string_n(code, text, sizeof text);
        log_line("@@@ ::PrepareAlert()... Cause: %s", text);
    }
    // The loop only reads the codes. This call is what takes them off the queue.
    ERR_clear_error();
}

}  // namespace

// A linear search of kAlerts. It returns null for a code that falls in a gap of the table, such as
// 15010 or 15013.
const char* alert_text(std::int32_t code) {
    for (const AlertEntry& e : kAlerts)
        if (e.code == code) return e.text;
    return nullptr;
}

// The HRESULT comes from lErrCode, not from the text. A caller's own description, such as the
// second text of 15027, therefore still yields that code's result.
com::HRESULT PrepareAlert(const char* strErrDescr, std::int32_t lErrCode) {
    log_line("@@@ ::PrepareAlert(strErrDescr:[%s], lErrCode:[%li])...New Alert !!!",
             strErrDescr ? strErrDescr : "", static_cast<long>(lErrCode));
    log_queued_causes();
    const com::HRESULT hr = set_error(strErrDescr, alert_hresult(lErrCode));
    log_line("@@@ ::PrepareAlert(Alert Code:[%d])...", static_cast<int>(lErrCode));
    return hr;
}

// For 15055 the report reads "PKCS#10 Request Reading Error". An unlisted code is still reported,
// with an empty description.
com::HRESULT PrepareAlert(AlertCode code) { return PrepareAlert(alert_text(code), code); }

// The same report as PrepareAlert(code), but nothing is logged and the library queue is left as it
// was, so its causes stay for a later PrepareAlert to log.
com::HRESULT report_alert_quietly(AlertCode code) {
    return set_error(alert_text(code), alert_hresult(code));
}

// member must not be null, since a std::string is built from it. For example, "Renew" yields
// "Renew is not available in this version" with E_NOTIMPL.
com::HRESULT not_available(const char* member) {
    log_line("CQuillon::%s()...not available", member);
    const std::string text = std::string(member) + " is not available in this version";
    return set_error(text.c_str(), com::E_NOTIMPL);
}

}  // namespace cadb::enrol
