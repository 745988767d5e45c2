// The headers nearly every test file includes, compiled once per build and reused by
// every test program: parsing them again for each of the fifty test files was a good
// part of the test command's time.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>
