// The frame's I/O interface driven from test threads against plain loopback
// sockets: completions on the frame thread after the starting call, exactly
// once, none after Detach, and the end of the frame failing what is pending.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/com_utility/com_object.h"
#include "kframe/asyn_io_interfaces.h"
#include "tests/support/test_host.h"
#include "tests/support/wait.h"

namespace {

using nimbo_test::running_frame;
using nimbo_test::wait_until;

// The socket, datagram and lookup tests drive one reusable operation object, and op_sink records
// its completions in order. start() carries a request onto the frame thread through the message
// sink runner_ and returns once the starting call is over; wait_completion(n) then waits for
// record n. A test thus walks through its requests by index (0, 1, 2), waiting for one completion
// before reusing the operation, because a busy operation refuses a second request. The fixture
// owns the sinks and the I/O interface, while a test detaches and releases its own operation and
// sockets.
const char* const KFRAME = NIMBO_BIN_DIR "/kframe.so";

// Filled inside the callback, because the same operation object carries the next request.
struct completion {
  uint32_t error;
  uint32_t bytes;
  bool on_frame_thread;
  bool after_call;
};

struct op_sink : framework::com_object<IAsynIoOperationEvents> {
  // Borrowed: the fixture's io_ holds the reference.
  IAsynFrame* frame = nullptr;
  std::atomic<bool> call_returned{false};
  std::mutex mu;
  std::vector<completion> done;
  HRESULT OnOperationComplete(IAsynIoOperation* op) override {
    completion c{};
    op->GetResult(&c.error, &c.bytes);
    c.on_frame_thread = frame->IsInFrameThread() == S_OK;
    // start() clears this flag before the request and sets it after, both on the frame thread. A
    // completion nested in the call reads false, one delivered in a later turn reads true.
    c.after_call = call_returned.load();
    std::lock_guard<std::mutex> g(mu);
    done.push_back(c);
    return S_OK;
  }
  size_t count() {
    std::lock_guard<std::mutex> g(mu);
    return done.size();
  }
  // Returns a copy, so the caller reads it without the lock while the frame thread may still grow
  // the vector.
  completion at(size_t i) {
    std::lock_guard<std::mutex> g(mu);
    return done.at(i);
  }
};

// Runs a function on the frame thread, as the plug-in makes its requests.
struct call_sink : framework::com_object<IAsynMessageEvents> {
  // The payload is a function on the sender's stack. That works only with SendAsynMessage, which
  // keeps the sender waiting until this has run; a post would leave a dangling pointer.
  HRESULT OnMessage(int32_t, void* payload, intptr_t) override {
    (*static_cast<std::function<void()>*>(payload))();
    return S_OK;
  }
  // Nothing to free: the sink gets only sends, whose payload stays with the sender.
  HRESULT OnMessageRelease(int32_t, void*, intptr_t) override { return S_OK; }
};

class IoFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    rf_.host().QueryObject(IAsynIoFrame::iid, reinterpret_cast<void**>(&io_));
    ASSERT_NE(io_, nullptr);
    sink_ = new op_sink();
    sink_->frame = io_;
    runner_ = new call_sink();
    // Needed before the first start(): a send to a sink that is not attached returns E_UNEXPECTED.
    io_->AttachMessageEvents(runner_);
  }
  void TearDown() override {
    // Also works after a test has stopped the frame, since closing the queues leaves the sinks
    // attached.
    io_->DetachMessageEvents(runner_);
    runner_->Release();
    sink_->Release();
    if (io_) io_->Release();
  }
  // The caller owns the returned reference. A capacity of 0 skips the buffer, which is enough for
  // name lookups.
  IAsynIoOperation* make_op(uint32_t capacity) {
    IAsynIoOperation* op = nullptr;
    io_->CreateIoOperation(sink_, &op);
    if (capacity) op->AllocBuffer(capacity);
    return op;
  }
  // Starts a request on the frame thread and marks the moment its call
  // returned there: a completion must never run inside the call.
  void start(const std::function<HRESULT()>& call) {
    // Begins as a failure, so S_OK can only come from the call itself.
    HRESULT hr = E_FAIL;
    std::function<void()> f = [&] {
      sink_->call_returned = false;
      hr = call();
      sink_->call_returned = true;
    };
    // The send blocks until f has run, so the locals captured by reference stay alive and hr can
    // be read without a lock. A failed assertion here leaves start(), not the calling test.
    ASSERT_EQ(io_->SendAsynMessage(runner_, 0, &f, nullptr), S_OK);
    ASSERT_EQ(hr, S_OK);
  }
  // n counts from zero: wait_completion(0) waits for the first record. On a timeout the test is
  // marked failed and a zeroed completion comes back, whose error of 0 looks like success to later
  // checks.
  completion wait_completion(size_t n) {
    EXPECT_TRUE(wait_until([&] { return sink_->count() > n; }));
    return sink_->count() > n ? sink_->at(n) : completion{};
  }

  // Constructed before SetUp and destroyed after TearDown, so the frame is there while the fixture
  // attaches and detaches its sinks.
  running_frame rf_{KFRAME};
  IAsynIoFrame* io_ = nullptr;
  op_sink* sink_ = nullptr;
  call_sink* runner_ = nullptr;
};

// The zero port in the cleared address lets the system pick a free one, which getsockname reads
// back. The caller gets it in host byte order and must close the descriptor.
int listen_loopback(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 4);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

TEST_F(IoFrame, OneObjectUnderBothIdsWithIAsynFramesSlotsFirst) {
  IAsynFrame* frame = nullptr;
  rf_.host().QueryObject(IAsynFrame::iid, reinterpret_cast<void**>(&frame));
  ASSERT_NE(frame, nullptr);
  // COM identity: asking one object for IUnknown gives the same pointer whichever interface is
  // asked.
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  frame->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  io_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  EXPECT_EQ(a, b);
  // An IAsynFrame call through the I/O interface lands on the same slot.
  EXPECT_EQ(static_cast<IAsynFrame*>(io_)->IsInFrameThread(), S_FALSE);
  a->Release();
  b->Release();
  frame->Release();
}

TEST_F(IoFrame, TcpExchangeCompletesOnTheFrameThreadAfterEachCall) {
  uint16_t port = 0;
  const int listener = listen_loopback(port);
  std::thread echo([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    char buf[64];
    // MSG_WAITALL collects all 64 bytes before echoing. The close that follows gives the end of
    // stream the later receives need.
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_WAITALL);
    if (n > 0) ::send(fd, buf, size_t(n), 0);
    ::close(fd);
  });
  IAsynTcpSocket* socket = nullptr;
  io_->CreateTcpSocket(&socket);
  IAsynIoOperation* op = make_op(64);
  start([&] { return socket->Connect(op, tagSTRING(std::string("127.0.0.1")), port, 50); });
  completion c = wait_completion(0);
  EXPECT_EQ(c.error, 0u);
  EXPECT_TRUE(c.on_frame_thread);
  EXPECT_TRUE(c.after_call);
  uint32_t ip = 0;
  uint16_t remote_port = 0;
  EXPECT_EQ(socket->GetRemoteAddress(&ip, &remote_port), S_OK);
  // The address comes in network byte order, the port in host order.
  EXPECT_EQ(ip, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(remote_port, port);

  void* data = nullptr;
  op->GetBuffer(&data, nullptr);
  std::memset(data, 'e', 64);
  op->Prepare(0, 64);
  start([&] { return socket->SendAll(op); });
  c = wait_completion(1);
  EXPECT_EQ(c.error, 0u);
  EXPECT_EQ(c.bytes, 64u);
  // Cleared so that an 'e' at byte 63 can only have come from the echo.
  std::memset(data, 0, 64);
  op->Prepare(0, 64);
  start([&] { return socket->ReceiveAll(op); });
  c = wait_completion(2);
  EXPECT_EQ(c.bytes, 64u);
  EXPECT_TRUE(c.after_call);
  EXPECT_EQ(static_cast<char*>(data)[63], 'e');
  // The peer has closed: a receive succeeds with no bytes; a whole window fails.
  op->Prepare(0, 8);
  start([&] { return socket->Receive(op); });
  c = wait_completion(3);
  EXPECT_EQ(c.error, 0u);
  EXPECT_EQ(c.bytes, 0u);
  start([&] { return socket->ReceiveAll(op); });
  EXPECT_NE(wait_completion(4).error, 0u);
  // A window outside the buffer is refused.
  EXPECT_EQ(op->Prepare(60, 8), E_INVALIDARG);
  echo.join();
  ::close(listener);
  op->Detach();
  op->Release();
  socket->Release();
  // Connect, send and three receives: five requests, one completion each.
  EXPECT_EQ(sink_->count(), 5u);
}

TEST_F(IoFrame, DetachedOperationHearsNothingMore) {
  uint16_t port = 0;
  const int listener = listen_loopback(port);
  IAsynTcpSocket* socket = nullptr;
  io_->CreateTcpSocket(&socket);
  IAsynIoOperation* op = make_op(16);
  start([&] { return socket->Connect(op, tagSTRING(std::string("127.0.0.1")), port, 50); });
  wait_completion(0);
  // Accepting after the connect has completed is fine: the listen backlog already holds the
  // connection.
  const int peer = ::accept(listener, nullptr, nullptr);
  op->Prepare(0, 16);
  // Called straight from the test thread. The peer has sent nothing yet, so the request stays
  // pending for the checks below.
  ASSERT_EQ(socket->Receive(op), S_OK);
  // One request at a time: a busy operation takes no other request or window.
  EXPECT_EQ(socket->Receive(op), E_UNEXPECTED);
  EXPECT_EQ(op->Prepare(0, 8), E_UNEXPECTED);
  op->Detach();
  op->Release();
  ::send(peer, "late", 4, 0);
  socket->Close();
  // Silence cannot be waited for, so the late data gets a fixed time to show up. The one record is
  // the connect.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sink_->count(), 1u);
  socket->Release();
  ::close(peer);
  ::close(listener);
}

TEST_F(IoFrame, DatagramsTellTheirSenderAndGoToTheGivenAddress) {
  IAsynUdpSocket* udp = nullptr;
  io_->CreateUdpSocket(&udp);
  ASSERT_EQ(udp->Bind(0), S_OK);
  uint32_t ip = 0;
  uint16_t port = 0;
  udp->GetLocalAddress(&ip, &port);
  ASSERT_NE(port, 0);
  IAsynIoOperation* op = make_op(32);
  op->Prepare(0, 32);
  start([&] { return udp->Receive(op); });

  const int plain = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  ::sendto(plain, "ping", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  sockaddr_in mine{};
  socklen_t len = sizeof mine;
  // The system gave this socket a port at its first sendto, so its address can be read only now.
  getsockname(plain, reinterpret_cast<sockaddr*>(&mine), &len);

  completion c = wait_completion(0);
  EXPECT_EQ(c.bytes, 4u);
  uint32_t from_ip = 0;
  uint16_t from_port = 0;
  op->GetRemoteAddress(&from_ip, &from_port);
  EXPECT_EQ(from_ip, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(from_port, ntohs(mine.sin_port));

  // Back to the sender, to the address the operation now holds.
  op->Prepare(0, 4);
  start([&] { return udp->Send(op); });
  EXPECT_EQ(wait_completion(1).bytes, 4u);
  char back[8] = {};
  // A lost reply fails the test after five seconds instead of hanging it.
  timeval tv{5, 0};
  setsockopt(plain, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(::recv(plain, back, sizeof back, 0), 4);
  EXPECT_STREQ(back, "ping");
  ::close(plain);
  op->Detach();
  op->Release();
  udp->Release();
}

TEST_F(IoFrame, StoppingTheFrameFailsWhatIsPendingAndRefusesMore) {
  IAsynUdpSocket* udp = nullptr;
  io_->CreateUdpSocket(&udp);
  udp->Bind(0);
  IAsynIoOperation* op = make_op(32);
  op->Prepare(0, 32);
  // No datagram is ever sent here, so the receive is still pending when the frame stops.
  start([&] { return udp->Receive(op); });
  IAsynDnsResolver* resolver = nullptr;
  io_->CreateDnsResolver(&resolver);
  ASSERT_EQ(rf_.stop(), S_OK);
  completion c = wait_completion(0);
  EXPECT_NE(c.error, 0u);
  // The objects outlive the frame thread, but a refused request gives an error at once and no
  // completion, so the count stays at 1.
  EXPECT_EQ(udp->Receive(op), E_UNEXPECTED);
  EXPECT_EQ(resolver->Resolve(op, tagSTRING(std::string("localhost"))), E_UNEXPECTED);
  EXPECT_EQ(sink_->count(), 1u);
  op->Detach();
  op->Release();
  resolver->Release();
  udp->Release();
}

TEST_F(IoFrame, NameLookupsDeliverTheirResultObject) {
  IAsynDnsResolver* resolver = nullptr;
  io_->CreateDnsResolver(&resolver);
  IAsynIoOperation* op = make_op(0);
  struct row {
    std::string host;
    bool found;
  };
  size_t n = 0;
  // A failed lookup still completes with error 0; the outcome is in the result object, with value
  // 0 and at least one address when found. The .invalid domain is reserved for names that do not
  // exist.
  for (const row& r : std::vector<row>{{"localhost", true}, {"10.1.2.3", true}, {"no-such-host.invalid", false}}) {
    start([&] { return resolver->Resolve(op, tagSTRING(r.host)); });
    completion c = wait_completion(n++);
    EXPECT_EQ(c.error, 0u);
    EXPECT_TRUE(c.after_call);
    IUnknown* object = nullptr;
    ASSERT_EQ(op->GetResultObject(&object), S_OK);
    IAsynDnsResult* result = nullptr;
    ASSERT_EQ(object->QueryInterface(IAsynDnsResult::iid, reinterpret_cast<void**>(&result)), S_OK);
    // value begins at 1, so the zero expected of a found host must come from GetInfo.
    uint32_t value = 1, count = 0;
    result->GetInfo(&value, &count);
    EXPECT_EQ(value == 0, r.found) << r.host;
    EXPECT_EQ(count > 0, r.found) << r.host;
    if (r.host == "10.1.2.3") {
      uint32_t ip = 0;
      result->GetAddress(0, &ip);
      EXPECT_EQ(ip, inet_addr("10.1.2.3"));
    }
    result->Release();
    object->Release();
  }
  op->Detach();
  op->Release();
  resolver->Release();
}

}  // namespace
