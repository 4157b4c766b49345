// HTTP for the downloads of the setup, through WinINet.
//
// WinINet is Internet Explorer's own library and present on every Windows
// the setup supports. It takes the proxy configured in Internet Explorer,
// follows redirects by itself and pools kept-alive connections per session.
// The requests bypass its cache in both directions: the setup compares the
// server's Last-Modified with its own files and must see the server's reply,
// and a package of hundreds of megabytes has no business in the cache.

#include "platform/win32/Win32Platform.h"

#include <wininet.h>

#include <algorithm>
#include <cwchar>
#include <vector>

namespace corvalt {
namespace {

constexpr DWORD kPieceSize = 64 * 1024;

// Closes a WinINet handle on every way out, also when a sink or a progress
// handler throws in the middle of a body.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  ~InternetHandle() {
    if (handle_ != nullptr) ::InternetCloseHandle(handle_);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET get() const { return handle_; }

 private:
  HINTERNET handle_;
};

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

[[noreturn]] void ThrowHttpError(DWORD code, int status) { throw HttpError(ErrorText(code), status); }

// Characters that cannot stand in a request line as they are: spaces,
// controls and everything beyond ASCII go out as %XX of their UTF-8 bytes,
// which is how servers read a file name such as "설치 파일.7z".
std::wstring EscapeObjectName(const std::wstring& object) {
  const std::string utf8 = FromWide(object);
  static const char kHex[] = "0123456789ABCDEF";
  std::wstring escaped;
  for (unsigned char c : utf8) {
    if (c <= 0x20 || c >= 0x7F) {
      escaped += L'%';
      escaped += static_cast<wchar_t>(kHex[c >> 4]);
      escaped += static_cast<wchar_t>(kHex[c & 0x0F]);
    } else {
      escaped += static_cast<wchar_t>(c);
    }
  }
  return escaped;
}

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

std::optional<int64_t> LastModified(HINTERNET request) {
  if (!QueryText(request, HTTP_QUERY_LAST_MODIFIED)) return std::nullopt;
  SYSTEMTIME time;
  ZeroMemory(&time, sizeof(time));
  DWORD bytes = sizeof(time);
  DWORD index = 0;
  if (!::HttpQueryInfoW(request, HTTP_QUERY_LAST_MODIFIED | HTTP_QUERY_FLAG_SYSTEMTIME, &time, &bytes, &index)) {
    return std::nullopt;
  }
  // WinINet gives UTC; a date it could not read comes back as a zero or
  // otherwise impossible SYSTEMTIME, which SystemTimeToFileTime refuses.
  FILETIME fileTime;
  if (!::SystemTimeToFileTime(&time, &fileTime)) return std::nullopt;
  return FileTimeToUnixTime(fileTime);
}

// One request: the connection and request handles, sent, its reply's status
// read. A status of 400 or more raises here, before any body is read.
class Exchange {
 public:
  Exchange(HINTERNET session, const wchar_t* verb, const std::string& url, uint32_t connectTimeoutMs,
           uint32_t readTimeoutMs)
      : target_(CrackUrl(url)),
        connection_(::InternetConnectW(session, target_.host.c_str(), target_.port, nullptr, nullptr,
                                       INTERNET_SERVICE_HTTP, 0, 0)),
        request_(OpenRequest(verb, connectTimeoutMs, readTimeoutMs)) {
    if (!::HttpSendRequestW(request_.get(), nullptr, 0, nullptr, 0)) ThrowHttpError(::GetLastError(), 0);
    DWORD status = 0;
    DWORD bytes = sizeof(status);
    DWORD index = 0;
    if (!::HttpQueryInfoW(request_.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &bytes,
                          &index)) {
      ThrowHttpError(::GetLastError(), 0);
    }
    status_ = static_cast<int>(status);
    if (status_ >= 400) {
      std::string message = "HTTP " + std::to_string(status_);
      if (const auto text = QueryText(request_.get(), HTTP_QUERY_STATUS_TEXT)) {
        const std::string reason = Trim(FromWide(*text));
        if (!reason.empty()) message += " " + reason;
      }
      throw HttpError(message, status_);
    }
  }

  HINTERNET request() const { return request_.get(); }
  int status() const { return status_; }

 private:
  HINTERNET OpenRequest(const wchar_t* verb, uint32_t connectTimeoutMs, uint32_t readTimeoutMs) {
    if (connection_.get() == nullptr) ThrowHttpError(::GetLastError(), 0);
    // Set on the connection as well: WinINet hands its options on to the
    // requests made from it, and the connect happens inside HttpSendRequestW.
    SetTimeouts(connection_.get(), connectTimeoutMs, readTimeoutMs);
    const wchar_t* acceptTypes[] = {L"*/*", nullptr};
    const DWORD flags =
        INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI | INTERNET_FLAG_PRAGMA_NOCACHE;
    HINTERNET request = ::HttpOpenRequestW(connection_.get(), verb, target_.object.c_str(), nullptr, nullptr,
                                           acceptTypes, flags, 0);
    if (request == nullptr) ThrowHttpError(::GetLastError(), 0);
    SetTimeouts(request, connectTimeoutMs, readTimeoutMs);
    return request;
  }

  Target target_;
  InternetHandle connection_;
  InternetHandle request_;
  int status_ = 0;
};

}  // namespace

WinInetHttpClient::WinInetHttpClient() : session_(nullptr), openError_(0) {
  // PRECONFIG: the proxy settings of Internet Explorer (the registry's), as
  // every other program on the PC uses them.
  session_ = ::InternetOpenW(L"CorvaltPOS Setup", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (session_ == nullptr) openError_ = ::GetLastError();
}

WinInetHttpClient::~WinInetHttpClient() {
  if (session_ != nullptr) ::InternetCloseHandle(session_);
}

HttpHeadReply WinInetHttpClient::Head(const std::string& url, uint32_t connectTimeoutMs, uint32_t readTimeoutMs,
                                      const Progress& progress) {
  if (session_ == nullptr) ThrowHttpError(openError_, 0);
  Exchange exchange(session_, L"HEAD", url, connectTimeoutMs, readTimeoutMs);
  HttpHeadReply reply;
  reply.status = exchange.status();
  reply.contentLength = ContentLength(exchange.request());
  reply.lastModified = LastModified(exchange.request());
  if (progress) progress(0);
  return reply;
}

HttpGetReply WinInetHttpClient::Get(const std::string& url, uint32_t connectTimeoutMs, uint32_t readTimeoutMs,
                                    const Sink& sink, const Progress& progress) {
  if (session_ == nullptr) ThrowHttpError(openError_, 0);
  Exchange exchange(session_, L"GET", url, connectTimeoutMs, readTimeoutMs);
  HttpGetReply reply;
  reply.status = exchange.status();
  reply.contentLength = ContentLength(exchange.request());

  std::vector<char> piece(kPieceSize);
  for (;;) {
    DWORD got = 0;
    if (!::InternetReadFile(exchange.request(), piece.data(), kPieceSize, &got)) {
      ThrowHttpError(::GetLastError(), reply.status);
    }
    if (got == 0) break;  // the end of the body
    if (sink) sink(piece.data(), got);
    reply.received += got;
    if (progress) progress(reply.received);
  }
  if (reply.contentLength && reply.received != *reply.contentLength) {
    throw HttpError("The connection ended after " + std::to_string(reply.received) + " of " +
                        std::to_string(*reply.contentLength) + " announced bytes",
                    reply.status);
  }
  return reply;
}

}  // namespace corvalt
