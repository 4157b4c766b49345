/*
 * Plays the service control manager from prepared lists of states. Queries step through a
 * service's list, and an accepted stop request replaces it. Lookups use lower-cased names, while
 * queries and stop requests are logged as the caller wrote them, refused ones included.
 */
#include "platform/Unicode.h"
#include "platform/sim/SimPlatform.h"

namespace corvalt::sim {

std::string SimServiceManager::LowerName(const std::string& name) { return LowerCase(name); }

std::optional<uint32_t> SimServiceManager::QueryState(const std::string& serviceName) {
  queries.push_back(serviceName);
  // Runs before the lookup, so the callback can still change the state this query returns.
  if (onQuery) onQuery(serviceName);
  if (!available) return std::nullopt;
  const std::string key = LowerName(serviceName);
  if (unqueryable.count(key)) return std::nullopt;
  auto it = states.find(key);
  if (it == states.end() || it->second.empty()) return std::nullopt;
  const uint32_t state = it->second.front();
  // The last state stays for good: a list of stop pending, then stopped answers pending once and
  // stopped from then on.
  if (it->second.size() > 1) it->second.pop_front();
  return state;
}

std::vector<std::string> SimServiceManager::ActiveDependents(const std::string& serviceName) {
  std::vector<std::string> running;
  auto it = dependents.find(LowerName(serviceName));
  if (!available || it == dependents.end()) return running;
  for (const std::string& name : it->second) {
    auto state = states.find(LowerName(name));
    // Only looks at the front state; checking dependents does not use up a step of their lists.
    if (state != states.end() && !state->second.empty() && state->second.front() != kServiceStopped)
      running.push_back(name);
  }
  return running;
}

bool SimServiceManager::RequestStop(const std::string& serviceName) {
  stopRequests.push_back(serviceName);
  auto refuse = [&](uint32_t code) {
    if (lastError) *lastError = code;
    return false;
  };
  if (!available) return refuse(kErrorAccessDenied);
  auto it = states.find(LowerName(serviceName));
  if (it == states.end() || it->second.empty()) return refuse(1060);  // ERROR_SERVICE_DOES_NOT_EXIST
  if (it->second.front() == kServiceStopped) return refuse(1062);     // ERROR_SERVICE_NOT_ACTIVE
  // As Windows: a service whose dependents still run refuses the stop.
  if (!ActiveDependents(serviceName).empty()) return refuse(1051);    // ERROR_DEPENDENT_SERVICES_RUNNING
  // Drops any states still queued. A service in neverStop accepts the request but stays at stop
  // pending, so a caller waiting for it has to give up by itself.
  it->second = {neverStop.count(LowerName(serviceName)) ? kServiceStopPending : kServiceStopped};
  return true;
}

}  // namespace corvalt::sim
