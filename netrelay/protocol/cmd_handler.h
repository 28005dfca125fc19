// The executor interface that command senders drive: one command at a time.
#pragma once

namespace netrelay {

class command;

class cmd_handler {
 public:
  virtual ~cmd_handler() = default;
  // The outcome comes later, through the handler's report callbacks.
  virtual void excute_cmd(command* request) = 0;
  virtual void close_connection() = 0;
  // Abandons everything; reports nothing.
  virtual void close() = 0;
};

}  // namespace netrelay
