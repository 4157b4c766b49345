#include "platform/Unicode.h"
#include "platform/sim/SimPlatform.h"

namespace corvalt::sim {

std::string SimServiceManager::LowerName(const std::string& name) { return LowerCase(name); }

std::optional<uint32_t> SimServiceManager::QueryState(const std::string& serviceName) {
  queries.push_back(serviceName);
  if (onQuery) onQuery(serviceName);
  if (!available) return std::nullopt;
  const std::string key = LowerName(serviceName);
  if (unqueryable.count(key)) return std::nullopt;
  auto it = states.find(key);
  if (it == states.end() || it->second.empty()) return std::nullopt;
  const uint32_t state = it->second.front();
  if (it->second.size() > 1) it->second.pop_front();
  return state;
}

}  // namespace corvalt::sim
