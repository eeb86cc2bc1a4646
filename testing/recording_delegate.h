#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "web/http_types.h"

namespace quorin::web::testing {

// What a request told its delegate, kept after the delegate is gone.
struct RequestOutcome {
  std::optional<ResponseHead> head;
  std::optional<SharedBytes> body;
  std::optional<RequestError> error;
  // The calls in order: "response", "body", "fail".
  std::vector<std::string> calls;

  bool done() const { return body.has_value() || error.has_value(); }
  std::string bodyText() const { return body ? std::string(body->view()) : std::string(); }
  // Every value of header `name` (any case), in order.
  std::vector<std::string> headerValues(const std::string& name) const;
};

// A RequestDelegate that records into a shared RequestOutcome.
class RecordingDelegate final : public RequestDelegate {
 public:
  explicit RecordingDelegate(std::shared_ptr<RequestOutcome> outcome) : outcome_(std::move(outcome)) {}
  void didReceiveResponse(ResponseHead head) override {
    outcome_->calls.push_back("response");
    outcome_->head = std::move(head);
  }
  void didReceiveBody(SharedBytes body) override {
    outcome_->calls.push_back("body");
    outcome_->body = std::move(body);
  }
  void didFail(RequestError error) override {
    outcome_->calls.push_back("fail");
    outcome_->error = std::move(error);
  }

 private:
  std::shared_ptr<RequestOutcome> outcome_;
};

inline std::vector<std::string> RequestOutcome::headerValues(const std::string& name) const {
  std::vector<std::string> values;
  if (!head) return values;
  for (const auto& [field, value] : head->headers) {
    if (g_ascii_strcasecmp(field.c_str(), name.c_str()) == 0) values.push_back(value);
  }
  return values;
}

}  // namespace quorin::web::testing
