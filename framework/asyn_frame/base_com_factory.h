// The process-wide holder of the host's services that the frame client needs:
// the host itself, its frame object and its settings object.
#pragma once

#include <exception>
#include <string>

#include "framework/interfaces/frame_interfaces.h"
#include "framework/interfaces/host_interfaces.h"

namespace framework {

// A failed expression; thrown and caught inside BaseComFactory::Init only.
class assert_exception : public std::exception {
 public:
  explicit assert_exception(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

class BaseComFactory {
 public:
  // Makes the process instance (there must be none yet) and looks up the
  // frame and settings objects. On false the instance stays in place; the
  // caller deletes it.
  static bool Create(IDownloadLib* host);
  // The process instance; raises when there is none.
  static BaseComFactory* Instance();

  BaseComFactory(const BaseComFactory&) = delete;
  BaseComFactory& operator=(const BaseComFactory&) = delete;
  // Releases the settings object, the frame object and the host, in that
  // order; clears the process instance when it is this one.
  virtual ~BaseComFactory();

  com_ptr<IDownloadLib> m_spHost;
  com_ptr<IAsynFrame> m_spAsynFrame;
  com_ptr<ISetting> m_spSetting;

  static BaseComFactory* s_Instance;

 private:
  explicit BaseComFactory(IDownloadLib* host);
  bool Init();
};

}  // namespace framework
