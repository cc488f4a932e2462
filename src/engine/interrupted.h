// The run's answer to the player's request to stop, as the player reads it. The layers below word a stop neutrally
// (stop_request_error()); the run, which owns what the player is told, says it so, wherever the stop cut it short.
#pragma once

#include <string_view>

#include "common/error.h"
#include "platform/interrupt.h"

namespace kvr {

// The error of a run that stopped on request. Before the commit nothing in the game folder has changed.
inline constexpr std::string_view kInterruptedMessage = "Arret demande : aucun fichier du jeu modifie";

// kInterruptedMessage as an error.
Error interrupted_error();

// Success, or interrupted_error() once a stop was requested.
Result<void> check_interrupt(const Interrupt& interrupt);

// `error` as the run reports it: a stop request from a layer below (is_stop_request) becomes interrupted_error();
// any other error is returned unchanged.
Error worded_stop(Error error);

}  // namespace kvr
