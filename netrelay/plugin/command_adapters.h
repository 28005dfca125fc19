// The adapters that turn the engine's command objects into the layer's
// message objects: CCommandEx (the caller writes the whole message),
// CSTrackerCommand (tracker header by the layer, body by the caller) and
// CPSeedCommand (seed header by the layer, body and cipher choice by the
// caller). Each holds one reference to the caller's object for its life;
// caller failures become io_exception with fixed texts. Frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "netrelay/plugin/engine_interfaces.h"
#include "netrelay/protocol/command.h"

namespace netrelay {

class CCommandEx : public command {
 public:
  using caller_type = ICommand;
  explicit CCommandEx(ICommand* caller);
  ~CCommandEx() override;

  uint32_t size() override;
  void encode(uint8_t* buffer, uint32_t& length) override;
  void decode(uint8_t* data, uint32_t length) override;
  void to_string_impl(std::string& out) override;
  command* create_response() override;
  // The object's NeedWrapWithHttp when it offers ICommand2, else the
  // setting system/wrap_with_http (default true).
  bool wrap_with_http() override;

  ICommand* caller() const { return _caller.get(); }

 private:
  com_ptr<ICommand> _caller;
};

class CSTrackerCommand : public stracker_command {
 public:
  using caller_type = ISTrackerCommand;
  explicit CSTrackerCommand(ISTrackerCommand* caller);
  ~CSTrackerCommand() override;

  command* create_response() override;
  void params_to_string(std::string& out) override;
  void encode_body(uint8_t* body, uint32_t& length) override;
  void decode_body(uint8_t* body, uint32_t length) override;
  uint32_t body_size() override;

  ISTrackerCommand* caller() const { return _caller.get(); }

 private:
  uint16_t current_id();
  com_ptr<ISTrackerCommand> _caller;
};

class CPSeedCommand : public pseed_command {
 public:
  using caller_type = IPSeedCommand;
  explicit CPSeedCommand(IPSeedCommand* caller);
  ~CPSeedCommand() override;

  command* create_response() override;
  void params_to_string(std::string& out) override;
  void encode_body(uint8_t* body, uint32_t& length) override;
  void decode_body(uint8_t* body, uint32_t length) override;
  uint32_t body_size() override;
  // Asked again at every encode and decode.
  bool need_encrypt() override;

  IPSeedCommand* caller() const { return _caller.get(); }

 private:
  uint8_t current_id();
  com_ptr<IPSeedCommand> _caller;
};

}  // namespace netrelay
