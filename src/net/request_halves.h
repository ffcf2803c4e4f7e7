// Each requester split into the transfer it prepares and the reading of its result, so that
// several requests can be performed at once (Transport::PerformAll, net/transport.h) and each still
// be exactly what the single call sends and returns. For the requesters and their batch forms.
#pragma once

#include <optional>
#include <string_view>

#include "net/http_transfer.h"
#include "net/request_options.h"

namespace qf {

HttpTransfer PrepareObjectRequest(std::string_view url, RequestOptions& options);
Bytes FinishObjectRequest(TransferResult result, RequestOptions& options);

// Nothing when the request is refused before anything is sent (the failure text is written).
std::optional<HttpTransfer> PrepareNativeRequest(std::string_view url, RequestOptions& options);
Text FinishNativeRequest(TransferResult result, RequestOptions& options);

HttpTransfer PrepareSessionRequest(std::string_view url, RequestOptions& options);
Bytes FinishSessionRequest(TransferResult result, RequestOptions& options);

HttpTransfer PrepareReadUrl(std::string_view url);
Bytes FinishReadUrl(TransferResult result);

}  // namespace qf
