// The statistics reporter's interfaces, class ids and record keys, for the
// client that loads Nimbo_dl_stat by path and creates its classes through
// DllGetClassObject. Slot order is declaration order.
#pragma once

#include <cstdint>

#include "platform/com.h"

// Record keys; only 1 to 18 reach a report line.
enum STAT_PARAM_KEY : int32_t {
  http_method_and_url = 1,
  http_response_status_code = 2,
  api_error_code = 3,
  client_error_code = 4,
  http_bytes_up = 5,
  http_bytes_down = 6,
  http_time_request = 7,
  http_time_response = 8,
  elapsed = 9,
  custom_type = 10,
  custom_key_1 = 11,
  custom_value_1 = 12,
  custom_key_2 = 13,
  custom_value_2 = 14,
  custom_key_3 = 15,
  custom_value_3 = 16,
  custom_key_4 = 17,
  custom_value_4 = 18,
};

inline constexpr GUID LIBID_Nimbo_dl_statLib = make_guid("{73E35219-72B2-424F-AD60-E86896AFF1FE}");
inline constexpr CLSID CLSID_Stat_V2 = make_guid("{990E3CED-A7F6-4A42-8796-70BFF2504AFF}");
inline constexpr CLSID CLSID_Stat_Data_V2 = make_guid("{3BD09024-98FB-4645-A418-51BC7776B659}");
inline constexpr IID IID_IStat_V2 = make_guid("{1CE3FD21-A088-443B-A997-8DA8D5D32356}");
inline constexpr IID IID_IStat_Data_V2 = make_guid("{9DD0DCDC-B5D0-4A5D-9DF6-1762F09325C2}");
inline constexpr GUID APPID_Nimbo_dl_stat = make_guid("{3B6D6398-869D-4EAE-89C0-F693B73C960F}");

// One statistics record: texts under record keys.
struct IStat_Data_V2 : IUnknown {
  static constexpr const IID& iid = IID_IStat_Data_V2;
  // Stores a copy of the text under the key, replacing an earlier one.
  virtual HRESULT SetValue(STAT_PARAM_KEY statKey, const char* sz_Value) = 0;
  // The record's report line without its final "\n", in a buffer from malloc
  // that the caller frees with free(); a null out pointer does nothing.
  virtual HRESULT GetString(char** pszString) = 0;
  virtual HRESULT ClearData() = 0;

 protected:
  ~IStat_Data_V2() = default;
};

// The reporter: process-wide identity values and the order to report a record.
struct IStat_V2 : IUnknown {
  static constexpr const IID& iid = IID_IStat_V2;
  virtual HRESULT Init(const char* szAppKey) = 0;
  virtual HRESULT SetKovaId(uint64_t uKovaId) = 0;
  virtual HRESULT SetNimboId(uint64_t uNimboId) = 0;
  virtual HRESULT Report_String(IStat_Data_V2* pStatData) = 0;
  virtual HRESULT SetClientIP(const char* sz_ip) = 0;
  virtual HRESULT Archive() = 0;
  // Not in the interface description; callers reach it through this slot.
  virtual HRESULT ReportCustomError(int32_t code) = 0;

 protected:
  ~IStat_V2() = default;
};
