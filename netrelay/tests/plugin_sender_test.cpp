// Command senders made by the back agent, on the real frame, against
// loopback servers: one command on the wire, front insertion, duplicate
// commits, cancel, close, errors and release from inside the callback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "netrelay/common/debug_assert.h"
#include "netrelay/common/net_log.h"
#include "netrelay/plugin/back_agent.h"
#include "netrelay/plugin/object_counters.h"
#include "netrelay/tests/plugin_fixture.h"

namespace relay_test {
namespace {

std::string text(const bytes& b) { return std::string(b.begin(), b.end()); }
bytes raw(const std::string& s) { return bytes(s.begin(), s.end()); }

// The tracker server: answers every request with "re:" + its body on the
// same connection and keeps the bodies in arrival order.
struct tracker_server {
  // Guards seen: the session pushes to it on the server's thread while bodies() copies it on the
  // test's.
  std::mutex mu;
  std::vector<std::string> seen;
  bool fail_answer = false;
  // Declared after mu and seen, so it is destroyed first: its destructor joins the server thread
  // before the members that thread uses go away.
  tcp_server server{[this](int fd) {
    for (;;) {
      auto request = read_http_request(fd);
      if (!request) return;
      auto p = parse_tracker(request->body);
      if (!p) return;
      // Nineteen bytes come before the body: the 12-byte header and the 7 bytes of id and further
      // fields that tracker_answer also writes. parse_tracker refuses a plain length under 19, so
      // this start can reach the end (an empty body) but not pass it.
      const std::string body(p->plain.begin() + 19, p->plain.end());
      {
        std::lock_guard<std::mutex> g(mu);
        // Recorded before the answer goes out, so a test that has seen the answer to a command
        // also finds its body in bodies().
        seen.push_back(body);
      }
      if (!write_all(fd, http_answer(tracker_answer(p->sequence, 0, raw("re:" + body))))) return;
    }
  }};
  std::vector<std::string> bodies() {
    std::lock_guard<std::mutex> g(mu);
    return seen;
  }
};

class NetRelaySender : public ::testing::Test {
 protected:
  NetRelaySender() {
    env.on_frame([this] {
      agent = new netrelay::CBackAgent();
      agent->Init(&env.frame().host());
    });
  }
  // Takes things down in dependency order on the frame thread: each sender is closed and released
  // before the agent that made it. Only then must the sender count be zero. The assertion count
  // must equal failures_before, so a test that provokes assertions on purpose has to take that
  // baseline again before it ends.
  ~NetRelaySender() override {
    env.on_frame([this] {
      for (auto& s : senders) {
        s->Close();
        s.reset();
      }
      agent->Uninit();
      agent->Release();
    });
    EXPECT_EQ(netrelay::g_dwCommandSender.load(), 0);
    EXPECT_EQ(netrelay::assertion_failures(), failures_before);
  }

  // The sender goes into senders, which keeps a reference until the fixture's destructor, so the
  // raw pointer returned here stays valid for the whole test. Pass open = false to get it before
  // Open has been called.
  ICommandSender* make(int32_t kind, uint16_t port, bool open = true) {
    com_ptr<ICommandSender> s;
    env.on_frame([&] {
      EXPECT_EQ(agent->CreateCommandSender(kind, tagSTRING(std::string("127.0.0.1")), port, s.put()), S_OK);
      if (open) {
        EXPECT_EQ(s->Open(), S_OK);
      }
    });
    senders.push_back(s);
    return s.get();
  }
  // Overwrites whatever body the options carry; the other options are passed on as given. The
  // result arrives in the shared sink, whose indexes run through the whole test.
  engine_tracker_command* tracker(const std::string& body, command_options o = {}) {
    o.body = raw(body);
    return keep(new engine_tracker_command(o, sink.get()));
  }
  template <class T>
  T* keep(T* c) {
    // attach takes over the reference the new object was born with. A command that nobody else
    // holds therefore shows refs() == 1, which is the number the tests compare with.
    owned.push_back(com_ptr<IUnknown>::attach(static_cast<IUnknown*>(c)));
    return c;
  }
  // Runs one Commit in a frame call of its own, so an answer may be handled between two calls of
  // this helper. Tests that need several commands queued before the first answer commit them
  // inside a single on_frame instead.
  HRESULT commit(ICommandSender* s, IUnknown* c, uint32_t front = 0) {
    HRESULT hr = E_FAIL;
    env.on_frame([&] { hr = s->Commit(c, front); });
    return hr;
  }

  // First member, so the count is taken before the frame is started and before the agent exists.
  uint32_t failures_before = netrelay::assertion_failures();
  plugin_env env;
  netrelay::CBackAgent* agent = nullptr;
  com_ptr<result_sink> sink = com_ptr<result_sink>::attach(new result_sink());
  std::vector<com_ptr<IUnknown>> owned;
  std::vector<com_ptr<ICommandSender>> senders;
};

TEST_F(NetRelaySender, StateRulesAndMismatchedCommands) {
  ICommandSender* s = make(2, 9, false);
  auto* c = tracker("x");
  env.on_frame([&] {
    // Before Open, Commit, Cancel and Close are all refused. A second Open is refused too, but
    // Open after Close works.
    EXPECT_EQ(s->Commit(c, 0), E_UNEXPECTED);
    EXPECT_EQ(s->Cancel(c), E_UNEXPECTED);
    EXPECT_EQ(s->Close(), E_UNEXPECTED);
    EXPECT_EQ(s->Open(), S_OK);
    EXPECT_EQ(s->Open(), E_UNEXPECTED);
    EXPECT_EQ(s->Close(), S_OK);
    EXPECT_EQ(s->Open(), S_OK);
    // The sender is open now, but c was never accepted by it, so there is nothing to cancel.
    EXPECT_EQ(s->Cancel(c), E_UNEXPECTED);
  });
  // A seed command on a tracker sender is refused and nothing is queued.
  auto* seed = keep(new engine_seed_command({}, sink.get()));
  EXPECT_EQ(commit(s, seed), E_NOINTERFACE);
  com_ptr<ICommandSender> none;
  env.on_frame([&] {
    // Refused kinds must leave the out pointer empty; the tests here create senders of kinds 0, 2,
    // 4 and 5.
    for (int kind : {1, 3, 6, -1}) EXPECT_EQ(agent->CreateCommandSender(kind, tagSTRING(), 80, none.put()), E_FAIL);
  });
  EXPECT_FALSE(none);
  // The two diagnostics above are debug assertions by design.
  failures_before = netrelay::assertion_failures();
}

TEST_F(NetRelaySender, OneOnTheWireFrontInsertionDuplicatesAndOneConnection) {
  tracker_server server;
  ICommandSender* s = make(2, server.server.port());
  auto *a = tracker("A"), *b = tracker("B"), *c = tracker("C"), *d = tracker("D");
  // All commits share one turn of the frame, so A's answer cannot be handled before D is inserted.
  // The queue goes from A to A B, then A B C, and with front set D lands behind A: A D B C.
  env.on_frame([&] {
    EXPECT_EQ(s->Commit(a, 0), S_OK);  // starts at once
    EXPECT_EQ(s->Commit(b, 0), S_OK);
    EXPECT_EQ(s->Commit(c, 0), S_OK);
    EXPECT_EQ(s->Commit(d, 1), S_OK);  // right after the one in flight
    EXPECT_EQ(s->Commit(a, 0), E_UNEXPECTED);  // in flight
    EXPECT_EQ(s->Commit(c, 1), E_UNEXPECTED);  // queued
    EXPECT_EQ(a->refs(), 2u);                  // the adapter's reference
  });
  // Taken again so that whatever the two refused commits added to the count does not fail the
  // fixture's closing check.
  failures_before = netrelay::assertion_failures();
  // Index 3 is the fourth result. Once it is there the earlier three are too, so the waits in the
  // loop below return at once and can be dereferenced.
  ASSERT_TRUE(sink->wait(3));
  EXPECT_EQ(server.bodies(), (std::vector<std::string>{"A", "D", "B", "C"}));
  std::vector<std::string> answers;
  for (size_t i = 0; i < 4; ++i) {
    auto r = sink->wait(i);
    EXPECT_EQ(r->result, 0u);
    EXPECT_TRUE(r->has_response);
    answers.push_back(text(r->response_body));
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"re:A", "re:D", "re:B", "re:C"}));
  EXPECT_EQ(sink->wait(0)->request, static_cast<IUnknown*>(static_cast<ISTrackerCommand*>(a)));
  // The tracker server serves request after request on one connection, so a sender that
  // reconnected for each command would show up here as a higher count.
  EXPECT_EQ(server.server.connections(), 1);
  env.on_frame([&] {
    // One reference each, the one in owned: the adapter has let go of every finished command.
    for (auto* x : {a, b, c, d}) EXPECT_EQ(x->refs(), 1u);
  });
}

TEST_F(NetRelaySender, CancelAndCloseDropCommandsWithoutCallbacks) {
  tracker_server server;
  ICommandSender* s = make(2, server.server.port());
  auto *a = tracker("A"), *b = tracker("B"), *c = tracker("C");
  env.on_frame([&] {
    EXPECT_EQ(s->Commit(a, 0), S_OK);
    EXPECT_EQ(s->Commit(b, 0), S_OK);
    EXPECT_EQ(s->Commit(c, 0), S_OK);
    EXPECT_EQ(s->Cancel(b), S_OK);  // queued
    EXPECT_EQ(s->Cancel(a), S_OK);  // in flight: C starts on a later turn
    EXPECT_EQ(s->Cancel(a), E_UNEXPECTED);
  });
  // The first result of the whole test belongs to C, because neither cancelled command reports
  // anything.
  auto r = sink->wait(0);
  ASSERT_TRUE(r);
  EXPECT_EQ(text(r->response_body), "re:C");
  // Proving that nothing comes takes the full 300 ms, so this wait is kept much shorter than the
  // default of ten seconds.
  EXPECT_FALSE(sink->wait(1, std::chrono::milliseconds(300)));
  // Only the last body is compared: A was in flight when it was cancelled, so it may or may not
  // have reached the server.
  EXPECT_EQ(server.bodies().back(), "C");

  // Close with one in flight and two queued: no callbacks, references back.
  env.on_frame([&] {
    // Cancelled and finished commands may be committed again; only one still held by the sender
    // counts as a duplicate.
    for (auto* x : {a, b, c}) EXPECT_EQ(s->Commit(x, 0), S_OK);
    EXPECT_EQ(s->Close(), S_OK);
    // Checked in the same frame call as Close, so the references must be back by the time Close
    // returns, not on some later turn.
    for (auto* x : {a, b, c}) EXPECT_EQ(x->refs(), 1u);
  });
  EXPECT_FALSE(sink->wait(1, std::chrono::milliseconds(300)));
}

TEST_F(NetRelaySender, NetworkErrorsReachTheCallerAndTheQueueMovesOn) {
  // listen_tcp fills in the free port it was given; closing that listener at once leaves a port
  // that refuses connections.
  uint16_t port = 0;
  ::close(listen_tcp(port));  // nobody listens there any more
  ICommandSender* s = make(2, port);
  auto *a = tracker("A"), *b = tracker("B");
  // A connection failure is not visible in Commit's return value; it arrives as a result in the
  // sink. The second result shows that the queue goes on after the first failure.
  EXPECT_EQ(commit(s, a), S_OK);
  EXPECT_EQ(commit(s, b), S_OK);
  for (size_t i = 0; i < 2; ++i) {
    auto r = sink->wait(i);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, 0xFFFFFFFFu);
    EXPECT_FALSE(r->has_response);
  }
}

TEST_F(NetRelaySender, AdapterEncodeAndDecodeFailuresWithTheirTexts) {
  tracker_server server;
  // Each row names the sender kind, the stage that fails and the text expected in the log. The
  // first one looks for "encode exception = CSTrackerCommand[7] encode error!".
  struct row {
    int32_t kind;
    bool encode;
    const char* text;
  } rows[] = {
      {2, true, "CSTrackerCommand[7] encode error!"},
      {2, false, "CShubCommand[7] decode error!"},
      {4, true, "CPSeedCommand[7] encode error!"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    // Must exist before the commit, since an encode failure is raised while Commit is still
    // running.
    netrelay::log_capture capture;
    // A sink per row, so the result of each row has index 0.
    com_ptr<result_sink> own = com_ptr<result_sink>::attach(new result_sink());
    // The seed row can use the tracker server as well: it fails while encoding, so no answer is
    // needed.
    ICommandSender* s = make(r.kind, server.server.port());
    command_options o;
    o.body = raw("Z");
    o.fail_encode = r.encode;
    // Exactly one of the two stages fails in each row.
    o.fail_decode = !r.encode;
    IUnknown* c = r.kind == 2 ? static_cast<IUnknown*>(static_cast<ISTrackerCommand*>(keep(new engine_tracker_command(o, own.get()))))
                              : static_cast<IUnknown*>(static_cast<IPSeedCommand*>(keep(new engine_seed_command(o, own.get()))));
    env.on_frame([&] {
      EXPECT_EQ(s->Commit(c, 0), S_OK);
      // An encode failure is reported before Commit returns.
      if (r.encode) {
        EXPECT_EQ(own->count(), 1u);
      }
    });
    auto result = own->wait(0);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->result, 0xFFFFFFFFu);
    EXPECT_TRUE(capture.contains(std::string(r.encode ? "encode exception = " : "decode exception = ") + r.text));
  }
}

// A command that claims to have written more than its room fails as an
// encode error; nothing is read past the buffer and nothing is sent.
TEST_F(NetRelaySender, EncodedLengthsAboveTheRoomFailTheCommand) {
  tracker_server server;
  const int32_t kinds[] = {0, 2, 4};
  // Counts across the kinds, because all three commands report to the same sink.
  size_t n = 0;
  for (int32_t kind : kinds) {
    SCOPED_TRACE(kind);
    ICommandSender* s = make(kind, server.server.port());
    command_options o;
    o.body = raw("Z");
    o.over_report = true;
    o.wrap = 1;
    o.cipher = false;
    IUnknown* c = kind == 0   ? static_cast<IUnknown*>(static_cast<ICommand*>(keep(new engine_generic_command(o, sink.get()))))
                  : kind == 2 ? static_cast<IUnknown*>(static_cast<ISTrackerCommand*>(keep(new engine_tracker_command(o, sink.get()))))
                              : static_cast<IUnknown*>(static_cast<IPSeedCommand*>(keep(new engine_seed_command(o, sink.get()))));
    // Commit still returns S_OK; the failure is told only through the callback.
    EXPECT_EQ(commit(s, c), S_OK);
    auto result = sink->wait(n++);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->result, 0xFFFFFFFFu);
    EXPECT_FALSE(result->has_response);
  }
  // This also relies on Open not connecting by itself: three senders were opened against this
  // server and none may have reached it.
  EXPECT_EQ(server.server.connections(), 0);
}

TEST_F(NetRelaySender, ReleaseFromInsideTheCallbackIsSafe) {
  tracker_server server;
  // Created without make(), which would keep a second reference in senders. After detach,
  // raw_sender stands for the only one, and the hook's Release is what ends the sender.
  com_ptr<ICommandSender> s;
  env.on_frame([&] {
    agent->CreateCommandSender(2, tagSTRING(std::string("127.0.0.1")), server.server.port(), s.put());
    s->Open();
  });
  ICommandSender* raw_sender = s.detach();
  // Set before the first commit. The hook may run only once: a second result would make it call a
  // sender that is already gone, so B has to be dropped by Close.
  sink->hook = [raw_sender](uint32_t, IUnknown*, IUnknown*) {
    raw_sender->Close();
    raw_sender->Release();  // the last reference, while the sender calls back
  };
  auto* a = tracker("A");
  auto* b = tracker("B");
  // Both in one turn of the frame: A's answer must not release the sender
  // before B is committed.
  HRESULT hr_a = E_FAIL, hr_b = E_FAIL;
  env.on_frame([&] {
    hr_a = raw_sender->Commit(a, 0);
    hr_b = raw_sender->Commit(b, 0);
  });
  EXPECT_EQ(hr_a, S_OK);
  EXPECT_EQ(hr_b, S_OK);
  ASSERT_TRUE(sink->wait(0));
  EXPECT_FALSE(sink->wait(1, std::chrono::milliseconds(300)));  // B went with Close
  env.on_frame([&] {
    // The sender must be gone here already, before the fixture's destructor makes the same check.
    EXPECT_EQ(netrelay::g_dwCommandSender.load(), 0);
    EXPECT_EQ(a->refs(), 1u);
    EXPECT_EQ(b->refs(), 1u);
  });
}

// One datagram each way: the seed server answers with the request's sequence.
TEST_F(NetRelaySender, SeedOverUdpWithAndWithoutAnAnswer) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname then writes the chosen port into a, where the
  // sender's port is taken from below.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  timeval tv{10, 0};
  // Ends a recvfrom that gets nothing after ten seconds, so that join() cannot hang when a
  // datagram is lost.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::thread server([fd] {
    for (int i = 0; i < 2; ++i) {
      uint8_t buf[2048];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      // Nine bytes are the smallest datagram: two 4-byte words and the id, the layout
      // seed_datagram builds. The test also catches the -1 of a time-out.
      if (n < 9) return;
      const uint32_t seq = ntohl(*reinterpret_cast<uint32_t*>(buf + 4));
      if (i == 1) {  // the second command wants an answer
        const bytes answer = seed_datagram(seq, buf[8], raw("pong"));
        ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
      }
    }
  });
  ICommandSender* s = make(5, ntohs(a.sin_port));
  command_options quiet;
  // With no answer expected, the command must succeed with result 0 and no response. The second
  // one differs from it only in wanting an answer.
  quiet.answered = false;
  quiet.cipher = false;
  quiet.body = raw("hello");
  command_options asks = quiet;
  asks.answered = true;
  auto* first = keep(new engine_seed_command(quiet, sink.get()));
  auto* second = keep(new engine_seed_command(asks, sink.get()));
  EXPECT_EQ(commit(s, static_cast<IPSeedCommand*>(first)), S_OK);
  EXPECT_EQ(commit(s, static_cast<IPSeedCommand*>(second)), S_OK);
  auto r0 = sink->wait(0), r1 = sink->wait(1);
  // Joined before the ASSERT below, which leaves the test body when it fails; destroying a thread
  // that is still joinable would end the process.
  server.join();
  ::close(fd);
  ASSERT_TRUE(r0 && r1);
  EXPECT_EQ(r0->result, 0u);
  EXPECT_FALSE(r0->has_response);
  EXPECT_EQ(r1->result, 0u);
  EXPECT_EQ(text(r1->response_body), "pong");
}

// A generic command whose server accepts it and then stays silent fails at
// the time-out; the next one goes out on a fresh connection.
TEST_F(NetRelaySender, GenericCommandToASilentServerFailsAtTheTimeOut) {
  env.settings().set_int("backend_agent", "cmd_tcp_timeout", 200);
  // Declared before the server, whose destructor joins the thread that uses it.
  std::atomic<int> sessions{0};
  tcp_server server([&](int fd) {
    auto request = read_http_request(fd);
    if (!request) return;
    if (sessions++ == 0) {
      uint8_t b;
      // The byte never comes, so the read returns when the sender closes the connection. The
      // server takes one connection at a time, so the second command is served only after that.
      read_exact(fd, &b, 1);  // silent until the sender lets go
      return;
    }
    write_all(fd, http_answer(request->body));
  });
  // Three big-endian words, 101, 1 and 4, then the four bytes of "ping": 16 bytes in all, with the
  // third word giving the length of what follows.
  const bytes message = {0, 0, 0, 101, 0, 0, 0, 1, 0, 0, 0, 4, 'p', 'i', 'n', 'g'};
  ICommandSender* s = make(0, server.port());
  command_options o;
  o.body = message;
  o.wrap = 1;
  auto* first = keep(new engine_generic_command(o, sink.get()));
  auto* second = keep(new engine_generic_command(o, sink.get()));
  EXPECT_EQ(commit(s, static_cast<ICommand*>(first)), S_OK);
  EXPECT_EQ(commit(s, static_cast<ICommand*>(second)), S_OK);
  auto r0 = sink->wait(0), r1 = sink->wait(1);
  ASSERT_TRUE(r0 && r1);
  EXPECT_EQ(r0->result, 0xFFFFFFFFu);
  EXPECT_FALSE(r0->has_response);
  EXPECT_EQ(r1->result, 0u);
  EXPECT_EQ(r1->response_body, message);
  EXPECT_EQ(server.connections(), 2);
}

// Generic commands: their own choice of HTTP wrapping wins over the setting.
TEST_F(NetRelaySender, GenericCommandsWrapAsTheyOrTheSettingSay) {
  std::mutex mu;
  std::vector<std::string> forms;
  tcp_server server([&](int fd) {
    // Four bytes decide the form: a wrapped command starts with "POST", a raw one with its first
    // header word, here 0, 0, 0, 101.
    uint8_t first[4];
    if (!read_exact(fd, first, 4)) return;
    bytes message;
    const bool http = std::string(first, first + 4) == "POST";
    if (http) {
      // The rest of the request after "POST".
      auto rest = read_http_request(fd);
      if (!rest) return;
      message = rest->body;
    } else {
      message.assign(first, first + 4);
      // With the four bytes already read this completes the 12-byte header. The word at offset 8
      // is 4 for the message below, so four more bytes follow.
      const bytes tail = read_exact(fd, 8);
      message.insert(message.end(), tail.begin(), tail.end());
      const uint32_t n = ntohl(*reinterpret_cast<const uint32_t*>(message.data() + 8));
      const bytes body = read_exact(fd, n);
      message.insert(message.end(), body.begin(), body.end());
    }
    {
      // Noted before the answer is sent, so forms.back() belongs to the current row once its
      // result has arrived.
      std::lock_guard<std::mutex> g(mu);
      forms.push_back(http ? "http" : "raw");
    }
    if (http) write_all(fd, http_answer(message));
    else write_all(fd, message);
  });
  // A message the handler can frame: 12-byte header, length of the rest.
  const bytes message = {0, 0, 0, 101, 0, 0, 0, 1, 0, 0, 0, 4, 'p', 'i', 'n', 'g'};
  struct row {
    int wrap;
    int setting;  // -1 absent
    // The command's choice wins when it is 0 or 1, as in {1, 0} "http" and {0, 1} "raw". With -1
    // the setting decides, and with the setting absent too the command is wrapped.
    const char* form;
  } rows[] = {{1, 0, "http"}, {0, 1, "raw"}, {-1, 0, "raw"}, {-1, -1, "http"}};
  size_t n = 0;
  for (const row& r : rows) {
    // Settings outlive a row, so an absent one has to be erased rather than just left unset.
    if (r.setting < 0) env.settings().erase("system", "wrap_with_http");
    else env.settings().set_bool("system", "wrap_with_http", r.setting);
    ICommandSender* s = make(0, server.port());
    command_options o;
    o.body = message;
    o.wrap = r.wrap;
    auto* c = keep(new engine_generic_command(o, sink.get()));
    EXPECT_EQ(commit(s, static_cast<ICommand*>(c)), S_OK);
    auto result = sink->wait(n++);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->result, 0u);
    EXPECT_EQ(result->response_body, message);
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(forms.back(), r.form) << "wrap " << r.wrap << ", setting " << r.setting;
  }
}

}  // namespace
}  // namespace relay_test
