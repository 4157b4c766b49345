// The service manager: state queries of installed services, their running
// dependents and stop requests.

#include "platform/win32/Win32Platform.h"

namespace corvalt {

// Succeeds when the manager opens with the connect right alone, the first step of each method
// below as well. No handle outlives its call, so the methods can be called in any order.
bool Win32ServiceManager::Available() {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return false;
  ::CloseServiceHandle(manager);
  return true;
}

// Gives the raw Windows state number, for example 4 for SERVICE_RUNNING. A manager or service that
// cannot be opened and a failed query all give nullopt.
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

// SERVICE_ACTIVE takes in dependents that are starting, stopping or paused, not just running ones.
// An empty list can mean no such dependents or a failed call.
std::vector<std::string> Win32ServiceManager::ActiveDependents(const std::string& serviceName) {
  std::vector<std::string> names;
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return names;
  const std::wstring name = ToWide(serviceName);
  SC_HANDLE service = ::OpenServiceW(manager, name.c_str(), SERVICE_ENUMERATE_DEPENDENTS);
  if (service != nullptr) {
    DWORD needed = 0, count = 0;
    // The first call tells the size (or that there are none).
    if (!::EnumDependentServicesW(service, SERVICE_ACTIVE, nullptr, 0, &needed, &count) &&
        ::GetLastError() == ERROR_MORE_DATA && needed > 0) {
      // Sized in bytes, not entries: the name texts that the entries point to lie in this same
      // buffer, so they are converted before it goes away.
      std::vector<unsigned char> buffer(needed);
      auto* entries = reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data());
      if (::EnumDependentServicesW(service, SERVICE_ACTIVE, entries, needed, &needed, &count)) {
        for (DWORD i = 0; i < count; ++i) names.push_back(FromWide(entries[i].lpServiceName));
      }
    }
    ::CloseServiceHandle(service);
  }
  ::CloseServiceHandle(manager);
  return names;
}

// True means that the stop request was accepted, not that the service has ended; QueryState shows
// how far it has come.
bool Win32ServiceManager::RequestStop(const std::string& serviceName) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return false;
  const std::wstring name = ToWide(serviceName);
  SC_HANDLE service = ::OpenServiceW(manager, name.c_str(), SERVICE_STOP);
  bool asked = false;
  // Kept before the handles are closed, since closing may change the last error that the caller
  // reads after a false result.
  DWORD error = ::GetLastError();
  if (service != nullptr) {
    SERVICE_STATUS status{};
    asked = ::ControlService(service, SERVICE_CONTROL_STOP, &status) != FALSE;
    error = ::GetLastError();
    ::CloseServiceHandle(service);
  }
  ::CloseServiceHandle(manager);
  ::SetLastError(error);
  return asked;
}

}  // namespace corvalt
