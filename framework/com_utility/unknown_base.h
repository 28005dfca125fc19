// Reference-counting base of small objects made with new or on the stack
// rather than by a class factory.
#pragma once

#include <string>

#include "platform/types.h"

class CUnknownSingleThread {
 public:
  explicit CUnknownSingleThread(std::string name);
  CUnknownSingleThread(const CUnknownSingleThread&) = delete;
  CUnknownSingleThread& operator=(const CUnknownSingleThread&) = delete;
  // Raises the framework assertion unless the count is back at 1.
  virtual ~CUnknownSingleThread();

  // Plain counts: each object is used by one thread at a time.
  ULONG AddRef() { return static_cast<ULONG>(++m_dwRef); }
  ULONG Release();

 protected:
  std::string name_;
  int32_t m_dwRef = 1;
};
