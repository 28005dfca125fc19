// The byte-range set: each row runs a few steps on one set and compares the
// whole list and its total length.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/range.h"

namespace {

using netrelay::range;
using netrelay::range_queue;

constexpr uint64_t OPEN = range::unbounded;

std::string show(const std::vector<range>& list) {
  std::ostringstream out;
  for (const range& r : list) out << "(" << r.pos() << "," << r.length() << ")";
  return out.str();
}

struct step {
  enum kind { add, assign, subtract } what;
  std::vector<range> spans;  // added one by one; for subtract, the other set
};

struct row {
  const char* name;
  std::vector<step> steps;
  std::vector<range> expect;
  uint64_t total;
};

TEST(RangeQueue, Table) {
  const row rows[] = {
      {"add to an empty set", {{step::add, {{5, 10}}}}, {{5, 10}}, 10},
      {"empty span changes nothing", {{step::add, {{5, 10}, {7, 0}, {0, 0}, {100, 0}}}}, {{5, 10}}, 10},
      {"touching spans merge", {{step::add, {{0, 10}, {10, 10}}}}, {{0, 20}}, 20},
      {"touching from the left", {{step::add, {{10, 10}, {0, 10}}}}, {{0, 20}}, 20},
      {"inside changes nothing", {{step::add, {{0, 10}, {5, 3}}}}, {{0, 10}}, 10},
      {"equal changes nothing", {{step::add, {{0, 10}, {0, 10}}}}, {{0, 10}}, 10},
      {"covering replaces", {{step::add, {{5, 3}, {0, 10}}}}, {{0, 10}}, 10},
      {"bridging two", {{step::add, {{0, 10}, {20, 10}, {5, 20}}}}, {{0, 30}}, 30},
      {"bridging many", {{step::add, {{0, 2}, {4, 2}, {8, 2}, {12, 2}, {1, 12}}}}, {{0, 14}}, 14},
      {"gap of one keeps apart", {{step::add, {{0, 10}, {20, 10}, {11, 8}}}}, {{0, 10}, {11, 8}, {20, 10}}, 28},
      {"added out of order", {{step::add, {{40, 5}, {0, 5}, {20, 5}}}}, {{0, 5}, {20, 5}, {40, 5}}, 15},
      {"open from 0 swallows", {{step::add, {{5, 5}, {0, OPEN}}}}, {{0, OPEN}}, OPEN},
      {"open from inside", {{step::add, {{0, 10}, {5, OPEN}}}}, {{0, OPEN}}, OPEN},
      {"open apart keeps its end", {{step::add, {{0, 3}, {5, OPEN}}}}, {{0, 3}, {5, OPEN - 5}}, 3 + OPEN - 5},
      {"closed inside open", {{step::add, {{5, OPEN}, {100, 10}}}}, {{5, OPEN - 5}}, OPEN - 5},
      {"subtract two holes",
       {{step::add, {{0, 100}}}, {step::subtract, {{10, 10}, {30, 10}}}},
       {{0, 10}, {20, 10}, {40, 60}},
       80},
      {"subtract all", {{step::add, {{0, 100}}}, {step::subtract, {{0, 100}}}}, {}, 0},
      {"subtract more than all", {{step::add, {{10, 10}}}, {step::subtract, {{0, 100}}}}, {}, 0},
      {"subtract nothing", {{step::add, {{0, 10}, {20, 5}}}, {step::subtract, {}}}, {{0, 10}, {20, 5}}, 15},
      {"touching does not cover", {{step::add, {{0, 10}}}, {step::subtract, {{10, 10}}}}, {{0, 10}}, 10},
      {"subtract from an open end",
       {{step::add, {{0, OPEN}}}, {step::subtract, {{5, 5}}}},
       {{0, 5}, {10, OPEN - 10}},
       5 + OPEN - 10},
      {"subtract the front of an open end",
       {{step::add, {{0, OPEN}}}, {step::subtract, {{0, 1000}}}},
       {{1000, OPEN - 1000}},
       OPEN - 1000},
      {"subtract an open end", {{step::add, {{0, 10}, {20, 10}}}, {step::subtract, {{5, OPEN}}}}, {{0, 5}}, 5},
      {"one span across several",
       {{step::add, {{0, 10}, {20, 10}, {40, 10}}}, {step::subtract, {{5, 40}}}},
       {{0, 5}, {45, 5}},
       10},
      {"assigned empty span stays", {{step::assign, {{0, 0}}}}, {{0, 0}}, 0},
      {"add at 0 absorbs an assigned empty span", {{step::assign, {{0, 0}}}, {step::add, {{0, 10}}}}, {{0, 10}}, 10},
      {"add later keeps an assigned empty span first",
       {{step::assign, {{0, 0}}}, {step::add, {{5, 5}}}},
       {{0, 0}, {5, 5}},
       5},
      {"assign replaces", {{step::add, {{0, 10}, {20, 10}}}, {step::assign, {{3, 4}}}}, {{3, 4}}, 4},
      {"empty file less anything", {{step::assign, {{0, 0}}}, {step::subtract, {{0, 10}}}}, {{0, 0}}, 0},
  };
  for (const row& r : rows) {
    range_queue q;
    for (const step& s : r.steps) {
      if (s.what == step::assign) {
        q.assign(s.spans.at(0));
      } else if (s.what == step::add) {
        for (const range& span : s.spans) q.add(span);
      } else {
        range_queue other;
        for (const range& span : s.spans) other.add(span);
        q.subtract(other);
      }
    }
    EXPECT_EQ(show(q.ranges()), show(r.expect)) << r.name;
    EXPECT_EQ(q.total_length(), r.total) << r.name;
    // However it was stored, an open span still ends at all ones.
    for (const range& span : q.ranges()) {
      if (span.length() >= OPEN - span.pos()) {
        EXPECT_EQ(span.end(), OPEN) << r.name;
      }
    }
  }

  // The one-span constructor stores the span as given; subtract_into appends
  // after what the output already holds and leaves both inputs alone.
  range_queue file(range(0, 0));
  EXPECT_EQ(show(file.ranges()), "(0,0)");
  range_queue have, other(range(10, 10)), out(range(500, 1));
  have.add({0, 100});
  have.subtract_into(other, out);
  EXPECT_EQ(show(out.ranges()), "(500,1)(0,10)(20,80)");
  EXPECT_EQ(show(have.ranges()), "(0,100)");
  EXPECT_EQ(show(other.ranges()), "(10,10)");

  // Assignment copies; assigning a set to itself changes nothing.
  range_queue copy;
  copy.add({7, 7});
  copy = have;
  EXPECT_EQ(show(copy.ranges()), "(0,100)");
  have.add({200, 1});
  EXPECT_EQ(show(copy.ranges()), "(0,100)");
  range_queue& alias = copy;
  copy = alias;
  EXPECT_EQ(show(copy.ranges()), "(0,100)");
  copy.clear();
  EXPECT_TRUE(copy.ranges().empty());
  EXPECT_EQ(copy.total_length(), 0u);
}

}  // namespace
