// The component host's interfaces: the host object, the entry object of every
// plug-in, the host's event sink and the settings object with its sink.
// Text crosses as (length, pointer to narrow characters, not necessarily
// terminated); the callee copies what it keeps.
#pragma once

#include <cstdint>

#include "framework/com_utility/string_setter.h"
#include "platform/com.h"

// Received by objects passed to IDownloadLib::AttachEvents. The two thread methods match those of
// IAsynFrameEvents in name and signature, but the interfaces have separate ids, so a sink for one
// is not a sink for the other. A class deriving from both satisfies each pair with a single
// override.
struct IDownloadLibEvents : IUnknown {
  static constexpr IID iid = make_guid("{AB2CD54D-2BCB-41C8-9757-99B43F202024}");
  virtual HRESULT OnObjectRegistered(REFGUID id, IUnknown* object) = 0;
  virtual HRESULT OnObjectUnregistered(REFGUID id, IUnknown* object) = 0;
  virtual HRESULT OnAfterStartAsynFrameThread() = 0;
  virtual HRESULT OnBeforeStopAsynFrameThread() = 0;

 protected:
  // Protected, so deleting through an interface pointer does not compile; a holder gives up its
  // reference with Release instead.
  ~IDownloadLibEvents() = default;
};

// The same GUID as IDownloadLib::iid, written out a second time, so a change to one literal does
// not carry over to the other.
inline constexpr CLSID CLSID_DownloadLib = make_guid("{BDB926E0-3F37-4710-B379-BBD9CEB14E9C}");

// Callers reach these methods by their position in the table, so reordering or inserting one
// breaks every module built against the present order.
struct IDownloadLib : IUnknown {
  static constexpr IID iid = make_guid("{BDB926E0-3F37-4710-B379-BBD9CEB14E9C}");
  virtual HRESULT AttachEvents(IDownloadLibEvents* sink) = 0;
  virtual HRESULT DetachEvents(IDownloadLibEvents* sink) = 0;
  virtual HRESULT GetReserved(int32_t* value) = 0;
  virtual HRESULT Start(int32_t length, const char* plugin_list) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT RegisterObject(REFGUID id, IUnknown* object) = 0;
  virtual HRESULT UnregisterObject(REFGUID id) = 0;
  // Neither lookup takes an interface id, so the caller must already know which pointer type
  // belongs to the object registered under this id.
  virtual HRESULT QueryObject(REFGUID id, void** out) = 0;
  virtual HRESULT FindObject(REFGUID id, void** out) = 0;
  virtual HRESULT SyncRegistry(uint32_t a, uint32_t b, uint32_t c) = 0;
  // The class id travels by value here, unlike the REFGUID parameters above. UnloadPlugin receives
  // no class id, so the name alone has to identify the plug-in there.
  virtual HRESULT LoadPlugin(int32_t name_length, const char* name, GUID clsid) = 0;
  virtual HRESULT UnloadPlugin(int32_t name_length, const char* name) = 0;
  virtual HRESULT EnumPlugins(IStringArraySetter* sink) = 0;
  virtual HRESULT NotifyReserved(uint32_t a, uint32_t b, uint32_t c) = 0;

 protected:
  ~IDownloadLib() = default;
};

// Same method table as its base; callers reach every method through either id.
struct IDownloadLib2 : IDownloadLib {
  // Hides the base's iid, so code that asks for IDownloadLib2::iid requests this id;
  // QueryInterface has to answer both.
  static constexpr IID iid = make_guid("{39501754-2A34-4122-B285-14E06BBCACC3}");

 protected:
  ~IDownloadLib2() = default;
};

// The entry object of every plug-in, made by the plug-in module's class factory.
struct IDownloadLibPlugin : IUnknown {
  static constexpr IID iid = make_guid("{D2D3CA33-E582-49E9-83D8-A7CBAC3BB187}");
  virtual HRESULT GetReserved(int32_t* value) = 0;
  // Uninit gets no host argument, so a plug-in that needs the host while shutting down must keep
  // this pointer, with its own reference, from here on.
  virtual HRESULT Init(IDownloadLib* host) = 0;
  virtual HRESULT Uninit() = 0;
  virtual HRESULT QueryReserved() = 0;

 protected:
  ~IDownloadLibPlugin() = default;
};

// One method per value type, each carrying the old and new value, so a sink can compare them
// without reading the setting back.
struct ISettingEvents : IUnknown {
  static constexpr IID iid = make_guid("{A6D5E5A8-76F6-45A8-A571-7393BD7D7E3B}");
  virtual HRESULT OnInt64Changed(int32_t section_length, const char* section, int32_t key_length, const char* key,
                                 int64_t previous, int64_t current) = 0;
  virtual HRESULT OnBoolChanged(int32_t section_length, const char* section, int32_t key_length, const char* key,
                                int32_t previous, int32_t current) = 0;
  virtual HRESULT OnStringChanged(int32_t section_length, const char* section, int32_t key_length, const char* key,
                                  int32_t previous_length, const char* previous, int32_t current_length,
                                  const char* current) = 0;

 protected:
  ~ISettingEvents() = default;
};

// The settings object's base; every method is declared by ISetting itself.
struct ISettingRoot : IUnknown {
 protected:
  ~ISettingRoot() = default;
};

// A value is addressed by section and key together, and its type is chosen by the method called.
// Booleans cross as int32_t.
struct ISetting : ISettingRoot {
  static constexpr IID iid = make_guid("{30A29138-545F-4CFA-BC75-94352DA5A566}");
  virtual HRESULT SetInt64(int32_t section_length, const char* section, int32_t key_length, const char* key,
                           int64_t value) = 0;
  virtual HRESULT GetInt64(int32_t section_length, const char* section, int32_t key_length, const char* key,
                           int64_t* value) = 0;
  virtual HRESULT SetBool(int32_t section_length, const char* section, int32_t key_length, const char* key,
                          int32_t value) = 0;
  virtual HRESULT GetBool(int32_t section_length, const char* section, int32_t key_length, const char* key,
                          int32_t* value) = 0;
  virtual HRESULT SetString(int32_t section_length, const char* section, int32_t key_length, const char* key,
                            int32_t value_length, const char* value) = 0;
  // Text comes back through a sink, so the caller need not guess a buffer size or free memory
  // allocated by the callee.
  virtual HRESULT GetString(int32_t section_length, const char* section, int32_t key_length, const char* key,
                            IStringSetter* sink) = 0;
  virtual HRESULT AttachEvents(ISettingEvents* sink) = 0;
  virtual HRESULT DetachEvents(ISettingEvents* sink) = 0;

 protected:
  ~ISetting() = default;
};
