// The statistics record of one HTTP request or one transfer period, as the
// transfer-statistics event hands it to the client: 23 narrow texts, "-" when
// not set.
#pragma once

#include <array>
#include <string>

namespace logic {

struct transfer_stat_record {
  static constexpr size_t HEAD_COUNT = 5;
  static constexpr size_t VALUE_COUNT = 9;
  static constexpr size_t CUSTOM_COUNT = 9;
  using head_block = std::array<std::string, HEAD_COUNT>;
  using value_block = std::array<std::string, VALUE_COUNT>;
  using custom_block = std::array<std::string, CUSTOM_COUNT>;

  transfer_stat_record() {
    head.fill("-");
    values.fill("-");
    custom.fill("-");
  }

  head_block head;
  value_block values;
  custom_block custom;
};

}  // namespace logic
