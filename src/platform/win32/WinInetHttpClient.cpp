// HTTP for the downloads of the setup, through WinINet.
//
// Threads: the request is sent, and the body read, on a worker thread kept
// by the client that does nothing but WinINet; the caller waits for it with time-outs and
// runs its progress handler meanwhile, so sink and progress always run on
// the caller's thread and a window there keeps answering.
//
// WinINet is Internet Explorer's own library and present on every Windows
// the setup supports. It takes the proxy configured in Internet Explorer and
// pools kept-alive connections per session. Redirects are followed here, not
// by WinINet: Wine's WinINet follows a redirect loop for ever, so the limit
// (kHttpMaxRedirects, as curl and Windows' own WinINet have one) is ours.
// The requests bypass its cache in both directions: the setup compares the
// server's Last-Modified with its own files and must see the server's reply,
// and a package of hundreds of megabytes has no business in the cache.

#include "platform/win32/Win32Platform.h"

#include "platform/win32/Pieces.h"

#include <wininet.h>

#include <process.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

namespace corvalt {
namespace {

// A piece of the body handed to the sink; reads on a fast link ask for a
// whole piece: WinINet costs about half again as much per byte with 64 KiB
// reads as with 1 MiB ones.
constexpr DWORD kPieceSize = Piece::kSize;
// The smallest read of a body (see BodyReader), and how long a read is
// meant to take at the body's pace (less with a short speed-floor window).
constexpr DWORD kLeastRead = 1024;
constexpr DWORD kReadAimMs = 100;
// How often `progress` runs while the client waits for a reply.
constexpr DWORD kWaitProgressMs = 100;
// At most this long a new request waits for one given up on to leave WinINet.
constexpr DWORD kSettleMs = 3000;
// At most this long a job waits for the worker to finish the one before it
// (which has told its caller all it had to tell, or was given up on).
constexpr DWORD kWorkerHandoverMs = 200;

std::string MessageFromModule(HMODULE module, DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                       module, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result = length > 0 ? FromWide(text, length) : std::string();
  if (text != nullptr) ::LocalFree(text);
  return Trim(result);
}

// What the server said beyond the status, for ERROR_INTERNET_EXTENDED_ERROR.
std::string LastResponseInfo() {
  DWORD error = 0;
  DWORD length = 0;
  ::InternetGetLastResponseInfoW(&error, nullptr, &length);
  if (length == 0) return std::string();
  std::wstring text(length + 1, L'\0');
  if (!::InternetGetLastResponseInfoW(&error, &text[0], &length)) return std::string();
  return Trim(FromWide(text.data(), std::min<size_t>(length, text.size())));
}

// The text Windows has for the code: WinINet's own codes (12000 and up) live
// in wininet.dll's message table, the others in the system's.
std::string ErrorText(DWORD code) {
  std::string text;
  if (code >= INTERNET_ERROR_BASE && code <= INTERNET_ERROR_LAST) {
    text = MessageFromModule(::GetModuleHandleW(L"wininet.dll"), code);
    if (code == ERROR_INTERNET_EXTENDED_ERROR) {
      const std::string more = LastResponseInfo();
      if (!more.empty()) text = text.empty() ? more : text + " " + more;
    }
    if (text.empty()) text = "WinINet error " + std::to_string(code);
  } else {
    text = Trim(Win32ErrorText(code));
    if (text.empty()) text = "Windows error " + std::to_string(code);
  }
  return text;
}

[[noreturn]] void ThrowHttpError(DWORD code, int status) {
  // Wine's WinINet hands on the socket's code for a read time-out where
  // Windows reports its own.
  if (code == WSAETIMEDOUT) code = ERROR_INTERNET_TIMEOUT;
  throw HttpError(ErrorText(code), status);
}

// Spaces, controls and everything beyond ASCII go out as %XX of their UTF-8
// bytes, which is how servers read a file name such as "설치 파일.7z".
std::wstring EscapeObjectName(const std::wstring& object) { return ToWide(EscapeUrlPath(FromWide(object))); }

struct Target {
  std::wstring host;
  INTERNET_PORT port = INTERNET_DEFAULT_HTTP_PORT;
  std::wstring object;  // path and query
};

Target CrackUrl(const std::string& url) {
  const std::wstring wide = ToWide(url);
  URL_COMPONENTSW parts;
  ZeroMemory(&parts, sizeof(parts));
  parts.dwStructSize = sizeof(parts);
  // Non-zero lengths without buffers: the parts come back as pointers into `wide`.
  parts.dwSchemeLength = 1;
  parts.dwHostNameLength = 1;
  parts.dwUrlPathLength = 1;
  parts.dwExtraInfoLength = 1;
  if (!::InternetCrackUrlW(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    ThrowHttpError(::GetLastError(), 0);
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP) throw HttpError("Not an http:// address: " + url, 0);
  if (parts.lpszHostName == nullptr || parts.dwHostNameLength == 0) throw HttpError("No host in " + url, 0);
  Target target;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  if (parts.lpszUrlPath != nullptr) target.object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) target.object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.object.empty() || target.object[0] != L'/') target.object.insert(0, 1, L'/');
  target.object = EscapeObjectName(target.object);
  return target;
}

void SetTimeouts(HINTERNET handle, uint32_t connectTimeoutMs, uint32_t readTimeoutMs) {
  // 0 keeps WinINet's own value.
  DWORD connect = connectTimeoutMs;
  DWORD read = readTimeoutMs;
  if (connect != 0) ::InternetSetOptionW(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof(connect));
  if (read != 0) {
    ::InternetSetOptionW(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &read, sizeof(read));
    ::InternetSetOptionW(handle, INTERNET_OPTION_SEND_TIMEOUT, &read, sizeof(read));
  }
}

// A header as text; nullopt when the reply has none.
std::optional<std::wstring> QueryText(HINTERNET request, DWORD info) {
  std::vector<wchar_t> buffer(128);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    DWORD index = 0;
    if (::HttpQueryInfoW(request, info, buffer.data(), &bytes, &index)) {
      return std::wstring(buffer.data(), ::wcsnlen(buffer.data(), buffer.size()));
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    buffer.assign(bytes / sizeof(wchar_t) + 2, L'\0');  // `bytes` now holds the size needed
  }
  return std::nullopt;
}

// Read as text: the number may not fit in the 32 bits of HTTP_QUERY_FLAG_NUMBER.
std::optional<int64_t> ContentLength(HINTERNET request) {
  const std::optional<std::wstring> text = QueryText(request, HTTP_QUERY_CONTENT_LENGTH);
  if (!text) return std::nullopt;
  const std::string digits = Trim(FromWide(*text));
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// ---- HTTP dates
// Last-Modified is read from its text here rather than through WinINet's
// HTTP_QUERY_FLAG_SYSTEMTIME: Wine's WinINet (8.0) crashes on that call for
// the two older date forms every server may still send, for dates before
// 1970 and for text that is no date, and it reads an empty header as 1970.

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    const char y = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return i == a.size() && b[i] == '\0';
}

bool IsDayName(const std::string& word) {
  static const char* const kNames[] = {"Mon",    "Tue",     "Wed",       "Thu",      "Fri",    "Sat",      "Sun",
                                       "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  for (const char* name : kNames) {
    if (EqualsIgnoringCase(word, name)) return true;
  }
  return false;
}

int MonthNumber(const std::string& word) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    if (EqualsIgnoringCase(word, kMonths[i])) return i + 1;
  }
  return 0;
}

// A number of exactly `minDigits` to `maxDigits` decimal digits; -1 otherwise.
int Number(const std::string& text, size_t minDigits, size_t maxDigits) {
  if (text.size() < minDigits || text.size() > maxDigits) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::vector<std::string> Split(const std::string& text, const char* separators) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (std::strchr(separators, c) != nullptr) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

bool IsUtcZone(const std::string& zone) { return EqualsIgnoringCase(zone, "GMT") || EqualsIgnoringCase(zone, "UTC"); }

// Days since 1970-01-01 of a Gregorian date.
int64_t DaysSince1970(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  return era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear - 719468;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The three forms HTTP allows, all in UTC:
//   Sun, 06 Nov 1994 08:49:37 GMT    (the one servers send today)
//   Sunday, 06-Nov-94 08:49:37 GMT   (RFC 850)
//   Sun Nov  6 08:49:37 1994         (C's asctime)
std::optional<int64_t> ParseHttpDate(const std::string& text) {
  const std::vector<std::string> words = Split(text, " ,");
  int year = -1, month = 0, day = -1;
  std::string clock;
  // WinINet also takes the first form without its zone; so does this.
  const bool hasComma = text.find(',') != std::string::npos;
  if ((words.size() == 6 && hasComma && IsUtcZone(words[5])) || (words.size() == 5 && hasComma)) {
    day = Number(words[1], 1, 2);
    month = MonthNumber(words[2]);
    year = Number(words[3], 4, 4);
    clock = words[4];
  } else if (words.size() == 4 && hasComma && IsUtcZone(words[3])) {
    const std::vector<std::string> date = Split(words[1], "-");
    if (date.size() != 3) return std::nullopt;
    day = Number(date[0], 1, 2);
    month = MonthNumber(date[1]);
    year = Number(date[2], 2, 2);
    if (year >= 0) year += year < 70 ? 2000 : 1900;
    clock = words[2];
  } else if (words.size() == 5 && !hasComma) {
    month = MonthNumber(words[1]);
    day = Number(words[2], 1, 2);
    clock = words[3];
    year = Number(words[4], 4, 4);
  } else {
    return std::nullopt;
  }
  if (!IsDayName(words[0])) return std::nullopt;
  const std::vector<std::string> hms = Split(clock, ":");
  if (hms.size() != 3 || clock.size() != 8) return std::nullopt;
  const int hour = Number(hms[0], 2, 2);
  const int minute = Number(hms[1], 2, 2);
  const int second = Number(hms[2], 2, 2);
  static const int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1601 || month < 1 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 60) {
    return std::nullopt;
  }
  const int monthDays = kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  if (day > monthDays) return std::nullopt;
  // A leap second counts as the last second of its minute.
  return DaysSince1970(year, month, day) * 86400 + hour * 3600 + minute * 60 + std::min(second, 59);
}

std::optional<int64_t> LastModified(HINTERNET request) {
  const std::optional<std::wstring> text = QueryText(request, HTTP_QUERY_LAST_MODIFIED);
  if (!text) return std::nullopt;
  return ParseHttpDate(Trim(FromWide(*text)));
}

// ---- the connect guard
// INTERNET_OPTION_CONNECT_TIMEOUT alone cannot be relied on: Wine's WinINet
// ignores it and waits for the system's own TCP time-out (over two minutes
// on Linux), and Internet Explorer versions have differed in how they apply
// it. So HttpSendRequestW runs on a worker thread while the caller watches
// WinINet's status notifications: when no connection stands within the
// connect time-out (counted again from the start of connecting, so that
// resolving the name has a time-out of its own), the caller gives up,
// closes the request handle, which is how a blocking WinINet call is
// cancelled, and leaves the worker to finish on its own. Once connected,
// WinINet's receive time-out rules alone; a redirect to another server
// connects again within the same call, with only WinINet's own time-out.

// A thread that runs the client's WinINet jobs (sending a request, reading
// a body) one after the other: a thread costs tens of milliseconds to start
// under Wine on a busy PC, and a download makes three requests. A worker whose
// job is still running when the next one is due (a request given up on) is
// let go: it ends after that job, and a new worker takes the next.
class Worker {
 public:
  using Job = unsigned(__stdcall*)(void*);

  // A new worker; null when no thread could be made.
  static Worker* Start() {
    auto* worker = new Worker;
    if (worker->wake_ == nullptr || worker->idle_ == nullptr) {
      worker->Release();
      return nullptr;
    }
    worker->AddRef();  // the thread's
    const uintptr_t thread = ::_beginthreadex(nullptr, 0, Loop, worker, 0, nullptr);
    if (thread == 0) {
      worker->Release();
      worker->Release();
      return nullptr;
    }
    ::CloseHandle(reinterpret_cast<HANDLE>(thread));
    return worker;
  }
  // Waits at most `milliseconds` for the last job to return: true when it has.
  bool WaitIdle(DWORD milliseconds) const { return ::WaitForSingleObject(idle_, milliseconds) == WAIT_OBJECT_0; }
  // Hands an idle worker its next job.
  void Run(Job job, void* parameter) {
    ::ResetEvent(idle_);
    job_ = job;
    parameter_ = parameter;
    ::SetEvent(wake_);
  }
  // The owner lets go: the thread ends once its job (if any) returns.
  void Leave() {
    ::InterlockedExchange(&leaving_, 1);
    ::SetEvent(wake_);
    Release();
  }

 private:
  Worker() : wake_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)), idle_(::CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}
  ~Worker() {
    if (wake_ != nullptr) ::CloseHandle(wake_);
    if (idle_ != nullptr) ::CloseHandle(idle_);
  }
  void AddRef() { ::InterlockedIncrement(&refs_); }
  void Release() {
    if (::InterlockedDecrement(&refs_) == 0) delete this;
  }

  static unsigned __stdcall Loop(void* parameter) {
    auto* self = static_cast<Worker*>(parameter);
    for (;;) {
      ::WaitForSingleObject(self->wake_, INFINITE);
      const Job job = self->job_;
      self->job_ = nullptr;
      if (job != nullptr) job(self->parameter_);
      ::SetEvent(self->idle_);
      if (self->leaving_) break;
    }
    self->Release();
    return 0;
  }

  HANDLE wake_;  // auto-reset: a job is set, or the owner left
  HANDLE idle_;  // manual-reset: no job is running
  Job job_ = nullptr;
  void* parameter_ = nullptr;
  volatile LONG leaving_ = 0;
  volatile LONG refs_ = 1;
};

// Runs the job on the client's worker (`slot`), made on first use. One still
// busy a short while after its last job was due to end (a request given up
// on, a read left hanging) is let go and replaced. False when no thread could
// be made.
bool RunOnWorker(void*& slot, Worker::Job job, void* parameter) {
  auto* worker = static_cast<Worker*>(slot);
  if (worker != nullptr && !worker->WaitIdle(kWorkerHandoverMs)) {
    worker->Leave();
    worker = nullptr;
  }
  if (worker == nullptr) worker = Worker::Start();
  slot = worker;
  if (worker == nullptr) return false;
  worker->Run(job, parameter);
  return true;
}

// Closing a request whose body was not read to its end: Wine's WinINet
// (8.0) first reads whatever of the body has arrived and keeps arriving
// without a pause (to keep the connection), in the thread whose release of
// the handle is the last; from a server that sends faster than that, this
// is the whole body. So such a request is closed on a thread of its own,
// never the caller's, which goes on at once. Its connection handle goes with
// it, since closing the parent closes the request too.
struct Closing {
  HINTERNET request;
  HINTERNET connection;
};

unsigned __stdcall CloseOnItsOwn(void* parameter) {
  auto* closing = static_cast<Closing*>(parameter);
  if (closing->request != nullptr) ::InternetCloseHandle(closing->request);
  if (closing->connection != nullptr) ::InternetCloseHandle(closing->connection);
  delete closing;
  return 0;
}

void CloseElsewhere(HINTERNET request, HINTERNET connection) {
  auto* closing = new Closing{request, connection};
  const uintptr_t thread = ::_beginthreadex(nullptr, 0, CloseOnItsOwn, closing, 0, nullptr);
  if (thread != 0) {
    ::CloseHandle(reinterpret_cast<HANDLE>(thread));
    return;
  }
  CloseOnItsOwn(closing);  // no thread to be had: here, then
}

enum Phase : LONG { kStarting = 0, kConnecting = 1, kConnected = 2 };

// The handles of one request and what the guard needs, shared by the caller
// and the worker thread; the last one to let go closes the handles.
class RequestState {
 public:
  RequestState()
      : progressed(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        finished(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  RequestState(const RequestState&) = delete;
  RequestState& operator=(const RequestState&) = delete;

  void AddRef() { ::InterlockedIncrement(&refs_); }
  void Release() {
    if (::InterlockedDecrement(&refs_) == 0) delete this;
  }
  void Advance(Phase reached) {
    if (phase < reached) ::InterlockedExchange(&phase, reached);
    if (progressed != nullptr) ::SetEvent(progressed);
  }

  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;  // null once the caller has closed it
  HINTERNET sending = nullptr;  // the request as handed to the worker
  HANDLE progressed;  // auto-reset: the phase moved on
  HANDLE finished;    // manual-reset: HttpSendRequestW returned
  volatile LONG phase = kStarting;
  BOOL sent = FALSE;
  DWORD error = 0;

 private:
  ~RequestState() {
    if (request != nullptr) {
      ::InternetSetStatusCallbackW(request, nullptr);
      ::InternetCloseHandle(request);
    }
    if (connection != nullptr) ::InternetCloseHandle(connection);
    if (progressed != nullptr) ::CloseHandle(progressed);
    if (finished != nullptr) ::CloseHandle(finished);
  }

  volatile LONG refs_ = 1;
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, void*, DWORD) {
  auto* state = reinterpret_cast<RequestState*>(context);
  if (state == nullptr) return;
  switch (status) {
    case INTERNET_STATUS_CONNECTING_TO_SERVER:
      state->Advance(kConnecting);
      break;
    // A kept-alive connection is reused without connecting: sending tells as well.
    case INTERNET_STATUS_CONNECTED_TO_SERVER:
    case INTERNET_STATUS_SENDING_REQUEST:
    case INTERNET_STATUS_REQUEST_SENT:
    case INTERNET_STATUS_RECEIVING_RESPONSE:
      state->Advance(kConnected);
      break;
    default:
      break;
  }
}

unsigned __stdcall SendOnWorker(void* parameter) {
  auto* state = static_cast<RequestState*>(parameter);
  state->sent = ::HttpSendRequestW(state->sending, nullptr, 0, nullptr, 0);
  state->error = state->sent ? 0 : ::GetLastError();
  ::SetEvent(state->finished);
  state->Release();
  return 0;
}

// Lets go of the caller's share of the state on every way out, also when a
// sink or a progress handler throws in the middle of a body.
class StateHolder {
 public:
  StateHolder() : state_(new RequestState) {}
  ~StateHolder() { state_->Release(); }
  StateHolder(const StateHolder&) = delete;
  StateHolder& operator=(const StateHolder&) = delete;
  RequestState* operator->() const { return state_; }
  RequestState* get() const { return state_; }
  // Lets go of this request's handles and starts a new request (after a redirect).
  void Reset() {
    state_->Release();
    state_ = new RequestState;
  }

 private:
  RequestState* state_;
};

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A header's text as sent; empty when the reply has none.
std::string HeaderText(HINTERNET request, DWORD info) {
  const std::optional<std::wstring> text = QueryText(request, info);
  return text ? Trim(FromWide(*text)) : std::string();
}

// Why a 206 does not continue the file asked for; empty when it does.
std::string PartialProblem(HINTERNET request, const HttpRange& range) {
  return PartialReplyProblem(range, HeaderText(request, HTTP_QUERY_CONTENT_RANGE), HeaderText(request, HTTP_QUERY_ETAG),
                             HeaderText(request, HTTP_QUERY_LAST_MODIFIED));
}

// The address a Location leads to, taken relative to the address that sent it.
std::string CombineUrl(const std::string& base, const std::string& location) {
  const std::wstring wbase = ToWide(base);
  const std::wstring wlocation = ToWide(location);
  std::vector<wchar_t> buffer(wbase.size() + wlocation.size() + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD length = static_cast<DWORD>(buffer.size());
    if (::InternetCombineUrlW(wbase.c_str(), wlocation.c_str(), buffer.data(), &length, ICU_NO_ENCODE)) {
      return FromWide(std::wstring(buffer.data(), ::wcsnlen(buffer.data(), buffer.size())));
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    buffer.assign(length + 2, L'\0');
  }
  ThrowHttpError(::GetLastError(), 0);
}

// One request with its redirects: handles opened, the request sent, the
// final reply's status read. Anything but 200 (or a 206 that continues the
// file asked for, see HttpRange) raises here, before any body is read.
class Exchange {
 public:
  Exchange(HINTERNET session, std::vector<void*>& abandoned, void*& worker, const wchar_t* verb,
           const std::string& url, uint32_t connectTimeoutMs, uint32_t readTimeoutMs,
           const IHttpClient::Progress& progress, HttpRange* range = nullptr)
      : progress_(progress), abandoned_(abandoned), worker_(worker), withBody_(std::wcscmp(verb, L"HEAD") != 0) {
    if (range != nullptr) range->partial = false;
    std::string current = url;
    for (int redirects = 0;; ++redirects) {
      target_ = CrackUrl(current);
      if (state_->progressed == nullptr || state_->finished == nullptr) ThrowHttpError(::GetLastError(), 0);
      Open(session, verb, connectTimeoutMs, readTimeoutMs);
      if (range != nullptr) AskForRange(*range);
      Send(connectTimeoutMs, readTimeoutMs);
      DWORD status = 0;
      DWORD bytes = sizeof(status);
      DWORD index = 0;
      if (!::HttpQueryInfoW(request(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &bytes, &index)) {
        ThrowHttpError(::GetLastError(), 0);
      }
      status_ = static_cast<int>(status);
      if (!IsRedirect(status_)) break;
      const std::optional<std::wstring> location = QueryText(request(), HTTP_QUERY_LOCATION);
      if (!location || Trim(FromWide(*location)).empty()) throw HttpError(StatusMessage() + " (Location 없음)", status_);
      if (redirects == kHttpMaxRedirects) {
        throw HttpError(StatusMessage() + ": 리디렉션이 " + std::to_string(kHttpMaxRedirects) + "번을 넘습니다",
                        status_);
      }
      current = CombineUrl(current, Trim(FromWide(*location)));
      state_.Reset();
    }
    if (status_ == 200) return;
    if (status_ != 206 || range == nullptr) throw HttpError(StatusMessage(), status_);
    const std::string problem = PartialProblem(request(), *range);
    if (!problem.empty()) throw HttpError(problem, status_);
    range->partial = true;
  }
  HINTERNET request() const { return state_->request; }
  RequestState* state() const { return state_.get(); }
  int status() const { return status_; }

  // Gives up on a request whose reply is in but whose body was not read to
  // its end: both its handles are closed on a thread of their own (see
  // CloseElsewhere). A reader still inside a WinINet call keeps the request
  // alive until that call returns.
  void AbandonBody() {
    RequestState* state = state_.get();
    HINTERNET request = state->request;
    HINTERNET connection = state->connection;
    if (request == nullptr) return;
    state->request = nullptr;
    state->connection = nullptr;
    ::InternetSetStatusCallbackW(request, nullptr);
    CloseElsewhere(request, connection);
  }

  // Gives up on the request: closing its handle ends a blocking WinINet call
  // where WinINet allows that; a worker lets go of the state when it returns.
  // A request that may have a body is closed on a thread of its own (see
  // CloseElsewhere): its reply may have come in since the caller last
  // looked, and then this close, the last, would read the body on.
  void Abandon() {
    RequestState* state = state_.get();
    HINTERNET request = state->request;
    if (request == nullptr) return;
    state->request = nullptr;
    ::InternetSetStatusCallbackW(request, nullptr);
    if (withBody_) CloseElsewhere(request, nullptr);
    else ::InternetCloseHandle(request);
    // A worker still inside HttpSendRequestW: the next request waits for it.
    if (state->sending != nullptr && ::WaitForSingleObject(state->finished, 0) != WAIT_OBJECT_0) {
      state->AddRef();
      abandoned_.push_back(state);
    }
  }

 private:
  std::string StatusMessage() {
    std::string message = "HTTP " + std::to_string(status_);
    if (const auto text = QueryText(request(), HTTP_QUERY_STATUS_TEXT)) {
      const std::string reason = Trim(FromWide(*text));
      if (!reason.empty()) message += " " + reason;
    }
    return message;
  }

  void Open(HINTERNET session, const wchar_t* verb, uint32_t connectTimeoutMs, uint32_t readTimeoutMs) {
    state_->connection = ::InternetConnectW(session, target_.host.c_str(), target_.port, nullptr, nullptr,
                                            INTERNET_SERVICE_HTTP, 0, 0);
    if (state_->connection == nullptr) ThrowHttpError(::GetLastError(), 0);
    // Set on the connection as well: WinINet hands its options on to the
    // requests made from it.
    SetTimeouts(state_->connection, connectTimeoutMs, readTimeoutMs);
    const wchar_t* acceptTypes[] = {L"*/*", nullptr};
    // No cookies, as the libcurl client keeps none: the update server sets
    // none, and WinINet would look them up in its cache for every request.
    const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI |
                        INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES;
    // The state is the context of the status notifications.
    state_->request = ::HttpOpenRequestW(state_->connection, verb, target_.object.c_str(), nullptr, nullptr,
                                         acceptTypes, flags, reinterpret_cast<DWORD_PTR>(state_.get()));
    if (state_->request == nullptr) ThrowHttpError(::GetLastError(), 0);
    SetTimeouts(state_->request, connectTimeoutMs, readTimeoutMs);
  }

  void AskForRange(const HttpRange& range) {
    std::string headers = "Range: bytes=" + std::to_string(range.from) + "-\r\n";
    if (!range.validator.empty()) headers += "If-Range: " + range.validator + "\r\n";
    const std::wstring wide = ToWide(headers);
    if (!::HttpAddRequestHeadersW(request(), wide.c_str(), static_cast<DWORD>(wide.size()),
                                  HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
      ThrowHttpError(::GetLastError(), 0);
    }
  }

  // Runs the caller's progress while waiting; an exception of it abandons the request.
  void ReportWaiting() {
    if (!progress_) return;
    try {
      progress_(0);
    } catch (...) {
      Abandon();
      throw;
    }
  }

  void Send(uint32_t connectTimeoutMs, uint32_t readTimeoutMs) {
    RequestState* state = state_.get();
    bool guarded = ::InternetSetStatusCallbackW(state->request, OnStatus) != INTERNET_INVALID_STATUS_CALLBACK;
    if (guarded) {
      state->sending = state->request;
      state->AddRef();  // the worker's
      if (!RunOnWorker(worker_, SendOnWorker, state)) {
        state->Release();
        guarded = false;
      }
    }
    if (!guarded) {
      if (!::HttpSendRequestW(state->request, nullptr, 0, nullptr, 0)) ThrowHttpError(::GetLastError(), 0);
      return;
    }

    // Never an unbounded wait: the caller's progress runs every kWaitProgressMs
    // (the window keeps answering), the connect time-out bounds connecting and,
    // once connected, the read time-out bounds the wait for the reply should
    // WinINet's own receive time-out not end it.
    DWORD start = ::GetTickCount();
    DWORD lastReport = start;
    bool connectingSeen = false;
    bool connectedSeen = false;
    for (;;) {
      const DWORD now = ::GetTickCount();
      if (state->phase == kConnecting && !connectingSeen) {
        connectingSeen = true;
        start = now;
      }
      if (state->phase >= kConnected && !connectedSeen) {
        connectedSeen = true;
        start = now;
      }
      const DWORD limit = connectedSeen ? (readTimeoutMs != 0 ? readTimeoutMs + 1000 : INFINITE)
                                        : (connectTimeoutMs != 0 ? connectTimeoutMs : INFINITE);
      const DWORD elapsed = now - start;
      if (limit != INFINITE && elapsed >= limit) {
        Abandon();
        ThrowHttpError(ERROR_INTERNET_TIMEOUT, 0);
      }
      if (now - lastReport >= kWaitProgressMs) {
        lastReport = now;
        ReportWaiting();
      }
      DWORD wait = kWaitProgressMs;
      if (limit != INFINITE) wait = std::min<DWORD>(wait, limit - elapsed);
      HANDLE events[] = {state->finished, state->progressed};
      const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, wait);
      if (woke == WAIT_OBJECT_0) break;
      if (woke == WAIT_FAILED) {
        Abandon();
        ThrowHttpError(::GetLastError(), 0);
      }
    }
    if (!state->sent) ThrowHttpError(state->error, 0);
  }

  const IHttpClient::Progress& progress_;
  std::vector<void*>& abandoned_;
  void*& worker_;
  Target target_;
  StateHolder state_;
  int status_ = 0;
  bool withBody_;  // a GET: its reply has a body
};

// The body, read on a worker thread one piece ahead of the caller: the caller
// hashes and writes a piece while WinINet receives the next, and while it
// waits for a piece its progress keeps running (the window stays usable
// during a stalled transfer). Two slots of kPieceSize change hands through
// events; the reader is shared with the worker, the last one out frees it.
//
// InternetReadFile returns only once it has all it was asked for (or the
// body ended): a read of a whole piece from a body that comes slowly but
// steadily would show nothing for minutes. So a piece is filled by reads
// sized to the pace of the body, each meant to take about `aimMs`: from
// kLeastRead, at most doubling from one read to the next, up to a whole
// piece on a fast link (where that costs nothing). Each read's bytes count
// as soon as it returns (Arrived), which the caller's speed watch reads
// while it waits. (InternetQueryDataAvailable would tell what has arrived,
// but tells at most 8 KiB under Wine, and reads of that size cost about
// eight times the whole-piece reads there.) The reads stop at `allowance`
// bytes (-1: no limit).
class BodyReader {
 public:
  BodyReader(RequestState* state, int64_t allowance, DWORD aimMs)
      : state_(state), request_(state->request), allowance_(allowance), aimMs_(aimMs) {
    state_->AddRef();
    for (int slot = 0; slot < 2; ++slot) {
      free_[slot] = ::CreateEventW(nullptr, FALSE, TRUE, nullptr);
      filled_[slot] = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
  }
  BodyReader(const BodyReader&) = delete;
  BodyReader& operator=(const BodyReader&) = delete;

  bool Ready() const { return free_[0] && free_[1] && filled_[0] && filled_[1]; }
  // Starts the reading on the client's worker; false when no thread could be made.
  bool Start(void*& worker) {
    ::InterlockedIncrement(&refs_);  // the worker's
    if (!RunOnWorker(worker, Run, this)) {
      ::InterlockedDecrement(&refs_);
      return false;
    }
    return true;
  }
  // Waits for the next piece at most `milliseconds`: WAIT_OBJECT_0 when it is in.
  DWORD Wait(int slot, DWORD milliseconds) { return ::WaitForSingleObject(filled_[slot], milliseconds); }
  const char* Data(int slot) const { return piece_[slot].data(); }
  DWORD Size(int slot) const { return got_[slot]; }
  DWORD Error(int slot) const { return error_[slot]; }
  bool Failed(int slot) const { return !ok_[slot]; }
  // Body bytes received so far, counted as they come (modulo 2^32).
  DWORD Arrived() const { return static_cast<DWORD>(::InterlockedCompareExchange(&arrived_, 0, 0)); }
  void Done(int slot) { ::SetEvent(free_[slot]); }
  // The caller leaves: the worker stops after its current read (the caller
  // closes the request to end a read that hangs).
  void Stop() {
    stop_ = 1;
    ::SetEvent(free_[0]);
    ::SetEvent(free_[1]);
  }
  void Release() {
    if (::InterlockedDecrement(&refs_) == 0) delete this;
  }

 private:
  ~BodyReader() {
    for (int slot = 0; slot < 2; ++slot) {
      if (free_[slot]) ::CloseHandle(free_[slot]);
      if (filled_[slot]) ::CloseHandle(filled_[slot]);
    }
    state_->Release();
  }

  static unsigned __stdcall Run(void* parameter) {
    auto* self = static_cast<BodyReader*>(parameter);
    for (int slot = 0;; slot ^= 1) {
      ::WaitForSingleObject(self->free_[slot], INFINITE);
      if (self->stop_) break;
      const bool more = self->Fill(slot);
      ::SetEvent(self->filled_[slot]);
      if (!more) break;
    }
    self->Release();
    return 0;
  }

  // Fills the slot with the body's next bytes: a full piece, or less where
  // the body ends, a read fails or the allowance runs out. Bytes read before
  // a failure or the end still go out as a piece of their own; the failure
  // or the end follows in the next slot. False when no further slot follows.
  bool Fill(int slot) {
    char* data = piece_[slot].data();
    DWORD want = kPieceSize;
    if (allowance_ >= 0) want = static_cast<DWORD>(std::min<int64_t>(want, allowance_));
    DWORD filled = 0;
    while (filled < want && !ended_ && pendingError_ == 0) {
      if (stop_) break;  // the caller has gone and may have closed the request
      const DWORD ask = std::min(readSize_, want - filled);
      const DWORD start = ::GetTickCount();
      DWORD got = 0;
      if (!::InternetReadFile(request_, data + filled, ask, &got)) {
        pendingError_ = ::GetLastError();
        break;
      }
      if (got == 0) {
        ended_ = true;
        break;
      }
      filled += got;
      ::InterlockedExchangeAdd(&arrived_, static_cast<LONG>(got));
      // The next read: what this pace brings in `aimMs`, at most twice this one.
      const DWORD took = std::max<DWORD>(::GetTickCount() - start, 1);
      const uint64_t paced = static_cast<uint64_t>(got) * aimMs_ / took;
      readSize_ = static_cast<DWORD>(
          std::max<uint64_t>(kLeastRead, std::min<uint64_t>({paced, 2ull * readSize_, kPieceSize})));
    }
    if (allowance_ >= 0) {
      allowance_ -= filled;
      if (allowance_ == 0) ended_ = true;  // no more is read: the caller finds what came too much
    }
    got_[slot] = filled;
    ok_[slot] = filled > 0 || pendingError_ == 0;
    error_[slot] = filled > 0 ? 0 : pendingError_;
    return filled > 0 && !stop_;
  }

  RequestState* state_;
  HINTERNET request_;
  int64_t allowance_;     // bytes the reads may still take; -1: no limit
  DWORD aimMs_;           // how long a read is meant to take
  DWORD readSize_ = kLeastRead;  // of the next read
  bool ended_ = false;    // the body ended (or the allowance ran out)
  DWORD pendingError_ = 0;  // a read failed after bytes that still went out
  mutable volatile LONG arrived_ = 0;
  HANDLE free_[2] = {nullptr, nullptr};
  HANDLE filled_[2] = {nullptr, nullptr};
  Piece piece_[2];
  DWORD got_[2] = {0, 0};
  DWORD error_[2] = {0, 0};
  bool ok_[2] = {false, false};
  volatile LONG stop_ = 0;
  volatile LONG refs_ = 1;
};

}  // namespace

WinInetHttpClient::WinInetHttpClient() : session_(nullptr), openError_(0), worker_(nullptr) {
  // PRECONFIG: the proxy settings of Internet Explorer (the registry's), as
  // every other program on the PC uses them.
  session_ = ::InternetOpenW(L"CorvaltPOS Setup", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (session_ == nullptr) openError_ = ::GetLastError();
}

std::unique_ptr<IHttpClient> WinInetHttpClient::NewClient() const {
  auto client = std::make_unique<WinInetHttpClient>();
  client->SetSpeedFloor(speedFloor_);
  return client;
}

WinInetHttpClient::~WinInetHttpClient() {
  if (worker_ != nullptr) static_cast<Worker*>(worker_)->Leave();
  for (void* state : abandoned_) static_cast<RequestState*>(state)->Release();
  if (session_ != nullptr) ::InternetCloseHandle(session_);
}

// Seen under Wine: a request started while one given up on is still sending
// on its worker can fail with an invalid handle. The one given up on ends by
// WinINet's own receive time-out soon after; until then the new one waits.
void WinInetHttpClient::SettleAbandoned(const Progress& progress, uint32_t boundMs) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    for (auto it = abandoned_.begin(); it != abandoned_.end();) {
      auto* state = static_cast<RequestState*>(*it);
      if (::WaitForSingleObject(state->finished, 0) == WAIT_OBJECT_0) {
        state->Release();
        it = abandoned_.erase(it);
      } else {
        ++it;
      }
    }
    if (abandoned_.empty() || ::GetTickCount() - start >= boundMs) return;
    ::WaitForSingleObject(static_cast<RequestState*>(abandoned_.front())->finished, kWaitProgressMs);
    if (progress) progress(0);
  }
}

HttpHeadReply WinInetHttpClient::Head(const std::string& url, uint32_t connectTimeoutMs, uint32_t readTimeoutMs,
                                      const Progress& progress) {
  if (session_ == nullptr) ThrowHttpError(openError_, 0);
  SettleAbandoned(progress, kSettleMs);
  Exchange exchange(session_, abandoned_, worker_, L"HEAD", url, connectTimeoutMs, readTimeoutMs, progress);
  HttpHeadReply reply;
  reply.status = exchange.status();
  reply.contentLength = ContentLength(exchange.request());
  reply.lastModified = LastModified(exchange.request());
  if (const auto text = QueryText(exchange.request(), HTTP_QUERY_LAST_MODIFIED)) {
    reply.lastModifiedText = Trim(FromWide(*text));
  }
  if (const auto text = QueryText(exchange.request(), HTTP_QUERY_ETAG)) {
    const std::string etag = Trim(FromWide(*text));
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') reply.etag = etag;  // W/"..." is weak
  }
  if (progress) progress(0);
  return reply;
}

HttpGetReply WinInetHttpClient::Get(const std::string& url, uint32_t connectTimeoutMs, uint32_t readTimeoutMs,
                                    const Sink& sink, const Progress& progress, HttpRange* range,
                                    int64_t fileLength) {
  if (session_ == nullptr) ThrowHttpError(openError_, 0);
  SettleAbandoned(progress, kSettleMs);
  Exchange exchange(session_, abandoned_, worker_, L"GET", url, connectTimeoutMs, readTimeoutMs, progress, range);
  HttpGetReply reply;
  reply.status = exchange.status();
  reply.contentLength = ContentLength(exchange.request());
  const int64_t from = range != nullptr && range->partial ? range->from : 0;
  // WinINet is not asked to decode: an encoded body is not the file's bytes.
  std::string refusal = ContentEncodingProblem(HeaderText(exchange.request(), HTTP_QUERY_CONTENT_ENCODING));
  if (refusal.empty())
    refusal = ContentLengthProblem(fileLength, from, HeaderText(exchange.request(), HTTP_QUERY_CONTENT_LENGTH));
  if (!refusal.empty()) {
    if (range != nullptr) range->partial = false;
    exchange.AbandonBody();
    throw HttpError(refusal, reply.status);
  }

  // Reads meant to take less than an eighth of the floor's window; a body
  // that runs on is read one byte past the file's end, no further.
  const DWORD aimMs = speedFloor_.bytesPerSecond != 0 && speedFloor_.windowMs != 0
                          ? std::max<DWORD>(1, std::min<DWORD>(kReadAimMs, speedFloor_.windowMs / 8))
                          : kReadAimMs;
  BodyReader* reader = new BodyReader(exchange.state(), fileLength >= 0 ? fileLength - from + 1 : -1, aimMs);
  if (!reader->Ready() || !reader->Start(worker_)) {
    const DWORD error = ::GetLastError();
    reader->Release();
    ThrowHttpError(error, reply.status);
  }
  // On every way out: the worker told to stop; a body not read to its end
  // is closed elsewhere, which also ends a read that hangs where WinINet
  // allows that.
  struct Leave {
    BodyReader* reader;
    Exchange& exchange;
    bool finished = false;
    ~Leave() {
      reader->Stop();
      if (!finished) exchange.AbandonBody();
      reader->Release();
    }
  } leave{reader, exchange};
  // WinINet's receive time-out ends a silent read; this bounds the wait
  // should it not.
  const DWORD limit = readTimeoutMs != 0 ? readTimeoutMs + 1000 : INFINITE;
  // The pace of the body, by the bytes as each read returns them (not as
  // whole pieces reach the sink), checked also while the reader waits in
  // WinINet. The first window starts with the body, not with its first
  // counted byte: a read shows its bytes only once it is complete, and a
  // body that trickles from the start might never complete one.
  HttpSpeedWatch speed(speedFloor_);
  speed.Start(0, ::GetTickCount());
  int64_t arrived = 0;
  DWORD arrivedSeen = 0;
  auto checkPace = [&] {
    const DWORD now = reader->Arrived();
    arrived += static_cast<DWORD>(now - arrivedSeen);
    arrivedSeen = now;
    const std::string slow = speed.Check(arrived, ::GetTickCount());
    if (!slow.empty()) throw HttpError(slow, reply.status);
  };
  for (int slot = 0;; slot ^= 1) {
    const DWORD start = ::GetTickCount();
    for (;;) {
      const DWORD woke = reader->Wait(slot, kWaitProgressMs);
      if (woke == WAIT_OBJECT_0) break;
      if (woke == WAIT_FAILED) ThrowHttpError(::GetLastError(), reply.status);
      if (limit != INFINITE && ::GetTickCount() - start >= limit) ThrowHttpError(ERROR_INTERNET_TIMEOUT, reply.status);
      checkPace();
      if (progress) progress(reply.received);
    }
    if (reader->Failed(slot)) ThrowHttpError(reader->Error(slot), reply.status);
    const DWORD got = reader->Size(slot);
    if (got == 0) break;  // the end of the body
    if (sink) sink(reader->Data(slot), got);
    reply.received += got;
    const std::string overrun = BodyOverrunProblem(fileLength, from, reply.received);
    if (!overrun.empty()) throw HttpError(overrun, reply.status);
    reader->Done(slot);
    checkPace();
    if (progress) progress(reply.received);
  }
  leave.finished = true;
  if (reply.contentLength && reply.received != *reply.contentLength) {
    throw HttpError("The connection ended after " + std::to_string(reply.received) + " of " +
                        std::to_string(*reply.contentLength) + " announced bytes",
                    reply.status);
  }
  return reply;
}

}  // namespace corvalt
