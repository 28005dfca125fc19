// The logging seam of the acceleration layer: named loggers, one per class
// or unit, at the standard levels. Only net_log.cpp knows the logging
// library. A line of an object starts with its address in square brackets
// (NR_LOG_AT); texts are built only when the level is enabled. Credentials
// never reach a line: callers leave them out.
#pragma once

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace netrelay {

enum class log_level { trace, debug, info, warning, error, fatal };

class net_logger {
 public:
  explicit net_logger(const char* name);
  ~net_logger();
  net_logger(const net_logger&) = delete;
  net_logger& operator=(const net_logger&) = delete;

  bool enabled(log_level level) const;
  void write(log_level level, const std::string& text) const;
  const std::string& name() const { return name_; }

 private:
  struct impl;
  std::string name_;
  std::unique_ptr<impl> impl_;
};

// Lines below `level` are dropped everywhere (the default passes every level).
void set_log_threshold(log_level level);

// Collects every line written while it lives (tests).
class log_capture {
 public:
  struct line {
    std::string logger;
    log_level level;
    std::string text;
  };
  log_capture();
  ~log_capture();
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  std::vector<line> lines() const;
  // Whether any line's text contains `needle`.
  bool contains(const std::string& needle) const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// "[0x...] " for the object at `p`.
std::string log_prefix(const void* p);

}  // namespace netrelay

#define NR_LOG(logger, level, expr)                        \
  do {                                                     \
    if ((logger).enabled(::netrelay::log_level::level)) {  \
      std::ostringstream nr_log_os_;                       \
      nr_log_os_ << expr;                                  \
      (logger).write(::netrelay::log_level::level, nr_log_os_.str()); \
    }                                                      \
  } while (0)

// A line of the object `self`.
#define NR_LOG_AT(logger, level, self, expr) NR_LOG(logger, level, ::netrelay::log_prefix(self) << expr)
