/*
 * Compares a help with a key table in both directions, first each listed key against the table,
 * then each key of the table against the list. Every difference adds a line to the result, so one
 * run shows them all.
 */
#include "screens/common/testing/help_check.h"

#include <algorithm>

namespace velmora::screens::testing {

namespace {

// Leaves the command out, so a key listed for the wrong command is still found and gets its own
// message instead of counting as missing.
bool SameKeys(const kit::KeyBinding& a, const kit::KeyBinding& b) { return a.key == b.key && a.second == b.second; }

std::string NameOf(const kit::KeyBinding& binding) { return kit::KeyNames(binding).front(); }

}  // namespace

std::vector<std::string> HelpKeyProblems(const ScreenHelp& help, const kit::CommandProcessor& keys) {
  std::vector<std::string> problems;
  const std::vector<kit::KeyBinding>& table = keys.Table();
  std::vector<kit::KeyBinding> listed;
  for (const kit::HelpEntry& entry : help.entries) {
    for (const kit::KeyBinding& binding : entry.keys) {
      listed.push_back(binding);
      // Takes the first match, so a key that stood twice in the table would be judged by its
      // earlier binding.
      const auto bound =
          std::find_if(table.begin(), table.end(), [&](const kit::KeyBinding& b) { return SameKeys(b, binding); });
      if (bound == table.end())
        problems.push_back(std::string(help.name) + " lists " + NameOf(binding) + ", which the screen does not take");
      else if (bound->command != binding.command)
        problems.push_back(std::string(help.name) + " lists " + NameOf(binding) + " for command " +
                           std::to_string(binding.command) + ", which the screen binds to " +
                           std::to_string(bound->command));
    }
  }
  for (const kit::KeyBinding& binding : table) {
    if (binding.command == kit::kCmdHelp) continue;
    // Goes by command, which exempts every key bound to it.
    if (std::find(help.unused.begin(), help.unused.end(), binding.command) != help.unused.end()) continue;
    if (std::none_of(listed.begin(), listed.end(), [&](const kit::KeyBinding& b) { return SameKeys(b, binding); }))
      problems.push_back(std::string(help.name) + " does not list " + NameOf(binding) + ", which the screen takes");
  }
  return problems;
}

}  // namespace velmora::screens::testing
