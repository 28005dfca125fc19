// What the plug-in's tests share: the engine's side as test doubles (its
// command objects, completion sink, transfer layer, statistics store and
// peer configuration store, which are not on this machine), and an
// environment that runs the plug-in's services on the real frame with a test
// host behind download_lib().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/com_utility/com_object.h"
#include "netrelay/plugin/engine_interfaces.h"
#include "netrelay/tests/relay_fixture.h"

namespace relay_test {

// The engine's completion sink: records every result; `hook` runs inside
// OnCommandResult (on the frame thread).
struct command_result {
  uint32_t result = 0;
  IUnknown* request = nullptr;
  bool has_response = false;
  bytes response_body;
};

class result_sink : public framework::com_object<ICommandEvents>, public awaited_log<command_result> {
 public:
  HRESULT OnCommandResult(uint32_t result, IUnknown* request, IUnknown* response) override;
  std::function<void(uint32_t, IUnknown*, IUnknown*)> hook;
};

// Knobs shared by the engine's command doubles.
struct command_options {
  bytes body;
  uint16_t code = 7;
  std::string name = "engine_cmd";
  bool fail_encode = false;
  bool fail_decode = false;
  bool answered = true;       // CreateResponse gives an object
  bool cipher = true;         // seed: NeedEncrypt
  int wrap = -1;              // generic: -1 no ICommand2, 0 NeedWrapWithHttp S_FALSE, 1 S_OK
  bool over_report = false;   // Encode/EncodeBody claim one byte more than their room
};

// The engine's tracker (I = ISTrackerCommand) or seed (I = IPSeedCommand) command.
template <class I>
class engine_command : public framework::com_object<I> {
 public:
  engine_command(command_options o, result_sink* events) : o_(std::move(o)), events_(events) {}

  HRESULT GetBodySize(uint32_t* size) override;
  HRESULT EncodeBody(uint8_t* buffer, uint32_t* length) override;
  HRESULT DecodeBody(const uint8_t* buffer, uint32_t length) override;
  HRESULT ParamsToString(IStringSetter* text) override;
  HRESULT CreateResponse(IUnknown** response) override;
  HRESULT GetEvents(ICommandEvents** events) override;
  HRESULT GetVersion(uint32_t* version) override {
    *version = 101;
    return S_OK;
  }
  HRESULT GetCommandName(IStringSetter* name) override {
    return name->SetString(static_cast<int32_t>(o_.name.size()), o_.name.data());
  }
  // The body received, for answers.
  const bytes& body() const { return o_.body; }
  ULONG refs() const { return this->ref_count(); }

 protected:
  command_options o_;
  com_ptr<result_sink> events_;
};

class engine_tracker_command : public engine_command<ISTrackerCommand> {
 public:
  using engine_command::engine_command;
  HRESULT GetCommandId(uint16_t* code) override {
    *code = o_.code;
    return S_OK;
  }
};

class engine_seed_command : public engine_command<IPSeedCommand> {
 public:
  using engine_command::engine_command;
  HRESULT GetCommandId(uint8_t* id) override {
    *id = static_cast<uint8_t>(o_.code);
    return S_OK;
  }
  HRESULT NeedEncrypt() override { return o_.cipher ? S_OK : S_FALSE; }
};

// The engine's generic command: whole messages; offers ICommand2 when
// options.wrap is 0 or 1.
class engine_generic_command : public ICommand2 {
 public:
  engine_generic_command(command_options o, result_sink* events) : o_(std::move(o)), events_(events) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  HRESULT GetSize(uint32_t* size) override;
  HRESULT Encode(uint8_t* buffer, uint32_t* length) override;
  HRESULT Decode(const uint8_t* buffer, uint32_t length) override;
  HRESULT ToString(IStringSetter* text) override;
  HRESULT CreateResponse(ICommand** response) override;
  HRESULT GetEvents(ICommandEvents** events) override;
  HRESULT NeedWrapWithHttp() override { return o_.wrap == 1 ? S_OK : S_FALSE; }
  const bytes& body() const { return o_.body; }

 private:
  virtual ~engine_generic_command() = default;
  std::atomic<ULONG> refs_{1};
  command_options o_;
  com_ptr<result_sink> events_;
};

// The engine's transfer layer.
class engine_transfer_layer : public framework::com_object<IP2pTransferLayer> {
 public:
  HRESULT Reserved0() override { return E_NOTIMPL; }
  HRESULT Reserved1() override { return E_NOTIMPL; }
  HRESULT Reserved2() override { return E_NOTIMPL; }
  HRESULT GetInternalIp(uint32_t* ip) override {
    *ip = 0x0100007F;
    return S_OK;
  }
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT GetNetworkType(uint32_t* type) override {
    *type = 3;
    return S_OK;
  }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT GetPeerId(IStringSetter* id) override { return id->SetString(16, "PEER0123456789AB"); }
  HRESULT GetPeerAbility(uint32_t* ability) override {
    *ability = 0x61;
    return S_OK;
  }
};

// The engine's statistics store: values by "section/key"; every write in order.
class engine_stat_store : public framework::com_object<IStatData> {
 public:
  // Also answers the id it is published under.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  HRESULT SetInt64(tagSTRING section, tagSTRING key, int64_t value) override;
  HRESULT GetInt64(tagSTRING section, tagSTRING key, int64_t* value) override;
  std::vector<std::string> writes();  // "section/key=value"
  void put(const std::string& section_key, int64_t value);

 private:
  std::mutex mu_;
  std::map<std::string, int64_t> values_;
  std::vector<std::string> writes_;
};

// The engine's peer configuration store: every call in order.
class engine_peer_conf : public framework::com_object<IPeerConf> {
 public:
  HRESULT SetInt64(tagSTRING section, tagSTRING key, int64_t value) override;
  HRESULT Reserved0() override { return E_NOTIMPL; }
  HRESULT Reserved1() override { return E_NOTIMPL; }
  HRESULT Reserved2() override { return E_NOTIMPL; }
  HRESULT SetString(tagSTRING section, tagSTRING key, tagSTRING value) override;
  HRESULT GetString(tagSTRING section, tagSTRING key, IStringSetter* value) override;
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Save() override;
  std::vector<std::string> calls();
  // Waits for a call with this text.
  bool wait_for(const std::string& call, std::chrono::milliseconds limit = std::chrono::seconds(15));

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> strings_;
  std::vector<std::string> calls_;
};

// The real frame with the plug-in's holders installed and a test host
// (where the frame is published) behind download_lib().
class plugin_env : public relay_env {
 public:
  plugin_env();
  ~plugin_env();
};

}  // namespace relay_test
