/*
 * Maps the layer's named loggers and levels onto log4cplus. The public constructors and
 * set_log_threshold run ensure_initialised before they touch the library, so it is set up on first
 * use. A line goes from net_logger::write through its log4cplus logger to the root's appenders,
 * where a live log_capture stores a copy. The root's level serves as the common threshold.
 */
#include "netrelay/common/net_log.h"

#include <log4cplus/appender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/nullappender.h>
#include <log4cplus/spi/loggingevent.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace netrelay {
namespace {

log4cplus::LogLevel to_level(log_level l) {
  switch (l) {
    case log_level::trace: return log4cplus::TRACE_LOG_LEVEL;
    case log_level::debug: return log4cplus::DEBUG_LOG_LEVEL;
    case log_level::info: return log4cplus::INFO_LOG_LEVEL;
    case log_level::warning: return log4cplus::WARN_LOG_LEVEL;
    case log_level::error: return log4cplus::ERROR_LOG_LEVEL;
    case log_level::fatal: return log4cplus::FATAL_LOG_LEVEL;
  }
  return log4cplus::FATAL_LOG_LEVEL;
}

log_level from_level(log4cplus::LogLevel l) {
  // Tested from the top down, so a level between two standard ones takes the lower: one between
  // WARN and ERROR becomes warning.
  if (l >= log4cplus::FATAL_LOG_LEVEL) return log_level::fatal;
  if (l >= log4cplus::ERROR_LOG_LEVEL) return log_level::error;
  if (l >= log4cplus::WARN_LOG_LEVEL) return log_level::warning;
  if (l >= log4cplus::INFO_LOG_LEVEL) return log_level::info;
  if (l >= log4cplus::DEBUG_LOG_LEVEL) return log_level::debug;
  return log_level::trace;
}

// The library is set up once per process; a process that configures no
// appender of its own gets a silent one, so the library does not complain.
void ensure_initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    log4cplus::initialize();
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    if (root.getAllAppenders().empty()) {
      log4cplus::SharedAppenderPtr quiet(new log4cplus::NullAppender());
      quiet->setName("netrelay-quiet");
      root.addAppender(quiet);
    }
    root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
  });
}

class capture_appender : public log4cplus::Appender {
 public:
  // log4cplus needs this call in the most derived destructor, because it closes the appender
  // through the virtual close.
  ~capture_appender() override { destructorImpl(); }
  void close() override {}
  std::vector<log_capture::line> lines() const {
    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // logging.
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back({event.getLoggerName(), from_level(event.getLogLevel()), event.getMessage()});
  }

 private:
  mutable std::mutex mu_;
  std::vector<log_capture::line> lines_;
};

}  // namespace

struct net_logger::impl {
  log4cplus::Logger logger;
};

net_logger::net_logger(const char* name) : name_(name) {
  ensure_initialised();
  impl_ = std::make_unique<impl>(impl{log4cplus::Logger::getInstance(name_)});
}

net_logger::~net_logger() = default;

bool net_logger::enabled(log_level level) const { return impl_->logger.isEnabledFor(to_level(level)); }

// Writes without testing the level; NR_LOG asks enabled first, and a direct caller must do the
// same.
void net_logger::write(log_level level, const std::string& text) const {
  impl_->logger.forcedLog(to_level(level), text);
}

void set_log_threshold(log_level level) {
  // Must come first: a later first-time set-up would put the root back to trace and lose this
  // threshold.
  ensure_initialised();
  log4cplus::Logger::getRoot().setLogLevel(to_level(level));
}

struct log_capture::impl {
  log4cplus::SharedAppenderPtr appender;
  // The same object as appender, kept typed so that lines can be read; the shared pointer owns it.
  capture_appender* capture;
};

log_capture::log_capture() {
  ensure_initialised();
  auto* a = new capture_appender();
  a->setName("netrelay-capture");
  impl_ = std::make_unique<impl>(impl{log4cplus::SharedAppenderPtr(a), a});
  log4cplus::Logger::getRoot().addAppender(impl_->appender);
}

log_capture::~log_capture() { log4cplus::Logger::getRoot().removeAppender(impl_->appender); }

std::vector<log_capture::line> log_capture::lines() const { return impl_->capture->lines(); }

bool log_capture::contains(const std::string& needle) const {
  for (const line& l : lines())
    if (l.text.find(needle) != std::string::npos) return true;
  return false;
}

std::string log_prefix(const void* p) {
  // A 64-bit pointer printed as 0x and 16 digits takes 21 characters with brackets and space, so
  // 32 is enough.
  char text[32];
  std::snprintf(text, sizeof text, "[%p] ", p);
  return text;
}

}  // namespace netrelay
