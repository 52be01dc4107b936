// The API log handler behind GetAPILogHandler: rows written through the
// dataset handle's row writer (Append, Submit, Post), so every value is
// written by the data layer's own quoting or binding.
// Thread rules: stateless; see uAPILogging.h.
#pragma once

#include "session/uAPILogging.h"

class TWebAPILogHandler final : public IWebAPILogHandler {
 public:
  wyv::TAPIRequestRecord LogRequest(const wyv::TAPIRequestInfo& Request) noexcept override;
  void PrepareServerResponse(std::string& ContentType) const override;
  void SaveRequestToDatabase(TDBManager& dbm, wyv::TAPIRequestRecord& Record,
                             const wyv::TAPIRequestContext& Context, bool Ahead) noexcept override;
  void SaveResponseToDatabase(TDBManager& dbm, wyv::TAPIRequestRecord& Record,
                              std::string_view restApiResponse, std::string_view restApiError,
                              std::size_t responseBytes, std::size_t maxResponseBytes,
                              bool Ahead) noexcept override;
  void TakeAheadRow(TDBManager& dbm, wyv::TAPIRequestRecord& Record) noexcept override;
};
