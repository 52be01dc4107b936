// The platform's registry of invokable interfaces: the interfaces a library
// offers for calls by name, each with its operations and the kind of value
// every operation takes and answers, registered while the library is
// loaded. No HTTP route reaches them (there is no SOAP dispatcher): the
// REST operations go through the REST server alone. One registry per
// process; it takes its own lock, so any thread may register or look up.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyv {

enum class TInvokeKind : std::uint8_t { JsonObject, Text, WideText };

struct TInvokableOperation {
  std::string Name;
  TInvokeKind Argument;
  TInvokeKind Result;
};

struct TInvokableInterface {
  std::string Name;
  std::string Namespace, WSDL, SOAPAction;  // empty: the interface has no SOAP face
  std::vector<TInvokableOperation> Operations;  // in the interface's order
};

class TInvokeRegistry {
 public:
  // Registers Interface; an interface of the same name (without case) is
  // replaced.
  void RegisterInterface(TInvokableInterface Interface);
  // A copy of the interface named Name (without case), or nullopt.
  std::optional<TInvokableInterface> Find(std::string_view Name) const;
  // The registered names, in the order of registration.
  std::vector<std::string> Names() const;

 private:
  mutable std::mutex mutex_;
  std::vector<TInvokableInterface> interfaces_;
};

// The registry of the process, made on first use.
TInvokeRegistry& InvRegistry();

}  // namespace wyv
