// A real HTTP client for the Linux build, on libcurl: the unit tests run the
// download logic against a local server with it, and the download benchmark
// measures it.
//
// Time-outs: the connect time-out bounds the TCP connect; once connected, the
// read time-out is "no byte of the reply for that long", checked ten times a
// second. 0 leaves either unbounded (libcurl's own 300 s for the connect).
//
// `progress` runs after every piece of the body handed to the sink, with the
// bytes received so far, and every quarter second while the transfer waits
// for data, so that a window can keep its message loop going. An
// exception out of the sink or of `progress` aborts the transfer and reaches
// the caller of Head/Get unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"

namespace corvalt::sim {

class CurlHttpClient : public IHttpClient {
 public:
  CurlHttpClient();
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  HttpHeadReply Head(const std::string& url, uint32_t connectTimeoutMs, uint32_t readTimeoutMs,
                     const Progress& progress) override;
  HttpGetReply Get(const std::string& url, uint32_t connectTimeoutMs, uint32_t readTimeoutMs, const Sink& sink,
                   const Progress& progress, HttpRange* range = nullptr, int64_t fileLength = -1) override;
  // Its own easy and multi handles: nothing is shared but libcurl's global
  // set-up, made once for the process.
  std::unique_ptr<IHttpClient> NewClient() const override;

 private:
  struct Transfer;
  // Sets up the options both requests share, with `transfer` receiving the callbacks.
  void Prepare(Transfer& transfer, const std::string& url, uint32_t connectTimeoutMs, uint32_t readTimeoutMs);
  // Runs the transfer and raises for any failure; returns the final status.
  int Perform(Transfer& transfer);

  // Kept from request to request so that connections are reused.
  void* multi_ = nullptr;  // CURLM*
  void* easy_ = nullptr;   // CURL*
};

}  // namespace corvalt::sim
