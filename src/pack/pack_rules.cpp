/*
 * Decides which packaging rule takes an archive entry and where that rule sends it, and checks the
 * rules' own form. Both hinge on is_folder_text: a `from` or `to` that is empty or ends in "/" is
 * a folder, and anything else names one entry. Entries are compared as rule_view gives them, so
 * callers pass each name through rule_view before find_rule and rule_target.
 */
#include "pack/pack_rules.h"

#include <algorithm>
#include <set>

#include "common/safe_text.h"

namespace kvr {
namespace {

bool is_folder_text(std::string_view text) { return text.empty() || text.ends_with('/'); }

// Folder rules match by prefix, so "Pack/" takes "Pack/a/b" but not "Pack" or "Packs/x"; the
// comparison is byte-exact, case included.
bool matches(const PackRule& rule, std::string_view entry) {
  if (is_folder_text(rule.from)) return entry.starts_with(rule.from);
  return entry == rule.from;
}

}  // namespace

std::string rule_view(std::string_view name) {
  std::string view(name);
  std::replace(view.begin(), view.end(), '\\', '/');
  return view;
}

std::optional<std::size_t> find_rule(const std::vector<PackRule>& rules, std::string_view entry) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (!matches(rules[i], entry)) continue;
    // Only a strictly longer `from` replaces the best so far, so among rules with the same `from`
    // the first listed keeps the entry.
    if (!best || rules[i].from.size() > rules[*best].from.size()) best = i;
  }
  return best;
}

std::string rule_target(const PackRule& rule, std::string_view entry) {
  if (is_folder_text(rule.from)) return rule.to + std::string(entry.substr(rule.from.size()));
  if (!is_folder_text(rule.to)) return rule.to;
  const std::size_t slash = entry.rfind('/');
  // With an entry rule whose `to` is "", the result is just the entry's last name:
  // "Pack/extra/Mod.dll" gives "Mod.dll".
  return rule.to + std::string(slash == std::string_view::npos ? entry : entry.substr(slash + 1));
}

std::vector<PackFault> rule_form_faults(const std::vector<PackRule>& rules, std::string_view where) {
  std::vector<PackFault> faults;
  // The views point into the rules' own `from` strings, which outlive this loop; a duplicate is
  // reported at every occurrence after the first.
  std::set<std::string_view> seen;
  for (const PackRule& rule : rules) {
    if (is_folder_text(rule.from) && !is_folder_text(rule.to)) {
      faults.push_back(
          {rule.line, std::string(where) + "la regle d'un dossier doit aller dans un dossier : " + safe_text(rule.to)});
    }
    if (!seen.insert(rule.from).second) {
      faults.push_back({rule.line, std::string(where) + "regle en double : " + safe_text(rule.from)});
    }
  }
  return faults;
}

}  // namespace kvr
