// The simulated file system's follower: as strict as the Win32 one (see the
// Win32 platform test), since the downloads' sum depends on it.
#include <stdexcept>
#include <thread>

#include "TestSupport.h"

namespace corvalt {
namespace {

constexpr const char* kPart = "C:\\Work\\big.bin.part";

// The factor 13 alone repeats every 256 bytes; adding i / 1000 shifts the pattern every 1000
// bytes, so a lost, doubled or swapped block shows. Byte 1000 is (13000 + 1) & 0xFF = 201, while
// byte 0 is 0.
std::string Body(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 13 + i / 1000) & 0xFF);
  return body;
}

TEST(FileFollowerTest, HandsEveryByteOnceInOrderOnItsOwnThreadWhileTheWriterAppends) {
  sim::SimPc pc;
  const std::string body = Body(3 * 1024 * 1024 + 17);
  const size_t kept = 1000001;
  pc.files.Put(kPart, body.substr(0, kept));
  std::string seen;
  std::thread::id sinkThread;
  auto follower = pc.files.FollowFile(kPart, [&](const char* data, size_t size) {
    seen.append(data, size);
    sinkThread = std::this_thread::get_id();
  });
  follower->Reach(static_cast<int64_t>(kept));
  auto writer = pc.files.AppendFileWriter(kPart);
  for (size_t at = kept; at < body.size(); at += 300000) {
    const size_t size = std::min<size_t>(300000, body.size() - at);
    writer->Write(body.data() + at, size);
    // Called after the write, so the follower is not sent past the end of the file. The 2145744
    // bytes after the kept part make seven full blocks and one of 45744.
    follower->Reach(static_cast<int64_t>(at + size));
  }
  writer->Close();
  // The sink fills seen and sinkThread on another thread without a lock, so they are read only
  // once Finished has returned true.
  ASSERT_TRUE(follower->Finished(10000));
  EXPECT_EQ(seen, body);
  EXPECT_NE(sinkThread, std::this_thread::get_id());
  follower->Reach(100);  // never less than before
  EXPECT_TRUE(follower->Finished(0));
}

TEST(FileFollowerTest, FailsOnBytesBeyondTheEndOnASinkErrorAndOnAMissingFile) {
  sim::SimPc pc;
  pc.files.Put(kPart, "abc");
  std::string seen;
  auto follower = pc.files.FollowFile(kPart, [&](const char* data, size_t size) { seen.append(data, size); });
  follower->Reach(3);
  ASSERT_TRUE(follower->Finished(10000));
  EXPECT_EQ(seen, "abc");
  // Reach does not throw for the two missing bytes; the error comes out of Finished, which may
  // return false first.
  follower->Reach(5);
  try {
    while (!follower->Finished(10000)) {
    }
    ADD_FAILURE() << "no error for bytes beyond the end";
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.Code(), 38u);  // ERROR_HANDLE_EOF
  }

  // The sink's exception must reach the caller of Finished with its type unchanged.
  follower = pc.files.FollowFile(kPart, [](const char*, size_t) { throw std::logic_error("sink"); });
  follower->Reach(1);
  EXPECT_THROW(follower->Finished(10000), std::logic_error);
  follower.reset();

  // A file that cannot be opened already fails in FollowFile, before there is a follower.
  EXPECT_THROW(pc.files.FollowFile("C:\\Work\\none.part", [](const char*, size_t) {}), PlatformError);
  pc.files.MakeUnreadable(kPart);
  EXPECT_THROW(pc.files.FollowFile(kPart, [](const char*, size_t) {}), PlatformError);
}

}  // namespace
}  // namespace corvalt
