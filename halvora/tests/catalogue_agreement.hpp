#pragma once
// The workbench finds on an open device just what the catalogue names its vendor for: nothing is
// promised that every such device then refuses, and nothing the device offers goes unnamed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "command_runner.hpp"

namespace halvora::testing {

inline void expect_workbench_finds_what_the_catalogue_names(CommandRunner& runner,
                                                            const std::string& vendor) {
  nlohmann::json catalogue = runner.call("list_capability_theory_rows")["data"];
  ASSERT_EQ(catalogue.size(), 32u);
  for (const auto& test : catalogue) {
    const auto& vendors = test["supported_vendors"];
    const bool named = std::find(vendors.begin(), vendors.end(), vendor) != vendors.end();
    nlohmann::json row =
        runner.call("get_active_capability_test_row", {{"key", test["key"]}})["data"];
    EXPECT_EQ(row["state"] == "supported", named) << vendor << " " << test << row;
  }
}

}  // namespace halvora::testing
