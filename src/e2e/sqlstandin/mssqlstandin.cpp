// The SQL Server engine's Windows side for the tests: a real Windows service
// (registered with the service manager, so service queries see it) and the
// registry keys of a default instance. The engine's network side, TDS, is
// answered by tdsserver.py on the instance's port.
//
//   mssqlstandin install NAME "DISPLAY NAME" [--pending]   create the service
//   mssqlstandin start NAME                                start it, wait until it left start-pending
//   mssqlstandin stop NAME                                 stop it, wait until stopped
//   mssqlstandin remove NAME                               stop and delete it
//   mssqlstandin state NAME                                print its state number
//   mssqlstandin instance ID PORT VERSION                  default-instance keys (ID 10_50, 12, ...; .1 for 2005)
//   mssqlstandin uninstance ID                             remove them
//   mssqlstandin service NAME [--pending]                  the service itself (run by the manager)
//
// With --pending the service never leaves the start-pending state.
// Exit status 0 done, 1 failed (the reason on stderr), 2 bad command line.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring g_name;
bool g_pending = false;
SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;

int Fail(const wchar_t* what) {
  std::fwprintf(stderr, L"%ls failed: error %lu\n", what, ::GetLastError());
  return 1;
}

void Report(DWORD state, DWORD checkpoint = 0) {
  SERVICE_STATUS s{};
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  s.dwControlsAccepted = state == SERVICE_RUNNING || state == SERVICE_START_PENDING ? SERVICE_ACCEPT_STOP : 0;
  s.dwCheckPoint = checkpoint;
  s.dwWaitHint = state == SERVICE_START_PENDING ? 2000 : 0;
  ::SetServiceStatus(g_status, &s);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    Report(SERVICE_STOP_PENDING);
    ::SetEvent(g_stop);
  }
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  g_status = ::RegisterServiceCtrlHandlerExW(g_name.c_str(), Control, nullptr);
  if (!g_status) return;
  g_stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_pending) {
    // Starting for ever: the checkpoint moves, so it looks alive.
    for (DWORD checkpoint = 1; ::WaitForSingleObject(g_stop, 500) == WAIT_TIMEOUT; ++checkpoint)
      Report(SERVICE_START_PENDING, checkpoint);
  } else {
    Report(SERVICE_RUNNING);
    ::WaitForSingleObject(g_stop, INFINITE);
  }
  Report(SERVICE_STOPPED);
}

struct Handles {
  SC_HANDLE manager = nullptr, service = nullptr;
  ~Handles() {
    if (service) ::CloseServiceHandle(service);
    if (manager) ::CloseServiceHandle(manager);
  }
};

bool Open(Handles& h, const wchar_t* name, DWORD access) {
  h.manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!h.manager) return false;
  h.service = ::OpenServiceW(h.manager, name, access);
  return h.service != nullptr;
}

DWORD State(SC_HANDLE service) {
  SERVICE_STATUS s{};
  return ::QueryServiceStatus(service, &s) ? s.dwCurrentState : 0;
}

// Waits (up to 20 s) while the state is `from`; returns the state then.
DWORD WaitWhile(SC_HANDLE service, DWORD from) {
  DWORD state = State(service);
  for (int i = 0; i < 400 && state == from; ++i) {
    ::Sleep(50);
    state = State(service);
  }
  return state;
}

int Install(const wchar_t* name, const wchar_t* display, bool pending) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = std::wstring(L"\"") + self + L"\" service " + name + (pending ? L" --pending" : L"");
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return Fail(L"OpenSCManager");
  SC_HANDLE service = ::CreateServiceW(manager, name, display, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
  if (!service) {
    const DWORD error = ::GetLastError();
    ::CloseServiceHandle(manager);
    ::SetLastError(error);
    return Fail(L"CreateService");
  }
  ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return 0;
}

int Start(const wchar_t* name) {
  Handles h;
  if (!Open(h, name, SERVICE_START | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG)) return Fail(L"OpenService");
  if (!::StartServiceW(h.service, 0, nullptr) && ::GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
    return Fail(L"StartService");
  // A service made with --pending stays start-pending: return once it is there.
  wchar_t config[2048];
  DWORD needed = 0;
  auto* q = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(config);
  const bool pending = ::QueryServiceConfigW(h.service, q, sizeof config, &needed) &&
                       std::wcsstr(q->lpBinaryPathName, L"--pending") != nullptr;
  DWORD state = State(h.service);
  for (int i = 0; i < 400 && (state == SERVICE_STOPPED || (!pending && state == SERVICE_START_PENDING)); ++i) {
    ::Sleep(50);
    state = State(h.service);
  }
  std::wprintf(L"%lu\n", state);
  return state == (pending ? SERVICE_START_PENDING : SERVICE_RUNNING) ? 0 : 1;
}

int Stop(const wchar_t* name) {
  Handles h;
  if (!Open(h, name, SERVICE_STOP | SERVICE_QUERY_STATUS)) return Fail(L"OpenService");
  SERVICE_STATUS s{};
  if (State(h.service) != SERVICE_STOPPED && !::ControlService(h.service, SERVICE_CONTROL_STOP, &s) &&
      ::GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
    return Fail(L"ControlService");
  const DWORD state = WaitWhile(h.service, SERVICE_STOP_PENDING);
  std::wprintf(L"%lu\n", state);
  return state == SERVICE_STOPPED ? 0 : 1;
}

int Remove(const wchar_t* name) {
  Stop(name);
  Handles h;
  if (!Open(h, name, DELETE)) return ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : Fail(L"OpenService");
  return ::DeleteService(h.service) ? 0 : Fail(L"DeleteService");
}

int PrintState(const wchar_t* name) {
  Handles h;
  if (!Open(h, name, SERVICE_QUERY_STATUS)) return Fail(L"OpenService");
  std::wprintf(L"%lu\n", State(h.service));
  return 0;
}

bool SetString(const std::wstring& path, const wchar_t* name, const std::wstring& value, REGSAM view) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const LONG rc = ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

const wchar_t* const kSql = L"SOFTWARE\\Microsoft\\Microsoft SQL Server\\";

// The keys of a default instance as an engine setup leaves them: the
// instance list and version in the 64-bit view, the TCP port in the 32-bit
// view (where the product's setup writes and reads it).
// SQL Server 2005 names its instance folders MSSQL.1, MSSQL.2, ... (ID ".1");
// later versions MSSQL<version>.<instance> (ID "12" gives MSSQL12.MSSQLSERVER).
std::wstring InstanceFolder(const wchar_t* id) {
  return id[0] == L'.' ? std::wstring(L"MSSQL") + id : std::wstring(L"MSSQL") + id + L".MSSQLSERVER";
}

int Instance(const wchar_t* id, const wchar_t* port, const wchar_t* version) {
  const std::wstring folder = InstanceFolder(id);
  bool ok = true;
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    ok &= SetString(std::wstring(kSql) + L"Instance Names\\SQL", L"MSSQLSERVER", folder, view);
    ok &= SetString(std::wstring(kSql) + folder + L"\\MSSQLServer\\CurrentVersion", L"CurrentVersion", version, view);
  }
  ok &= SetString(std::wstring(kSql) + folder + L"\\MSSQLServer\\SuperSocketNetLib\\Tcp\\IPAll", L"TcpPort", port,
                  KEY_WOW64_32KEY);
  return ok ? 0 : Fail(L"RegSetValueEx");
}

int Uninstance(const wchar_t* id) {
  const std::wstring folder = InstanceFolder(id);
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    HKEY sql = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSql, 0, KEY_ALL_ACCESS | view, &sql) != ERROR_SUCCESS) continue;
    ::RegDeleteTreeW(sql, folder.c_str());
    ::RegDeleteTreeW(sql, L"Instance Names");
    ::RegCloseKey(sql);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring command = argv[1];
  const bool pending = argc > 3 && std::wstring(argv[argc - 1]) == L"--pending";
  if (command == L"service") {
    g_name = argv[2];
    g_pending = pending;
    SERVICE_TABLE_ENTRYW table[] = {{&g_name[0], ServiceMain}, {nullptr, nullptr}};
    return ::StartServiceCtrlDispatcherW(table) ? 0 : Fail(L"StartServiceCtrlDispatcher");
  }
  if (command == L"install" && argc >= 4) return Install(argv[2], argv[3], pending);
  if (command == L"start") return Start(argv[2]);
  if (command == L"stop") return Stop(argv[2]);
  if (command == L"remove") return Remove(argv[2]);
  if (command == L"state") return PrintState(argv[2]);
  if (command == L"instance" && argc >= 5) return Instance(argv[2], argv[3], argv[4]);
  if (command == L"uninstance") return Uninstance(argv[2]);
  return 2;
}
