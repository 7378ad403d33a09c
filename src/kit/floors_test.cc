// The files of a folder stand in floors: no module (a header with its .cc) includes
// another that includes it back, directly or around a ring. A ring makes the two
// inseparable: neither can be understood, tested or moved without the other.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Module (path without extension, from src/) -> the modules its files include.
using IncludeGraph = std::map<std::string, std::set<std::string>>;

IncludeGraph ReadIncludes(const fs::path& src, const std::string& folder) {
  IncludeGraph graph;
  const std::regex include_line(R"re(^\s*#\s*include\s+"([^"]+)")re");
  for (const auto& entry : fs::recursive_directory_iterator(src / folder)) {
    const fs::path& path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".h" && path.extension() != ".cc")) continue;
    const std::string name = path.filename().string();
    // Tests and test support stand above everything they test.
    if (name.ends_with("_test.cc") || path.parent_path().filename() == "testing") continue;
    const std::string module = fs::relative(path, src).replace_extension().string();
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      if (!std::regex_search(line, match, include_line)) continue;
      const std::string included = fs::path(match[1].str()).replace_extension().string();
      if (included != module) graph[module].insert(included);
    }
  }
  return graph;
}

// The first ring found, as the modules around it ("a -> b -> a"), or "".
std::string FindRing(const IncludeGraph& graph) {
  std::map<std::string, int> state;  // 1 on the path being walked, 2 done
  std::vector<std::string> path;
  std::string ring;
  std::function<void(const std::string&)> walk = [&](const std::string& module) {
    state[module] = 1;
    path.push_back(module);
    const auto it = graph.find(module);
    if (it != graph.end()) {
      for (const std::string& next : it->second) {
        if (!ring.empty()) break;
        if (state[next] == 1) {
          for (auto at = std::find(path.begin(), path.end(), next); at != path.end(); ++at) ring += *at + " -> ";
          ring += next;
        } else if (state[next] == 0) {
          walk(next);
        }
      }
    }
    path.pop_back();
    state[module] = 2;
  };
  for (const auto& [module, includes] : graph)
    if (ring.empty() && state[module] == 0) walk(module);
  return ring;
}

TEST(FloorsTest, TheFilesOfTheKitAndTheScreensIncludeEachOtherInNoRing) {
  const fs::path src = VELMORA_SOURCE_DIR;
  for (const std::string folder : {"kit", "screens"}) {
    const IncludeGraph graph = ReadIncludes(src, folder);
    ASSERT_FALSE(graph.empty()) << folder;
    EXPECT_EQ(FindRing(graph), "") << "in src/" << folder;
  }
}

TEST(FloorsTest, ARingIsFoundAroundAnyNumberOfFiles) {
  EXPECT_EQ(FindRing({{"kit/a", {"kit/b"}}, {"kit/b", {"kit/a"}}}), "kit/a -> kit/b -> kit/a");
  EXPECT_EQ(FindRing({{"kit/a", {"kit/b"}}, {"kit/b", {"kit/c"}}, {"kit/c", {"kit/a"}}}),
            "kit/a -> kit/b -> kit/c -> kit/a");
  EXPECT_EQ(FindRing({{"kit/a", {"kit/b", "kit/c"}}, {"kit/b", {"kit/c"}}}), "");
}

}  // namespace
