/*
 * Hands out command senders, installs the proxy for the TCP handlers and answers small queries for
 * the engine. Init subscribes to the asynchronous frame and applies the proxy text from the
 * settings; SetProxy later replaces that record through the same static call. The statistics
 * sender is made on first request through CreateCommandSender, opened once and then shared. Uninit
 * closes and drops it, destroys the configuration handler and leaves the frame.
 */
#include "netrelay/plugin/back_agent.h"

#include <arpa/inet.h>

#include <cstring>

#include "netrelay/common/debug_assert.h"
#include "netrelay/common/net_log.h"
#include "netrelay/common/string_utility.h"
#include "netrelay/plugin/command_sender.h"
#include "netrelay/plugin/object_counters.h"
#include "netrelay/plugin/servers.h"
#include "netrelay/protocol/config_tcp_handler.h"
#include "netrelay/sim_class/setting.h"

namespace netrelay {
namespace {

// A function-local static is built at first use, so logging does not depend on the order in which
// globals are initialised.
net_logger& log() {
  static net_logger l("CBackAgent");
  return l;
}

// The text of a fixed field up to its terminator or its end.
std::string field_text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// The new sender starts with a count of 1, QueryInterface raises it to 2 for the caller, and the
// Release brings it back to 1, leaving the caller as sole owner. If QueryInterface fails, that
// same Release destroys the sender. A standard exception from the constructor, such as a UDP
// socket that cannot bind, becomes E_FAIL here and does not cross the COM boundary.
template <class Sender>
HRESULT make_sender(const std::string& host, uint16_t port, ICommandSender** out) {
  Sender* sender = nullptr;
  try {
    sender = new Sender();
  } catch (const std::exception&) {
    return E_FAIL;
  }
  sender->set_server(host, port);
  const HRESULT hr = sender->QueryInterface(ICommandSender::iid, reinterpret_cast<void**>(out));
  NR_ASSERT(SUCCEEDED(hr));
  sender->Release();
  return hr;
}

}  // namespace

net_logger& events_raiser_logger() {
  static net_logger l("CEventsRaiser");
  return l;
}

net_logger& sender_logger() {
  static net_logger l("impl_plugin_logger");
  return l;
}

CBackAgent::CBackAgent()
    : m_known_exts{"asf", "avi", "mp3", "mpeg", "mpga", "rm",  "rmvb", "wma", "wmp", "wmv", "gz",
                   "ra",  "rar", "tar", "zip",  "arj",  "cab", "msi",  "exe", "iso", "pdf", "tdu",
                   "bin", "lzh", "swf", "chm",  "flv",  "mov", "gif",  "mpq", "csf", "mpg", "zup"} {
  ++g_dwBackAgnet;
}

CBackAgent::~CBackAgent() { --g_dwBackAgnet; }

HRESULT CBackAgent::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Both ids give the IBackAgent pointer, so the object has one identity although it derives from
  // several interfaces.
  if (riid != IID_IUnknown && riid != IBackAgent::iid) return E_NOINTERFACE;
  *ppv = static_cast<IBackAgent*>(this);
  AddRef();
  return S_OK;
}

ULONG CBackAgent::Release() {
  // The new count is kept in a local because the member is gone after the delete.
  const ULONG n = --m_dwRef;
  if (n == 0) delete this;
  return n;
}

// "1;proxy.local;1080;u;p" gives type 1 (SOCKS5) and port 1080; a type without digits reads as 0,
// NO_PROXY. The record is written only after the field count is checked, so it is unchanged on
// false, and fields past the fifth are ignored.
bool CBackAgent::parse_proxy_text(const std::string& text, proxy_record& out) {
  std::vector<std::string> fields;
  split_string(text, ';', fields);
  if (fields.size() < 5) return false;
  out.type = string_to_long(fields[0]);
  out.host = fields[1];
  out.port = static_cast<uint16_t>(string_to_int(fields[2]));
  out.user = fields[3];
  out.password = fields[4];
  return true;
}

proxy_record CBackAgent::proxy_from_info(const tagPROXY_INFO& info) {
  proxy_record r;
  r.type = info.type;
  r.host = field_text(info.host, sizeof info.host);
  r.port = info.port;
  r.user = field_text(info.user, sizeof info.user);
  r.password = field_text(info.password, sizeof info.password);
  return r;
}

// Only a null host is refused. A frame that is not offered, absent settings, or an empty or too
// short proxy text all still end in S_OK, the last three leaving the current proxy as it was.
HRESULT CBackAgent::Init(IDownloadLib* host) {
  NR_ASSERT(host);
  if (!host) return E_INVALIDARG;
  m_host = host;
  const HRESULT hr = host->QueryObject(IAsynIoFrame::iid, m_frame.put_void());
  NR_ASSERT(SUCCEEDED(hr));
  if (m_frame) m_frame->AttachMessageEvents(static_cast<IAsynMessageEvents*>(this));
  m_pStatisticSender.reset();
  if (!setting::instance()) return S_OK;
  const std::string text = setting::instance()->get_string("env", "proxy_info", "");
  if (text.empty()) return S_OK;
  proxy_record proxy;
  if (parse_proxy_text(text, proxy)) cmd_tcp_handler::set_proxy_info(proxy);
  return S_OK;
}

HRESULT CBackAgent::Uninit() {
  if (m_pStatisticSender) {
    m_pStatisticSender->Close();
    m_pStatisticSender->AddRef();
    // The AddRef and Release pair only reads the count: a sole owner goes from 1 to 2 and back,
    // and Release returns 1. A higher figure means that another holder remains.
    const ULONG refs = m_pStatisticSender->Release();
    NR_ASSERT(refs == 1 && "GetRefCount(m_pStatisticSender) == 1");
    m_pStatisticSender.reset();
  }
  config_tcp_handler::destroy();
  if (m_frame) {
    // Must come before the reset, which gives up the frame pointer, and must pass the same
    // interface pointer that Init attached.
    m_frame->DetachMessageEvents(static_cast<IAsynMessageEvents*>(this));
    m_frame.reset();
  }
  return S_OK;
}

HRESULT CBackAgent::AttachEvents(IBackAgentEvents* sink) {
  return CEventsRaiser<IBackAgentEvents, 0xFFFFFFFFul>::AttachEvents(sink);
}

HRESULT CBackAgent::DetachEvents(IBackAgentEvents* sink) {
  return CEventsRaiser<IBackAgentEvents, 0xFFFFFFFFul>::DetachEvents(sink);
}

HRESULT CBackAgent::SetProxy(const tagPROXY_INFO* proxy) {
  if (proxy) cmd_tcp_handler::set_proxy_info(proxy_from_info(*proxy));
  return S_OK;
}

HRESULT CBackAgent::GetProtocolVersion(uint32_t* version) {
  NR_ASSERT(version && "protocolVersion");
  if (!version) return E_INVALIDARG;
  *version = PROTOCOL_VERSION;
  return S_OK;
}

HRESULT CBackAgent::GetProtocolVersion2(uint32_t* version) { return GetProtocolVersion(version); }

// Kind 0 sends messages the caller writes whole, 2 tracker commands, 4 seed commands over TCP and
// 5 seed commands over UDP. Other values, 1 and 3 included, give E_FAIL with the output untouched.
// The new sender is not open yet: its owner has to call Open before Commit.
HRESULT CBackAgent::CreateCommandSender(int32_t kind, tagSTRING host, uint16_t port, ICommandSender** sender) {
  if (!sender) return E_POINTER;
  const std::string server = host.str();
  HRESULT hr = E_FAIL;
  switch (kind) {
    case 0: hr = make_sender<generic_tcp_sender>(server, port, sender); break;
    case 2: hr = make_sender<tracker_tcp_sender>(server, port, sender); break;
    case 4: hr = make_sender<seed_tcp_sender>(server, port, sender); break;
    // The UDP handler takes a dotted address as it is, with no lookup.
    case 5: hr = make_sender<seed_udp_sender>(server, port, sender); break;
    default: return E_FAIL;
  }
  NR_ASSERT(SUCCEEDED(hr));
  return hr;
}

HRESULT CBackAgent::GetStatisticSender(ICommandSender** sender) {
  NR_LOG_AT(log(), info, this,
            "GetStatisticSender, m_pStatisticSender: " << static_cast<const void*>(m_pStatisticSender.get()));
  if (!sender) return E_POINTER;
  // Later callers get a further reference to the same sender, so a changed server address has no
  // effect until Init or Uninit has dropped it.
  if (m_pStatisticSender) return m_pStatisticSender->QueryInterface(ICommandSender::iid, reinterpret_cast<void**>(sender));
  if (!setting::instance()) return E_FAIL;
  const relay_server server = stat_server();
  const HRESULT hr = CreateCommandSender(2, tagSTRING(server.host), server.port, m_pStatisticSender.put());
  NR_ASSERT(SUCCEEDED(hr));
  if (FAILED(hr) || !m_pStatisticSender) return hr;
  // Opened here once for all users, since Commit refuses a sender that is not open.
  m_pStatisticSender->Open();
  m_pStatisticSender->QueryInterface(ICommandSender::iid, reinterpret_cast<void**>(sender));
  return hr;
}

// Exact comparison without a dot: "mp3" gives 1, "MP3" and ".mp3" give 0. Both results pass
// SUCCEEDED, so a caller has to compare the value.
HRESULT CBackAgent::IsKnownFileExt(tagSTRING extension) {
  const std::string ext = extension.str();
  for (const std::string& known : m_known_exts)
    if (known == ext) return 1;
  return 0;
}

}  // namespace netrelay
