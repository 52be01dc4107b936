/*
 * Keeps a list of interface descriptions under one mutex and hands out copies, so no caller holds
 * a reference into the list after the lock is released.
 */
#include "service/platform/uInvokeRegistry.h"

#include "common/uVlxText.h"

namespace wyv {

void TInvokeRegistry::RegisterInterface(TInvokableInterface Interface) {
  std::lock_guard lock(mutex_);
  for (auto& i : interfaces_) {
    if (SameText(i.Name, Interface.Name)) {
      // The slot is reused, so the order Names() reports does not change.
      i = std::move(Interface);
      return;
    }
  }
  interfaces_.push_back(std::move(Interface));
}

std::optional<TInvokableInterface> TInvokeRegistry::Find(std::string_view Name) const {
  std::lock_guard lock(mutex_);
  for (const auto& i : interfaces_)
    if (SameText(i.Name, Name)) return i;
  return std::nullopt;
}

std::vector<std::string> TInvokeRegistry::Names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(interfaces_.size());
  for (const auto& i : interfaces_) out.push_back(i.Name);
  return out;
}

TInvokeRegistry& InvRegistry() {
  // A local static is initialized once, even when several threads make the first call together.
  static TInvokeRegistry registry;
  return registry;
}

}  // namespace wyv
