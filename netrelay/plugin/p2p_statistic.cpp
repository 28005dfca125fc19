/*
 * Gathers peer traffic figures for the present run and merges them into totals that outlast it.
 * OnSend and OnRecv feed the class-wide call, byte and speed arrays through on_io, while the Add
 * methods feed separate run totals, time spans and item sets. load brings in the stored totals and
 * starts the run clock; save closes the run, writes its figures, adds them to the totals and
 * writes those too. The stat_data holder must exist around both calls for anything to be read or
 * stored. No lock is taken here, in keeping with calls on the frame thread.
 */
#include "netrelay/plugin/p2p_statistic.h"

#include <algorithm>

#include "netrelay/plugin/object_counters.h"
#include "netrelay/sim_class/stat_data.h"
#include "platform/sync.h"

namespace netrelay {
namespace {

// Class-wide, per channel and direction.
uint32_t s_times[CP2pStatistic::CHANNELS][CP2pStatistic::DIRECTIONS];
uint32_t s_bytes[CP2pStatistic::CHANNELS][CP2pStatistic::DIRECTIONS];
// Highest speed seen since the last reset, kept apart from s_overall_max, which load fills from
// the store. GetMaxSpeed and save combine the two.
uint32_t s_run_max[CP2pStatistic::CHANNELS][CP2pStatistic::DIRECTIONS];
uint32_t s_overall_max[CP2pStatistic::CHANNELS][CP2pStatistic::DIRECTIONS];

// The order must match the channel and direction numbers of IP2pStatistic, since both arrays are
// indexed by them.
const char* const CHANNEL_PREFIX[] = {"same_nat_tcp", "diff_nat_tcp", "udp"};
const char* const DIRECTION_NAME[] = {"send", "recv"};

// Builds a store key: channel 0, direction 1 and "speed_max" give "same_nat_tcp_recv_speed_max".
// Changing any part makes load miss values saved under the earlier key.
std::string key(uint32_t c, uint32_t d, const char* what) {
  return std::string(CHANNEL_PREFIX[c]) + "_" + DIRECTION_NAME[d] + "_" + what;
}

// Values outside the three channels and two directions are ignored.
bool valid(uint32_t c, uint32_t d) { return c < CP2pStatistic::CHANNELS && d < CP2pStatistic::DIRECTIONS; }

// Spans are in milliseconds and the division drops the remainder, so a total of 1999 counts as 1
// second.
uint32_t span_seconds(const range_queue& q) { return static_cast<uint32_t>(q.total_length() / 1000); }

}  // namespace

// The arrays are static and outlive any one object, so constructing a new CP2pStatistic does not
// zero them; this does.
void CP2pStatistic::clear_class_counters() {
  for (uint32_t c = 0; c < CHANNELS; ++c)
    for (uint32_t d = 0; d < DIRECTIONS; ++d) s_times[c][d] = s_bytes[c][d] = s_run_max[c][d] = s_overall_max[c][d] = 0;
}

CP2pStatistic::CP2pStatistic(speed_calculator::tick_source tick) : _tick(tick) {
  ++g_dwP2pStatistic;
  for (auto& channel : _meters)
    for (auto& meter : channel) meter = std::make_unique<speed_calculator>(10, 500, tick);
  _upload_spans.assign(range(0, 0));
  _download_spans.assign(range(0, 0));
}

CP2pStatistic::~CP2pStatistic() { --g_dwP2pStatistic; }

HRESULT CP2pStatistic::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IP2pStatistic::iid) return E_NOINTERFACE;
  *ppv = static_cast<IP2pStatistic*>(this);
  AddRef();
  return S_OK;
}

ULONG CP2pStatistic::Release() {
  const ULONG n = --m_dwRef;
  if (n == 0) delete this;
  return n;
}

// A tick source given to the constructor replaces the platform clock; the speed meters receive the
// same one.
uint32_t CP2pStatistic::now() const { return _tick ? _tick() : platform::tick_count(); }

void CP2pStatistic::on_io(uint32_t channel, uint32_t direction, uint32_t bytes) {
  if (!valid(channel, direction)) return;
  ++s_times[channel][direction];
  s_bytes[channel][direction] += bytes;
  speed_calculator& meter = *_meters[channel][direction];
  meter.add(bytes);
  // Speed is sampled only when a transfer is reported, right after its bytes are added, so the
  // peak is the highest of these samples.
  const auto speed = static_cast<uint32_t>(meter.speed());
  if (speed > s_run_max[channel][direction]) s_run_max[channel][direction] = speed;
}

HRESULT CP2pStatistic::OnSend(uint32_t channel, uint32_t bytes) {
  on_io(channel, 0, bytes);
  return S_OK;
}

HRESULT CP2pStatistic::OnRecv(uint32_t channel, uint32_t bytes) {
  on_io(channel, 1, bytes);
  return S_OK;
}

HRESULT CP2pStatistic::GetMaxSpeed(uint32_t channel, uint32_t direction, uint32_t overall, uint32_t* speed) {
  if (!speed) return E_POINTER;
  *speed = 0;
  // An unknown channel or direction yields speed 0 with S_OK, not an error.
  if (!valid(channel, direction)) return S_OK;
  *speed = overall ? std::max(s_run_max[channel][direction], s_overall_max[channel][direction])
                   : s_run_max[channel][direction];
  return S_OK;
}

HRESULT CP2pStatistic::ResetMaxSpeed(uint32_t channel, uint32_t direction, uint32_t overall) {
  if (!valid(channel, direction)) return S_OK;
  (overall ? s_overall_max : s_run_max)[channel][direction] = 0;
  return S_OK;
}

HRESULT CP2pStatistic::AddPureUploadItem(tagSTRING id) {
  _pure_upload_items.insert(id.str());
  // Both kinds of item also enter _all_upload_items, whose size is the run's upload count; the two
  // separate sets are not summed for it.
  _all_upload_items.insert(id.str());
  return S_OK;
}

HRESULT CP2pStatistic::AddUpDownItem(tagSTRING id) {
  _up_down_items.insert(id.str());
  _all_upload_items.insert(id.str());
  return S_OK;
}

HRESULT CP2pStatistic::AddUploadTime(uint64_t start, uint64_t length, uint32_t bytes) {
  _upload_spans.add(range(start, length));
  // This, not OnSend, feeds the total that GetTotalSendBytes returns; OnSend counts into s_bytes.
  _run_send_bytes += bytes;
  return S_OK;
}

HRESULT CP2pStatistic::AddDownloadTime(uint64_t start, uint64_t length, uint32_t bytes) {
  _download_spans.add(range(start, length));
  _run_recv_bytes += bytes;
  return S_OK;
}

HRESULT CP2pStatistic::GetOnlineTime(uint32_t overall, uint32_t* seconds) {
  // With overall set, the answer is the total as of load, without the present run, until
  // accumulate adds it. The byte totals and upload count behave alike.
  if (!seconds) return E_POINTER;
  *seconds = overall ? _overall_online : (now() - _run_start) / 1000;
  return S_OK;
}

HRESULT CP2pStatistic::GetTotalRecvBytes(uint32_t overall, uint64_t* bytes) {
  if (!bytes) return E_POINTER;
  *bytes = overall ? _overall_recv_bytes : _run_recv_bytes;
  return S_OK;
}

HRESULT CP2pStatistic::GetTotalSendBytes(uint32_t overall, uint64_t* bytes) {
  if (!bytes) return E_POINTER;
  *bytes = overall ? _overall_send_bytes : _run_send_bytes;
  return S_OK;
}

HRESULT CP2pStatistic::GetUploadTime(uint32_t* seconds) {
  // There is no per-run form: the present run's spans are missing from this figure until save.
  if (!seconds) return E_POINTER;
  *seconds = _overall_upload_time;
  return S_OK;
}

HRESULT CP2pStatistic::GetDownloadTime(uint32_t* seconds) {
  if (!seconds) return E_POINTER;
  *seconds = _overall_download_time;
  return S_OK;
}

HRESULT CP2pStatistic::GetUploadCount(uint32_t overall, uint32_t* count) {
  if (!count) return E_POINTER;
  *count = overall ? _overall_upload_count : static_cast<uint32_t>(_all_upload_items.size());
  return S_OK;
}

HRESULT CP2pStatistic::GetUpDownCount(uint32_t* count) {
  if (!count) return E_POINTER;
  *count = _overall_up_down_count;
  return S_OK;
}

void CP2pStatistic::load() {
  stat_data* store = stat_data::instance();
  auto get_int = [&](const char* section, const std::string& k) {
    // A missing store or an absent key reads as 0, so a first run starts from empty totals.
    return store ? static_cast<uint32_t>(store->get_int(section, k, 0)) : 0u;
  };
  auto get_int64 = [&](const char* section, const std::string& k) {
    return store ? static_cast<uint64_t>(store->get_int64(section, k, 0)) : 0ull;
  };
  for (uint32_t c = 0; c < CHANNELS; ++c)
    for (uint32_t d = 0; d < DIRECTIONS; ++d) s_overall_max[c][d] = get_int("p2p_io", key(c, d, "speed_max"));
  _overall_online = get_int("p2p_overall", "on_line_time");
  _overall_upload_time = get_int("p2p_overall", "upload_time");
  _overall_download_time = get_int("p2p_overall", "download_time");
  _overall_recv_bytes = get_int64("p2p_overall", "total_recv_bytes");
  _overall_send_bytes = get_int64("p2p_overall", "total_send_bytes");
  _overall_upload_count = get_int("p2p_overall", "upload_count");
  _overall_pure_upload_count = get_int("p2p_overall", "pure_upload_count");
  _overall_up_down_count = get_int("p2p_overall", "up_down_count");
  // The run clock starts here, not in the constructor, so online time counts from load.
  _run_start = now();
}

void CP2pStatistic::save() {
  // From here on _run_start holds elapsed seconds instead of a tick, which accumulate and the
  // on_line_time entry rely on. The unsigned subtraction survives one tick wrap: start 4294967000
  // and now 4704 give 5000 ms, so 5 seconds. Call save once per load.
  _run_start = (now() - _run_start) / 1000;
  stat_data* store = stat_data::instance();
  if (!store) {
    // Without a store the run is still added, so the overall getters include it.
    accumulate();
    return;
  }
  auto set_int = [&](const char* section, const std::string& k, uint32_t v) {
    store->set_int(section, k, static_cast<int32_t>(v));
  };
  auto set_int64 = [&](const char* section, const std::string& k, uint64_t v) {
    store->set_int64(section, k, static_cast<int64_t>(v));
  };
  for (uint32_t c = 0; c < CHANNELS; ++c) {
    for (uint32_t d = 0; d < DIRECTIONS; ++d) set_int("p2p_io_once", key(c, d, "times"), s_times[c][d]);
    for (uint32_t d = 0; d < DIRECTIONS; ++d) set_int64("p2p_io_once", key(c, d, "bytes"), s_bytes[c][d]);
    for (uint32_t d = 0; d < DIRECTIONS; ++d) set_int("p2p_io_once", key(c, d, "speed_max"), s_run_max[c][d]);
  }
  // The overall peak is a maximum, not a sum, so it is handled here and not in accumulate.
  for (uint32_t c = 0; c < CHANNELS; ++c)
    for (uint32_t d = 0; d < DIRECTIONS; ++d)
      set_int("p2p_io", key(c, d, "speed_max"), std::max(s_run_max[c][d], s_overall_max[c][d]));

  set_int("p2p_overall_once", "on_line_time", _run_start);
  set_int64("p2p_overall_once", "total_recv_bytes", _run_recv_bytes);
  set_int64("p2p_overall_once", "total_send_bytes", _run_send_bytes);
  set_int("p2p_overall_once", "upload_time", span_seconds(_upload_spans));
  set_int("p2p_overall_once", "download_time", span_seconds(_download_spans));
  set_int("p2p_overall_once", "upload_count", static_cast<uint32_t>(_all_upload_items.size()));
  set_int("p2p_overall_once", "pure_upload_count", static_cast<uint32_t>(_pure_upload_items.size()));
  set_int("p2p_overall_once", "up_down_count", static_cast<uint32_t>(_up_down_items.size()));

  // Must stand between the two groups of writes: a stored upload_count of 7 and 3 items in this
  // run give 3 under "p2p_overall_once" and 10 under "p2p_overall".
  accumulate();

  set_int("p2p_overall", "on_line_time", _overall_online);
  set_int64("p2p_overall", "total_recv_bytes", _overall_recv_bytes);
  set_int64("p2p_overall", "total_send_bytes", _overall_send_bytes);
  set_int("p2p_overall", "upload_time", _overall_upload_time);
  set_int("p2p_overall", "download_time", _overall_download_time);
  set_int("p2p_overall", "upload_count", _overall_upload_count);
  set_int("p2p_overall", "pure_upload_count", _overall_pure_upload_count);
  set_int("p2p_overall", "up_down_count", _overall_up_down_count);
}

// Expects _run_start already turned into seconds by save. The run figures are not cleared, so a
// second call would add the same run again.
void CP2pStatistic::accumulate() {
  _overall_online += _run_start;
  _overall_recv_bytes += _run_recv_bytes;
  _overall_send_bytes += _run_send_bytes;
  _overall_upload_time += span_seconds(_upload_spans);
  _overall_download_time += span_seconds(_download_spans);
  _overall_upload_count += static_cast<uint32_t>(_all_upload_items.size());
  _overall_pure_upload_count += static_cast<uint32_t>(_pure_upload_items.size());
  _overall_up_down_count += static_cast<uint32_t>(_up_down_items.size());
}

// Clears the totals in memory only: the store keeps its values until the next save, and the peaks
// in s_overall_max are untouched.
void CP2pStatistic::reset_overall() {
  _overall_online = _overall_upload_time = _overall_download_time = 0;
  _overall_recv_bytes = _overall_send_bytes = 0;
  _overall_upload_count = _overall_pure_upload_count = _overall_up_down_count = 0;
}

}  // namespace netrelay
