// The service manager: state queries of installed services.

#include "platform/win32/Win32Platform.h"

namespace corvalt {

bool Win32ServiceManager::Available() {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return false;
  ::CloseServiceHandle(manager);
  return true;
}

std::optional<uint32_t> Win32ServiceManager::QueryState(const std::string& serviceName) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return std::nullopt;
  std::optional<uint32_t> state;
  const std::wstring name = ToWide(serviceName);
  SC_HANDLE service = ::OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
  if (service != nullptr) {
    SERVICE_STATUS status{};
    if (::QueryServiceStatus(service, &status)) state = status.dwCurrentState;
    ::CloseServiceHandle(service);
  }
  ::CloseServiceHandle(manager);
  return state;
}

}  // namespace corvalt
