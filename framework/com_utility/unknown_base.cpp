/*
 * Counts references without atomics, holds the module lock for the object's life and asserts in
 * the destructor that the count is 1.
 */
#include "framework/com_utility/unknown_base.h"

#include "framework/assert.h"
#include "platform/module_lock.h"

CUnknownSingleThread::CUnknownSingleThread(std::string name) : name_(std::move(name)) { platform::module_lock(); }

CUnknownSingleThread::~CUnknownSingleThread() {
  if (m_dwRef != 1) {
    // The texts are fixed: crash reports are matched on them.
    framework::raise_assert("(\"某 CUnknownSingleThread 派生类析构时引用计数不正确\",m_dwRef == 1)",
                            name_ + "@" + framework::module_file_name(), "UnknownBase", 28);
  }
  platform::module_unlock();
}

ULONG CUnknownSingleThread::Release() {
  if (m_dwRef == 1) {
    // The count stays at 1 instead of dropping to 0, because the destructor run by the delete
    // checks for 1.
    m_dwRef = 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(--m_dwRef);
}
