// The channel between the frame reader thread and the calling thread.
#include <gtest/gtest.h>

#include <new>
#include <thread>

#include "bridge/frame_channel.h"

namespace kelbrin::bridge {
namespace {

// A reader thread that runs out of memory hands the failure over: the
// receiver gets the frames sent before it, then the failure on its own
// thread, never a process ended on the reader's.
TEST(FrameChannel, ASenderFailureSurfacesOnTheReceiverAfterItsFrames) {
  FrameChannel channel;
  std::thread reader([&] {
    channel.send(json::Value("first"));
    channel.close_sender(std::make_exception_ptr(std::bad_alloc()));
  });
  reader.join();
  FrameItem item;
  ASSERT_EQ(channel.receive(std::nullopt, item), FrameChannel::Status::item);
  EXPECT_EQ(item->as_string(), "first");
  EXPECT_THROW(channel.receive(std::nullopt, item), std::bad_alloc);

  FrameChannel plain;
  plain.close_sender();
  EXPECT_EQ(plain.receive(std::nullopt, item), FrameChannel::Status::disconnected);
}

}  // namespace
}  // namespace kelbrin::bridge
