#include "netrelay/plugin/command_adapters.h"

#include "netrelay/common/debug_assert.h"
#include "netrelay/protocol/cmd_bytes_stream.h"
#include "netrelay/sim_class/setting.h"

namespace netrelay {

// ---- CCommandEx

CCommandEx::CCommandEx(ICommand* caller) : _caller(caller) {}
CCommandEx::~CCommandEx() = default;

uint32_t CCommandEx::size() {
  uint32_t n = 0;
  _caller->GetSize(&n);
  return n;
}

void CCommandEx::encode(uint8_t* buffer, uint32_t& length) {
  if (FAILED(_caller->Encode(buffer, &length))) throw io_exception("CCommandEx encode error! ");
}

void CCommandEx::decode(uint8_t* data, uint32_t length) {
  if (FAILED(_caller->Decode(data, length))) throw io_exception("CCommandEx decode error! ");
}

void CCommandEx::to_string_impl(std::string& out) {
  CStringSetter setter(&out);
  HRESULT hr = _caller->ToString(&setter);
  NR_ASSERT(SUCCEEDED(hr));
}

command* CCommandEx::create_response() {
  com_ptr<ICommand> response;
  if (FAILED(_caller->CreateResponse(response.put())) || !response) return nullptr;
  return new CCommandEx(response.get());
}

bool CCommandEx::wrap_with_http() {
  com_ptr<ICommand2> second;
  _caller->QueryInterface(ICommand2::iid, second.put_void());
  if (second) return second->NeedWrapWithHttp() == S_OK;
  return setting::read_bool("system", "wrap_with_http", true);
}

// ---- CSTrackerCommand

CSTrackerCommand::CSTrackerCommand(ISTrackerCommand* caller) : _caller(caller) {
  HRESULT hr = _caller->GetCommandId(&command_code);
  NR_ASSERT(SUCCEEDED(hr));
  CStringSetter setter(&name);
  hr = _caller->GetCommandName(&setter);
  NR_ASSERT(SUCCEEDED(hr));
  hr = _caller->GetVersion(&version);
  NR_ASSERT(SUCCEEDED(hr));
}

CSTrackerCommand::~CSTrackerCommand() = default;

uint16_t CSTrackerCommand::current_id() {
  uint16_t code = 0;
  _caller->GetCommandId(&code);
  return code;
}

command* CSTrackerCommand::create_response() {
  com_ptr<IUnknown> object;
  _caller->CreateResponse(object.put());
  if (!object) return nullptr;
  com_ptr<ISTrackerCommand> response;
  object->QueryInterface(ISTrackerCommand::iid, response.put_void());
  if (!response) return nullptr;
  return new CSTrackerCommand(response.get());
}

void CSTrackerCommand::params_to_string(std::string& out) {
  CStringSetter setter(&out);
  HRESULT hr = _caller->ParamsToString(&setter);
  NR_ASSERT(SUCCEEDED(hr));
}

void CSTrackerCommand::encode_body(uint8_t* body, uint32_t& length) {
  if (FAILED(_caller->EncodeBody(body, &length)))
    throw io_exception("CSTrackerCommand[" + std::to_string(current_id()) + "] encode error!");
}

void CSTrackerCommand::decode_body(uint8_t* body, uint32_t length) {
  if (FAILED(_caller->DecodeBody(body, length)))
    throw io_exception("CShubCommand[" + std::to_string(current_id()) + "] decode error!");
}

uint32_t CSTrackerCommand::body_size() {
  uint32_t n = 0;
  _caller->GetBodySize(&n);
  return n;
}

// ---- CPSeedCommand

CPSeedCommand::CPSeedCommand(IPSeedCommand* caller) : _caller(caller) {
  encrypt = _caller->NeedEncrypt() == S_OK;
  HRESULT hr = _caller->GetCommandId(&id);
  NR_ASSERT(SUCCEEDED(hr));
  CStringSetter setter(&name);
  hr = _caller->GetCommandName(&setter);
  NR_ASSERT(SUCCEEDED(hr));
  hr = _caller->GetVersion(&version);
  NR_ASSERT(SUCCEEDED(hr));
}

CPSeedCommand::~CPSeedCommand() = default;

uint8_t CPSeedCommand::current_id() {
  uint8_t v = 0;
  _caller->GetCommandId(&v);
  return v;
}

command* CPSeedCommand::create_response() {
  com_ptr<IUnknown> object;
  _caller->CreateResponse(object.put());
  if (!object) return nullptr;
  com_ptr<IPSeedCommand> response;
  object->QueryInterface(IPSeedCommand::iid, response.put_void());
  if (!response) return nullptr;
  return new CPSeedCommand(response.get());
}

void CPSeedCommand::params_to_string(std::string& out) {
  CStringSetter setter(&out);
  HRESULT hr = _caller->ParamsToString(&setter);
  NR_ASSERT(SUCCEEDED(hr));
}

void CPSeedCommand::encode_body(uint8_t* body, uint32_t& length) {
  if (FAILED(_caller->EncodeBody(body, &length)))
    throw io_exception("CPSeedCommand[" + std::to_string(current_id()) + "] encode error!");
}

void CPSeedCommand::decode_body(uint8_t* body, uint32_t length) {
  if (FAILED(_caller->DecodeBody(body, length)))
    throw io_exception("CPSeedCommand[" + std::to_string(current_id()) + "] decode error!");
}

uint32_t CPSeedCommand::body_size() {
  uint32_t n = 0;
  _caller->GetBodySize(&n);
  return n;
}

bool CPSeedCommand::need_encrypt() { return _caller->NeedEncrypt() == S_OK; }

}  // namespace netrelay
