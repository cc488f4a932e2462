// The rules of a package applied to the entries of its archive: which rule takes an entry, and where it sends it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/pack_file.h"

namespace kvr {

// `name` (a stored ZIP entry name) as the rules see it: a backslash read as "/", as the client's path rule reads it.
std::string rule_view(std::string_view name);

// The rule that takes the entry whose rule_view is `entry`: of the rules whose `from` matches it (a folder rule when
// the entry lies below that folder, "" matching every entry; an entry rule when it names the entry exactly), the one
// with the longest `from`. None when no rule matches: the entry is not installed.
std::optional<std::size_t> find_rule(const std::vector<PackRule>& rules, std::string_view entry);

// Where `rule` sends the entry `entry` (a rule_view that the rule matches): below `to` with the part after a folder
// rule's `from`; for an entry rule, `to` itself, or the entry's last name below `to` when `to` is a folder.
std::string rule_target(const PackRule& rule, std::string_view entry);

// Faults of the rules' own form, in order: a folder rule whose `to` names a file ("la regle d'un dossier doit aller
// dans un dossier : " + to), and a second rule with the same `from` ("regle en double : " + from). `where` starts
// each text.
std::vector<PackFault> rule_form_faults(const std::vector<PackRule>& rules, std::string_view where);

}  // namespace kvr
