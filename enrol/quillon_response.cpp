// A certification authority's signed CMC response: who signed it, the
// status it reports and its transaction identifier, handed back through the
// caller's VARIANTs. Each output changes only when a value is found.
#include <string>
#include <vector>

#include "crypto/cms/cmc.h"
#include "crypto/core/objects.h"
#include "enrol/alert.h"
#include "enrol/failure_causes.h"
#include "enrol/log.h"
#include "enrol/quillon.h"
#include "enrol/response_certs.h"
#include "enrol/script_text.h"
#include "wrappers/tbuffer.h"

namespace cadb::enrol {

using com::S_OK;

namespace {

// Lets the unique_ptr below free the parsed response body with CMC_free on every way out of the
// block, including a throw.
struct CmcFree {
    void operator()(CMC* c) const { CMC_free(c); }
};

// Leaves the caller's VARIANT as it was when there is no VARIANT, no text, or no BSTR could be
// made. Only then is the old value cleared and the new BSTR stored, so an earlier value survives a
// failed or empty one.
void put_text(VARIANT* out, std::string_view ansi) {
    if (out == nullptr || ansi.empty()) return;
    BSTR text = com::bstr_from_ansi(ansi);
    if (text == nullptr) return;
    com::VariantClear(out);
    out->vt = com::VT_BSTR;
    out->bstrVal = text;
}

// Unlike put_text, this overwrites whenever a VARIANT is given. VariantClear releases whatever it
// held first, such as a BSTR from an earlier call.
void put_number(VARIANT* out, std::int32_t value) {
    if (out == nullptr) return;
    com::VariantClear(out);
    out->vt = com::VT_I4;
    out->lVal = value;
}

// Logs only when AnswerFault can name a cause; otherwise it stays silent.
void log_answer_fault(std::string_view bytes) {
    if (const std::string fault = AnswerFault(bytes); !fault.empty())
        log_line("CQuillon::AcceptPKCS7Response()... the answer %s", fault.c_str());
}

// The response in text, as bytes: read, its certificates kept in kept, the
// outputs filled.
HRESULT read_response(std::string_view text, std::vector<TCertificate>& kept,
                      VARIANT* varTransID, VARIANT* pvarSubject, VARIANT* pvarIssuer,
                      VARIANT* pvarSerial, VARIANT* pvarStatus, VARIANT* pvarReason,
                      VARIANT* pvarStatusString) {
    // Parsing tries the text as given, then a PKCS#7 PEM rewrap of it. The same two tries are made
    // for reading the signed structure and for pulling out its certificates.
    try {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        SignedResponse response;
        std::string rewrapped;
        bool read = ReadSignedResponse(bytes, text.size(), response);
        const bool read_as_is = read;
        // The rewrap is made only when the raw read fails, so rewrapped stays empty when the text
        // was read as it is.
        if (!read && RewrapAsPKCS7Pem(text, rewrapped))
            read = ReadSignedResponse(reinterpret_cast<const unsigned char*>(rewrapped.data()),
                                      rewrapped.size(), response);
        // A response read with no positive type counts as unreadable, the same as one not read at
        // all.
        if (!read || response.type <= 0) return PrepareAlert(kResponseBadInterpretation);

        std::vector<TCertificate> certs;
        int found = ParsePKCS7Certificates(bytes, text.size(), certs);
        if (found <= 0) {
            // An empty rewrapped here means the raw read succeeded or the earlier rewrap gave
            // nothing, so the rewrap is tried now before giving up.
            if (rewrapped.empty() && !RewrapAsPKCS7Pem(text, rewrapped)) {
                log_line("CQuillon::AcceptPKCS7Response()...Can't parse CMS File ...Error!");
                log_answer_fault(text);
                return PrepareAlert(kResponseNotAccepted);
            }
            found = ParsePKCS7Certificates(
                reinterpret_cast<const unsigned char*>(rewrapped.data()), rewrapped.size(), certs);
            if (found <= 0) {
                log_line("CQuillon::AcceptPKCS7Response()...Can't parse modified CMS File "
                         "...Error!");
                log_answer_fault(text);
                return PrepareAlert(kResponseNotAccepted);
            }
        }
        // Only reached once at least one certificate was found. On every earlier return, the
        // caller's vector keeps the certificates it already held.
        kept = std::move(certs);

        // Checked against the answer's own certificates only; the outcome
        // is logged and the answer read all the same.
        const std::string_view checked = read_as_is ? text : std::string_view(rewrapped);
        const bool verified = VerifyResponseWithItsCertificates(
            reinterpret_cast<const unsigned char*>(checked.data()), checked.size(), kept);
        if (!verified) log_line("AcceptPKCS7Response()... CMS message is not verified !!!");

        // Other content types return S_OK with no output touched.
        if (response.type == NID_pkcs7_signed) {
            // Each signer overwrites the three outputs field by field. With several signers, the
            // last one that has a non-empty value for a field decides it.
            for (const auto& signer : response.signers) {
                put_text(pvarSerial, signer.serial);
                put_text(pvarIssuer, signer.issuer);
                put_text(pvarSubject, signer.subject);
            }
            // The body is null when the content is empty or cannot be read. controls is then 0 and
            // the loop does nothing.
            std::unique_ptr<CMC, CmcFree> body(
                response.content.empty()
                    ? nullptr
                    : CMS_read(response.content.data(), static_cast<long>(response.content.size()),
                               NID_CMC_RESPONSE_BODY));
            const int controls = body ? sk_CMS_TATTR_num(body->controls) : 0;
            for (int i = 0; i < controls; ++i) {
                const CMS_TATTR* control = sk_CMS_TATTR_value(body->controls, i);
                // Each status-info control overwrites status and reason, so the last one wins. The
                // status string is written only when it has bytes.
                if (control->type == NID_CMC_STATUS_INFO && control->value.status != nullptr) {
                    const CMS_STATUS* status = control->value.status;
                    put_number(pvarStatus, status->status);
                    put_number(pvarReason, status->fail_info);
                    if (status->status_string != nullptr && status->status_string->length > 0)
                        put_text(pvarStatusString,
                                 std::string_view(
                                     reinterpret_cast<const char*>(status->status_string->data),
                                     static_cast<std::size_t>(status->status_string->length)));
                } else if (control->type == NID_CMC_TRANSACTION_ID &&
                           control->value.bytes != nullptr) {
                    // Every byte of the identifier, zero bytes included.
                    const BUFFER* id = control->value.bytes;
                    // put_text skips an identifier of length zero, leaving varTransID as it was.
                    put_text(varTransID,
                             std::string_view(reinterpret_cast<const char*>(id->data),
                                              static_cast<std::size_t>(id->length)));
                }
            }
        }
        // S_OK is returned even when verification failed or no output received a value.
        return S_OK;
    } catch (...) {
        log_line("CQuillon::AcceptPKCS7Response()...Exception Caught!");
        return PrepareAlert(kResponseNotAccepted);
    }
}

}  // namespace

HRESULT CQuillon::AcceptPKCS7Response(BSTR bstrPKCS7Resp, I4 bCheckSign, VARIANT* varTransID,
                                      VARIANT* pvarSubject, VARIANT* pvarIssuer,
                                      VARIANT* pvarSerial, VARIANT* pvarStatus,
                                      VARIANT* pvarReason, VARIANT* pvarStatusString) {
    (void)bCheckSign;  // every response is checked
    // A null BSTR is refused before any conversion, with its own alert rather than the
    // not-accepted one.
    if (bstrPKCS7Resp == nullptr) return PrepareAlert(kResponseUndefined);
    std::string text;
    try {
        text = ansi_or_utf8(bstrPKCS7Resp);
    } catch (...) {
        return PrepareAlert(kResponseNotAccepted);
    }
    log_line("CQuillon::AcceptPKCS7Response(bstrPKCS7Resp:[%s] bCheckSign:[%d]) ... Entry",
             text.c_str(), 1);
    return read_response(text, response_certs_, varTransID, pvarSubject, pvarIssuer, pvarSerial,
                         pvarStatus, pvarReason, pvarStatusString);
}

HRESULT CQuillon::AcceptPKCS7ResponseFile(BSTR bstrPKCS7RespFileName, I4 bCheckSign,
                                          VARIANT* varTransID, VARIANT* pvarSubject,
                                          VARIANT* pvarIssuer, VARIANT* pvarSerial,
                                          VARIANT* pvarStatus, VARIANT* pvarReason,
                                          VARIANT* pvarStatusString) {
    const std::string name = script_path(bstrPKCS7RespFileName, "AcceptPKCS7ResponseFile");
    if (name.empty()) return PrepareAlert(kResponseUndefined);
    log_line("CQuillon::CQuillon::AcceptPKCS7ResponseFile(bstrPKCS7Resp:[%s] bCheckSign:[%d]) "
             "... Entry",
             name.c_str(), bCheckSign);
    try {
        TBuffer content;
        // A file of zero bytes is refused like an unreadable one. FileReadFault adds a cause to
        // the log when it can find one.
        if (content.loadFile(name.c_str()) <= 0) {
            const std::string fault = FileReadFault(name);
            log_line("CQuillon::AcceptPKCS7ResponseFile()... answer file %s %s", name.c_str(),
                     fault.empty() ? "cannot be read" : fault.c_str());
            return PrepareAlert(kResponseNotAccepted);
        }
        // The bytes as they are: DER holds zero bytes and bytes no code
        // page has a character for.
        const std::string_view bytes(reinterpret_cast<const char*>(content.getData()),
                                     static_cast<std::size_t>(content.getLength()));
        // The raw file bytes go in unconverted. The text road instead passes the BSTR through
        // ansi_or_utf8 first.
        return read_response(bytes, response_certs_, varTransID, pvarSubject, pvarIssuer,
                             pvarSerial, pvarStatus, pvarReason, pvarStatusString);
    } catch (...) {
        return PrepareAlert(kResponseNotAccepted);
    }
}

}  // namespace cadb::enrol
