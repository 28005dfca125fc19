// HRESULT with the standard Windows values; components report every failure
// across their interfaces with these.
#pragma once

#include "platform/types.h"

// Defines the signed 32-bit result code, in which the top bit marks failure, so SUCCEEDED and
// FAILED need only test the sign. S_FALSE is positive and counts as success, so a caller that
// cares must compare with it explicitly.
typedef int32_t HRESULT;

constexpr HRESULT make_hresult(uint32_t v) { return static_cast<HRESULT>(v); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = make_hresult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = make_hresult(0x80004002u);
constexpr HRESULT E_POINTER = make_hresult(0x80004003u);
constexpr HRESULT E_ABORT = make_hresult(0x80004004u);
constexpr HRESULT E_FAIL = make_hresult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = make_hresult(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = make_hresult(0x80070005u);
constexpr HRESULT E_HANDLE = make_hresult(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = make_hresult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = make_hresult(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = make_hresult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = make_hresult(0x80040111u);
constexpr HRESULT SELFREG_E_TYPELIB = make_hresult(0x80040200u);
constexpr HRESULT SELFREG_E_CLASS = make_hresult(0x80040201u);
constexpr HRESULT RPC_E_CHANGED_MODE = make_hresult(0x80010106u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Win32 error number -> HRESULT (FACILITY_WIN32).
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t err) {
  // Zero stays S_OK, and a value with its top bit set is already an HRESULT and passes through
  // unchanged. Otherwise the low 16 bits are kept under facility 7: error 5 becomes 0x80070005,
  // which equals E_ACCESSDENIED.
  return static_cast<int32_t>(err) <= 0 ? static_cast<HRESULT>(err)
                                        : make_hresult((err & 0x0000FFFFu) | (7u << 16) | 0x80000000u);
}
