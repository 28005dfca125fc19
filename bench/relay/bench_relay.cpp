// The acceleration layer's TCP round trips through the frame plug-in (raw
// form, loaded with dlopen) beside a plain blocking client doing the same
// exchanges with the same codec, and encode+cipher throughput beside
// OpenSSL's AES-128-ECB over the same bytes. Both pairs run in one process,
// one after the other, so their ratio is what to read.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/com_utility/com_object.h"
#include "netrelay/common/net_log.h"
#include "netrelay/protocol/cmd_getconfig.h"
#include "netrelay/protocol/cmd_tcp_handler.h"
#include "netrelay/protocol/message_codec.h"
#include "netrelay/sim_class/asyn_io_manager.h"
#include "netrelay/sim_class/setting.h"
#include "tests/support/memory_setting.h"
#include "platform/install_config.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace {

using bytes = std::vector<uint8_t>;

// An installation with the cipher's key constant, for this process.
struct installation {
  // Kept as a member so that the folder lasts as long as the static object in install(), not just
  // for the constructor.
  nimbo_test::temp_dir dir;
  installation() {
    // The file has to be in place before the folder is set and the key constant reloaded.
    nimbo_test::write_file(dir / platform::INSTALL_CONFIG_FILE,
                           std::string("[install]\n") + netrelay::INSTALL_RELAY_KEY_CONSTANT + " = 0x13572468\n");
    platform::set_install_folder(dir.str());
    netrelay::reload_relay_key_constant();
    // Lines below warnings are not what is measured.
    netrelay::set_log_threshold(netrelay::log_level::warning);
  }
};

// The function-local static runs the set-up once, on the first call, so benchmarks can call this
// in whatever order they are run.
installation& install() {
  static installation i;
  return i;
}

// recv may deliver less than was asked, so it loops until n bytes are in. A closed peer (0) and an
// error (negative) both give false; n = 0 gives true without touching the socket.
bool read_exact(int fd, uint8_t* p, size_t n) {
  while (n) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

// MSG_NOSIGNAL turns a write to a closed peer into a false return; without it SIGPIPE would end
// the process.
bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n) {
    const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

// Turns off Nagle's algorithm, which could hold back a small message until earlier data is
// acknowledged and so distort the round-trip times.
void no_delay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A ciphered configuration answer with a few entries.
bytes make_answer() {
  bytes m = {0, 0, 0, 101, 0, 0, 0, 9, 0, 0, 0, 0, '8', 0, 0, 0, 0, 0, 0};
  // The 2 agrees with the two groups of three strings that follow.
  bytes body = {0, 2, 0, 0, 0};
  for (const char* s : {"net", "mtu", "1400", "peer", "max", "32"}) {
    const uint32_t n = uint32_t(std::strlen(s));
    // Lengths inside the body are little-endian and leave out the terminator: "mtu" becomes 3, 0,
    // 0, 0, 'm', 't', 'u'. The length in the message head is read big-endian instead.
    for (int i = 0; i < 4; ++i) body.push_back(uint8_t(n >> (8 * i)));
    body.insert(body.end(), s, s + n);
  }
  m.insert(m.end(), body.begin(), body.end());
  uint32_t length = uint32_t(m.size());
  // Ciphering happens in place, so the buffer needs spare room first: the plain message is 67
  // bytes (19 + 5 + 43) and gets 83. The last resize cuts it to the length left by encrypt_body.
  m.resize(m.size() + 16);
  netrelay::command::encrypt_body(m.data(), length);
  m.resize(length);
  return m;
}

// Answers every raw command with the same answer until the peer closes.
class answer_server {
 public:
  // Port 0 lets the system choose a free port, which getsockname then reads back. The socket is
  // listening before the constructor returns, so a client can connect even if the accept thread
  // has not run yet.
  answer_server() : answer_(make_answer()) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 8);
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        // This is how the thread ends: the destructor shuts the listener down, the blocked accept
        // fails, and join can return.
        if (fd < 0) return;
        no_delay(fd);
        std::thread([this, fd] {
          uint8_t head[12];
          std::vector<uint8_t> tail;
          while (read_exact(fd, head, 12)) {
            // The last four bytes of the 12-byte head give the length of the rest, big-endian: 0,
            // 0, 1, 4 means 260 more bytes. The cast keeps a high first byte from being shifted
            // into the sign bit of an int.
            const uint32_t n = uint32_t(head[8]) << 24 | head[9] << 16 | head[10] << 8 | head[11];
            tail.resize(n);
            // The request is read to its end before the answer goes out, so the next head starts
            // at the right byte. Its content is dropped.
            if (!read_exact(fd, tail.data(), n) || !write_all(fd, answer_.data(), answer_.size())) break;
          }
          ::close(fd);
        }).detach();
      }
    });
  }
  ~answer_server() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  bytes answer_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

answer_server& server() {
  static answer_server s;
  return s;
}

// The frame plug-in with its I/O interface in the layer's holder.
struct frame_env {
  // Declared before io so that it is destroyed after it: the interface is released while the
  // plug-in's host still exists.
  nimbo_test::running_frame rf{NIMBO_BIN_DIR "/kframe.so"};
  nimbo_test::memory_setting settings;
  com_ptr<IAsynIoFrame> io;
  // Carries calls to the frame thread: the message's pointer is a std::function, run in place.
  // Release has nothing to free because the sender keeps ownership.
  struct call_sink : framework::com_object<IAsynMessageEvents> {
    HRESULT OnMessage(int32_t, void* p, intptr_t) override {
      (*static_cast<const std::function<void()>*>(p))();
      return S_OK;
    }
    HRESULT OnMessageRelease(int32_t, void*, intptr_t) override { return S_OK; }
  };
  call_sink* sink = new call_sink();
  frame_env() {
    rf.host().QueryObject(IAsynIoFrame::iid, io.put_void());
    // Has to come before the first on_frame, which sends its message to this sink.
    io->AttachMessageEvents(sink);
    // The raw form: no HTTP envelope.
    settings.set_bool("system", "wrap_with_http", 0);
    on_frame([this] {
      netrelay::asyn_io_manager::create(io.get());
      netrelay::setting::create(&settings);
    });
  }
  // Passes f by address, without a copy, and relies on the call having run by the time this
  // returns: callers hand in temporaries, and BM_FrameRoundTrips uses h right afterwards.
  void on_frame(const std::function<void()>& f) {
    int32_t r = 0;
    io->SendAsynMessage(sink, 0, const_cast<std::function<void()>*>(&f), &r);
  }
};

frame_env& frame() {
  static frame_env f;
  return f;
}

// Runs `total` exchanges back to back on the frame thread, the next started
// from inside the previous answer.
class looping_handler : public netrelay::cmd_tcp_handler {
 public:
  looping_handler(uint16_t port) : cmd_tcp_handler("127.0.0.1", port) {}
  // total must be at least 1, since left_ is decremented before it is tested and would wrap from
  // 0. With 2, the first answer leaves 1 and sends again, the second leaves 0 and finishes.
  void start(uint64_t total) {
    left_ = total;
    next();
  }
  void handle_response(netrelay::command*) override {
    if (--left_ == 0) return finish(true);
    next();
  }
  // An error ends the whole run, so wait() returns false instead of blocking for answers that will
  // not come.
  void handle_network_error(bool, uint32_t) override { finish(false); }
  // The predicate covers a run that finished before the wait began. Clearing done_ readies the
  // handler for the next iteration; otherwise the next wait would return at once.
  bool wait() {
    std::unique_lock<std::mutex> g(mu_);
    cv_.wait(g, [this] { return done_; });
    done_ = false;
    return ok_;
  }

 private:
  void next() {
    netrelay::cmd_getconfig request;
    // The same value as in BM_BlockingRoundTrips, so both sides encode the same request.
    request.peer_id = "aaaaaaaaaaaaaaaa";
    excute_cmd(&request);
  }
  void finish(bool ok) {
    std::lock_guard<std::mutex> g(mu_);
    ok_ = ok;
    done_ = true;
    cv_.notify_all();
  }
  uint64_t left_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool ok_ = false;
};

// One benchmark iteration is this many exchanges, which spreads the cost of starting a run and
// waking the waiting thread thinly over them.
constexpr uint64_t kExchanges = 2000;

// Items: command round trips through the frame.
void BM_FrameRoundTrips(benchmark::State& state) {
  install();
  frame_env& f = frame();
  netrelay::cmd_tcp_handler::set_proxy_info(netrelay::proxy_record());
  looping_handler* h = nullptr;
  // The handler is created, started and deleted on the frame thread, where its exchanges run; the
  // benchmark thread just waits.
  f.on_frame([&] { h = new looping_handler(server().port()); });
  for (auto _ : state) {
    f.on_frame([&] { h->start(kExchanges); });
    if (!h->wait()) state.SkipWithError("exchange failed");
  }
  f.on_frame([&] { delete h; });
  state.SetItemsProcessed(int64_t(state.iterations() * kExchanges));
}

// Items: the same exchanges over a plain blocking socket with the same codec.
void BM_BlockingRoundTrips(benchmark::State& state) {
  install();
  // One connection serves all iterations and is set up before the loop, so connecting is not
  // timed.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(server().port());
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  no_delay(fd);
  std::vector<uint8_t> out(4096), in(4096);
  for (auto _ : state) {
    for (uint64_t i = 0; i < kExchanges; ++i) {
      netrelay::cmd_getconfig request;
      request.peer_id = "aaaaaaaaaaaaaaaa";
      // Goes in as the buffer's capacity and comes back as the encoded size, so it is set anew for
      // each request.
      uint32_t length = uint32_t(out.size());
      request.encode(out.data(), length);
      write_all(fd, out.data(), length);
      read_exact(fd, in.data(), 12);
      const uint32_t n = uint32_t(in[8]) << 24 | in[9] << 16 | in[10] << 8 | in[11];
      read_exact(fd, in.data() + 12, n);
      std::unique_ptr<netrelay::command> response(request.create_response());
      response->decode(in.data(), n + 12);
    }
  }
  ::close(fd);
  state.SetItemsProcessed(int64_t(state.iterations() * kExchanges));
}

// A tracker command with a body of given bytes.
class bulk_command : public netrelay::stracker_command {
 public:
  // Keeps a reference, not a copy: the body must outlive the command, as it does in
  // BM_EncodeCipher, where it is declared first.
  explicit bulk_command(const bytes& body) : body_(body) { id = 'B'; }
  void params_to_string(std::string& out) override { out.clear(); }
  void encode_body(uint8_t* b, uint32_t& length) override {
    std::memcpy(b, body_.data(), body_.size());
    length = uint32_t(body_.size());
  }
  void decode_body(uint8_t*, uint32_t) override {}
  uint32_t body_size() override { return uint32_t(body_.size()); }

 private:
  const bytes& body_;
};

// Bytes: message bodies encoded and ciphered; arg: body size.
void BM_EncodeCipher(benchmark::State& state) {
  install();
  const bytes body(size_t(state.range(0)), 0x5A);
  // The extra 64 bytes leave room for what encoding adds around the body.
  bytes out(body.size() + 64);
  bulk_command c(body);
  for (auto _ : state) {
    uint32_t length = uint32_t(out.size());
    c.encode(out.data(), length);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// Bytes: OpenSSL's AES-128-ECB over the same number of bytes.
void BM_OpenSslAesEcb(benchmark::State& state) {
  bytes data(size_t(state.range(0)) + 16, 0x5A);
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    // Setting the key inside the loop makes key expansion part of each pass.
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    // Without padding, EncryptUpdate writes out all the whole blocks itself and no final call is
    // needed. The length is rounded down to a multiple of 16: for 1024 the buffer and the input
    // are 1040 bytes.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int out = 0;
    EVP_EncryptUpdate(ctx, data.data(), &out, data.data(), int(data.size() / 16 * 16));
    benchmark::DoNotOptimize(data.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// Wall time is needed because much of the work happens on other threads, which the benchmark
// thread's CPU time would miss.
BENCHMARK(BM_FrameRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BlockingRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EncodeCipher)->Arg(1024)->Arg(65536);
BENCHMARK(BM_OpenSslAesEcb)->Arg(1024)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
