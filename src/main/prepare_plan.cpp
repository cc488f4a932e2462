/*
 * Turns the parsed options into a ready plan for one game folder. The URL and the allow_local_http
 * flag build the HTTP client, and both go into a ManifestSource that fetches the manifest. The
 * read state and the manifest's packages then feed build_plan. Each step returns its error at
 * once, so console output stops after the last step that succeeded.
 */
#include "main/prepare_plan.h"

#include <memory>
#include <optional>
#include <utility>

#include "engine/interrupted.h"
#include "engine/state.h"
#include "network/access_policy.h"

namespace kvr {

Result<PreparedPlan> prepare_plan(const std::filesystem::path& game_dir, const Args& args, FrameServices services) {
  Result<Url> url = parse_manifest_url(args.manifest_url, args.allow_local_http);
  if (!url) return url.error();
  Result<std::shared_ptr<HttpClient>> client = build_http_client(*url, args.allow_local_http, services.interrupt);
  if (!client) return client.error();
  ManifestSource source{std::move(*url), std::move(*client), args.allow_local_http};

  services.console.write("Recuperation de la liste actuelle du serveur...\n");
  Result<Manifest> manifest = fetch_manifest(source);
  // Only the fetch error goes through worded_stop; the errors of the other steps are returned as
  // they came.
  if (!manifest) return worded_stop(std::move(manifest.error()));
  // substr(0, 12) prints at most twelve characters of the revision; a shorter revision is printed
  // whole.
  services.console.write(manifest->server + " | Valheim " + manifest->game_version + " | revision " +
                         manifest->revision.substr(0, 12) + "\n\n");

  Result<std::optional<State>> state = read_state(services.files, services.reader, game_dir);
  if (!state) return state.error();
  Result<Plan> plan =
      build_plan(services.files, services.reader, services.interrupt, game_dir, manifest->packages, *state);
  if (!plan) return plan.error();
  // A plan shown after the player asked to stop would read as the answer to a run that goes on.
  if (Result<void> going_on = check_interrupt(services.interrupt); !going_on) return going_on.error();
  print_plan(services.console, *plan, manifest->packages);
  return PreparedPlan{std::move(source), std::move(*manifest), std::move(*plan)};
}

}  // namespace kvr
