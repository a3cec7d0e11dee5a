#pragma once
// The compute and network services made synchronous: each call either returns the service's
// text or throws winrt::hresult_error with the code and message the service reported.
#include <string>
#include <string_view>
#include <utility>

#include <computecore.h>
#include <computenetwork.h>
#include <winrt/base.h>

#include "hcs/HcsHandles.h"

// A failed service call: an hresult_error with the code and message the user is shown, and,
// for whoever looks into it, the service's error document as it came and the request it
// answered (the operation and the compute system's id; empty where no request names them).
class ServiceError : public winrt::hresult_error {
public:
    ServiceError(const winrt::hresult_error& error, std::wstring document)
        : winrt::hresult_error(error), document_(std::move(document)) {}

    const std::wstring& Document() const noexcept { return document_; }
    const std::wstring& Operation() const noexcept { return operation_; }
    const std::wstring& SystemId() const noexcept { return systemId_; }
    void SetRequest(std::wstring operation, std::wstring systemId) {
        operation_ = std::move(operation);
        systemId_ = std::move(systemId);
    }

private:
    std::wstring document_;
    std::wstring operation_;
    std::wstring systemId_;
};

// How long a request may take. The longest is a save (and the restore of it): QEMU writes the
// guest's memory at the disk's pace, and the largest guest it builds (its memory and the 16 GB
// that can be plugged in while it runs) takes minutes to write under TCG on a busy host. Half
// an hour is several times that, and still tells a person of a machine that is stuck.
inline constexpr DWORD OperationDeadlineMs = 30 * 60 * 1000;

// Waits up to `timeoutMs` for `operation` and returns its result document (empty when the
// service gave none). A failed operation throws the code and message of its error document;
// one past its deadline throws HCS_E_OPERATION_TIMEOUT with a message saying so.
std::wstring WaitOperationResult(HCS_OPERATION operation, DWORD timeoutMs = OperationDeadlineMs);

// Throws when `status` is a failure, with the code and message of the network service's
// error record (null is read as empty). The record stays the caller's to free.
void CheckHcnResult(HRESULT status, PCWSTR errorRecord);

// The compute service's properties document; an empty query is sent as null.
std::wstring GetServiceProperties(const std::wstring& query);

// The host network every endpoint of the program joins.
UniqueHcnNetwork OpenDefaultNetwork();

// The error a failed service call stands for: the code and message members of `document`
// when it is a JSON object holding both, else `status` with the whole document as message,
// so that nothing the service said is lost.
ServiceError ServiceErrorFromDocument(HRESULT status, std::wstring_view document, std::string_view codeMember,
                                      std::string_view messageMember);
