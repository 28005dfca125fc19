/*
 * Lets the layer's handlers drive message objects that the engine implements, by forwarding each
 * operation to the wrapped caller. CCommandEx passes whole messages through; the tracker and seed
 * adapters copy the header fields at construction and forward only the body, sharing templates for
 * what they have in common. Failed encode and decode calls become exceptions, while a missing
 * response becomes a null pointer. Responses are wrapped in the same adapter type as their
 * request, which lets the sender get back to the engine's object.
 */
#include "netrelay/plugin/command_adapters.h"

#include "netrelay/common/debug_assert.h"
#include "netrelay/protocol/cmd_bytes_stream.h"
#include "netrelay/sim_class/setting.h"

namespace netrelay {

// ---- CCommandEx

CCommandEx::CCommandEx(ICommand* caller) : _caller(caller) {}
CCommandEx::~CCommandEx() = default;

// The count starts at 0, so a GetSize that fails without writing reads as an empty message.
uint32_t CCommandEx::size() {
  uint32_t n = 0;
  _caller->GetSize(&n);
  return n;
}

void CCommandEx::encode(uint8_t* buffer, uint32_t& length) {
  // length carries the room in and the written size out, so the room is saved before the call
  // overwrites it.
  const uint32_t room = length;
  if (FAILED(_caller->Encode(buffer, &length))) throw io_exception("CCommandEx encode error! ");
  // The handler sends the length it is told: more than the room would be
  // read from past the buffer.
  if (length > room)
    throw io_exception("CCommandEx encode error! length " + std::to_string(length) + " is above the room " +
                       std::to_string(room));
}

void CCommandEx::decode(uint8_t* data, uint32_t length) {
  if (FAILED(_caller->Decode(data, length))) throw io_exception("CCommandEx decode error! ");
}

void CCommandEx::to_string_impl(std::string& out) {
  CStringSetter setter(&out);
  HRESULT hr = _caller->ToString(&setter);
  NR_ASSERT(SUCCEEDED(hr));
}

// The new adapter takes its own reference before the local pointer drops the one from
// CreateResponse. The adapter itself is a plain pointer that the receiver owns; null means that
// the caller offers no response.
command* CCommandEx::create_response() {
  com_ptr<ICommand> response;
  if (FAILED(_caller->CreateResponse(response.put())) || !response) return nullptr;
  return new CCommandEx(response.get());
}

bool CCommandEx::wrap_with_http() {
  com_ptr<ICommand2> second;
  _caller->QueryInterface(ICommand2::iid, second.put_void());
  // Only S_OK means yes; any other code, a failure included, means no wrapping. The setting is
  // read only for objects without ICommand2.
  if (second) return second->NeedWrapWithHttp() == S_OK;
  return setting::read_bool("system", "wrap_with_http", true);
}

// ---- CSTrackerCommand and CPSeedCommand
//
// The engine's tracker and seed objects answer the same calls but for the
// width of the message id, so both adapters share these.

namespace {

// Id follows the adapter's header field, 16 bits for tracker and 8 bits for seed commands, because
// GetCommandId writes through a pointer of exactly that width.
template <class Caller, class Id>
void read_header(Caller* caller, Id& id, std::string& name, uint32_t& version) {
  HRESULT hr = caller->GetCommandId(&id);
  NR_ASSERT(SUCCEEDED(hr));
  CStringSetter setter(&name);
  hr = caller->GetCommandName(&setter);
  NR_ASSERT(SUCCEEDED(hr));
  hr = caller->GetVersion(&version);
  NR_ASSERT(SUCCEEDED(hr));
}

// CreateResponse yields a bare IUnknown here, so the typed interface has to be queried before
// wrapping. An object without that interface counts as no response and gives null.
template <class Adapter>
command* adapt_response(typename Adapter::caller_type* caller) {
  using Caller = typename Adapter::caller_type;
  com_ptr<IUnknown> object;
  caller->CreateResponse(object.put());
  if (!object) return nullptr;
  com_ptr<Caller> response;
  object->QueryInterface(Caller::iid, response.put_void());
  if (!response) return nullptr;
  return new Adapter(response.get());
}

template <class Caller>
void params_text(Caller* caller, std::string& out) {
  CStringSetter setter(&out);
  HRESULT hr = caller->ParamsToString(&setter);
  NR_ASSERT(SUCCEEDED(hr));
}

template <class Caller>
uint32_t body_size_of(Caller* caller) {
  uint32_t n = 0;
  caller->GetBodySize(&n);
  return n;
}

// "<label>[<id>] <what> error!"
io_exception body_error(const char* label, unsigned id, const char* what) {
  return io_exception(std::string(label) + "[" + std::to_string(id) + "] " + what + " error!");
}

}  // namespace

// The inherited code, name and version are a snapshot from construction. current_id asks the
// caller again, so an error text carries the id at the time of the failure.
CSTrackerCommand::CSTrackerCommand(ISTrackerCommand* caller) : _caller(caller) {
  read_header(_caller.get(), command_code, name, version);
}

CSTrackerCommand::~CSTrackerCommand() = default;

uint16_t CSTrackerCommand::current_id() {
  uint16_t code = 0;
  _caller->GetCommandId(&code);
  return code;
}

command* CSTrackerCommand::create_response() { return adapt_response<CSTrackerCommand>(_caller.get()); }

void CSTrackerCommand::params_to_string(std::string& out) { params_text(_caller.get(), out); }

void CSTrackerCommand::encode_body(uint8_t* body, uint32_t& length) {
  if (FAILED(_caller->EncodeBody(body, &length))) throw body_error("CSTrackerCommand", current_id(), "encode");
}

void CSTrackerCommand::decode_body(uint8_t* body, uint32_t length) {
  if (FAILED(_caller->DecodeBody(body, length))) throw body_error("CShubCommand", current_id(), "decode");
}

uint32_t CSTrackerCommand::body_size() { return body_size_of(_caller.get()); }

CPSeedCommand::CPSeedCommand(IPSeedCommand* caller) : _caller(caller) {
  // Only the starting value of the inherited flag; need_encrypt does not read it but asks the
  // caller.
  encrypt = _caller->NeedEncrypt() == S_OK;
  read_header(_caller.get(), id, name, version);
}

CPSeedCommand::~CPSeedCommand() = default;

uint8_t CPSeedCommand::current_id() {
  uint8_t v = 0;
  _caller->GetCommandId(&v);
  return v;
}

command* CPSeedCommand::create_response() { return adapt_response<CPSeedCommand>(_caller.get()); }

void CPSeedCommand::params_to_string(std::string& out) { params_text(_caller.get(), out); }

void CPSeedCommand::encode_body(uint8_t* body, uint32_t& length) {
  if (FAILED(_caller->EncodeBody(body, &length))) throw body_error("CPSeedCommand", current_id(), "encode");
}

void CPSeedCommand::decode_body(uint8_t* body, uint32_t length) {
  if (FAILED(_caller->DecodeBody(body, length))) throw body_error("CPSeedCommand", current_id(), "decode");
}

uint32_t CPSeedCommand::body_size() { return body_size_of(_caller.get()); }

bool CPSeedCommand::need_encrypt() { return _caller->NeedEncrypt() == S_OK; }

}  // namespace netrelay
