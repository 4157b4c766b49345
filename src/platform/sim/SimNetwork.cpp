/*
 * Passes HTTP requests on to the client a test has connected, and with none connected fails them
 * as an unreachable server would.
 */
#include "platform/sim/SimPlatform.h"

namespace corvalt::sim {

HttpHeadReply SimNetwork::Head(const std::string& url, uint32_t connectTimeoutMs, uint32_t readTimeoutMs,
                               const Progress& progress) {
  // Recorded before the check below, so a request that throws still shows up in `requests`.
  requests.push_back("HEAD " + url);
  if (!client) throw HttpError("Couldn't connect to server", 0);
  return client->Head(url, connectTimeoutMs, readTimeoutMs, progress);
}

HttpGetReply SimNetwork::Get(const std::string& url, uint32_t connectTimeoutMs, uint32_t readTimeoutMs,
                             const Sink& sink, const Progress& progress, HttpRange* range, int64_t fileLength) {
  requests.push_back("GET " + url);
  if (!client) throw HttpError("Couldn't connect to server", 0);
  return client->Get(url, connectTimeoutMs, readTimeoutMs, sink, progress, range, fileLength);
}

}  // namespace corvalt::sim
