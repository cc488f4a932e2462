/*
 * Tests rule matching, targets and form checks against small rule lists, each case naming the
 * expected rule index and target.
 */
#include "pack/pack_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// `line` defaults to 0 and the mode is fixed, since only `from`, `to` and `line` are read by the
// functions tested.
PackRule rule(std::string from, std::string to, std::size_t line = 0) {
  return PackRule{std::move(from), std::move(to), Mode::kReplace, line};
}

TEST(PackRules, TheLongestMatchingFromTakesAnEntry) {
  const std::vector<PackRule> rules = {
      rule("Pack/", ""),
      rule("Pack/BepInEx/config/", "BepInEx/config/"),
      rule("Pack/extra/Mod.dll", "BepInEx/plugins/Mod/"),
      rule("Pack/extra/Readme.txt", "BepInEx/plugins/Mod/notes.txt"),
      rule("", "BepInEx/plugins/Other/"),
  };
  struct Case {
    std::string entry;
    std::optional<std::size_t> rule;
    std::string target;
  };
  // "Pack/extra/Mod.dll.bak" is no exact match for rule 2, so it falls to "Pack/" (5 characters
  // beat ""), giving "extra/Mod.dll.bak"; "Packs/x" does not start with "Pack/", so only the ""
  // rule takes it.
  const std::vector<Case> cases = {
      {"Pack/winhttp.dll", 0, "winhttp.dll"},
      {"Pack\\BepInEx\\core\\BepInEx.dll", 0, "BepInEx/core/BepInEx.dll"},
      {"Pack/BepInEx/config/BepInEx.cfg", 1, "BepInEx/config/BepInEx.cfg"},
      {"Pack/extra/Mod.dll", 2, "BepInEx/plugins/Mod/Mod.dll"},
      {"Pack/extra/Readme.txt", 3, "BepInEx/plugins/Mod/notes.txt"},
      {"Pack/extra/Mod.dll.bak", 0, "extra/Mod.dll.bak"},
      {"icon.png", 4, "BepInEx/plugins/Other/icon.png"},
      {"Packs/x", 4, "BepInEx/plugins/Other/Packs/x"},
  };
  for (const Case& c : cases) {
    // rule_view turns the backslashes of the second case into slashes first; without it that entry
    // would not start with "Pack/" and only the "" rule would take it.
    const std::string entry = rule_view(c.entry);
    const std::optional<std::size_t> found = find_rule(rules, entry);
    EXPECT_EQ(found, c.rule) << c.entry;
    if (found) {
      EXPECT_EQ(rule_target(rules[*found], entry), c.target) << c.entry;
    }
  }
}

TEST(PackRules, AnEntryNoRuleTakesIsLeftOut) {
  const std::vector<PackRule> rules = {rule("Pack/plugins/", "BepInEx/plugins/"), rule("Pack/a.dll", "winhttp.dll")};
  // Each misses for its own reason: not below "Pack/plugins/", the folder name without its slash,
  // a lowercase first letter, and a name longer than the exact "Pack/a.dll".
  for (const std::string entry : {"Pack/manifest.json", "Pack/plugins", "pack/plugins/x.dll", "Pack/a.dll2"}) {
    EXPECT_EQ(find_rule(rules, entry), std::nullopt) << entry;
  }
}

TEST(PackRules, ReportsRulesOfTheWrongForm) {
  const std::vector<PackRule> rules = {
      rule("Pack/", "winhttp.dll", 3),
      rule("Pack/a.dll", "BepInEx/plugins/", 4),
      rule("Pack/", "", 5),
      rule("", "x.dll", 6),
  };
  const std::vector<PackFault> expected = {
      {3, "p : la regle d'un dossier doit aller dans un dossier : winhttp.dll"},
      {5, "p : regle en double : Pack/"},
      {6, "p : la regle d'un dossier doit aller dans un dossier : x.dll"},
  };
  EXPECT_EQ(rule_form_faults(rules, "p : "), expected);
}

}  // namespace
}  // namespace kvr
